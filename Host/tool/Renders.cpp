// The application's output rendered on the host: the report, the query
// list of cpuid -r's form, the catalogue, the images' help.
#include <cstdio>
#include <map>

#include "ConsoleFirmware.h"
#include "LeafCatalogue.h"
#include "LineForms.h"
#include "MachineState.h"
#include "ReportCopy.h"
#include "RunContext.h"
#include "Tarvik.h"
#include "Tool.h"
#include "Utf8.h"

namespace {

// The Raw answers section of the run of KeepingEntry, in UTF-8 with LF.
std::string *gKeptRawAnswers = nullptr;

// tarvik.efi's run with the copy of its report kept, as the stick edition
// keeps it: the section after the report's lines is the stick's own.
EFI_STATUS EFIAPI KeepingEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  KeepFirmwareContext(ImageHandle, SystemTable);
  MachineState Machine;
  RunContext Run = NewRunContext(0, &Machine);
  bool Reported = false;
  KeptReport Kept = {};
  const EFI_STATUS Status = RunReport(ImageHandle, 0, Run, Reported, nullptr, {&Kept, true});
  if (Reported && !Kept.Lost) {
    for (UINTN I = Kept.Report; I < Kept.Length; ++I) {
      if (Kept.Text[I] != u'\r') {
        AppendUtf8(*gKeptRawAnswers, Kept.Text[I]);
      }
    }
  }
  FreeKept(Kept);
  return Status;
}

// The application's run on Source, through Entry, its output into Text:
// -l and -m reach it as tarvik.efi gets them, through its own parser.
EFI_STATUS RunWithOptions(ImageEntry Entry, CpuidSource &Source, std::string &Text, bool KeepCrLf, bool AllLeaves,
                          bool Check, MsrSource *Machine) {
  ConsoleFirmware Firmware(Text, KeepCrLf);
  std::u16string Line;
  if (Check) {
    Line += u" -c";
  }
  if (AllLeaves) {
    Line += u" -l";
  }
  FakeCpuArch Guard;
  if (Machine != nullptr) {
    Line += u" -m";
    Firmware.OfferCpuArch(Guard.Protocol());
  }
  if (!Line.empty()) {
    Firmware.SetCommandLine(Line.substr(1));
  }
  SetMsrSource(Machine);
  const EFI_STATUS Status = RunImageEntry(Entry, Firmware.ImageHandle(), Firmware.SystemTable(), Source);
  SetMsrSource(nullptr);
  return Status;
}

}  // namespace

std::string RenderReport(CpuidSource &Source, bool KeepCrLf, bool AllLeaves, MsrSource *Machine) {
  std::string Text;
  Text.reserve(32 * 1024);  // a real processor's report is 5 to 21 KB
  RunWithOptions(ImageEntryPoint, Source, Text, KeepCrLf, AllLeaves, false, Machine);
  return Text;
}

std::string RenderRawAnswers(CpuidSource &Source, MsrSource *Machine) {
  std::string Report, Raw;
  gKeptRawAnswers = &Raw;
  RunWithOptions(KeepingEntry, Source, Report, false, true, true, Machine);
  gKeptRawAnswers = nullptr;
  return Raw;
}

std::string RenderRaw(CpuidSource &Source, unsigned CpuNumber, bool KeepCrLf, bool AllLeaves, bool Speculation) {
  std::string Text;
  ConsoleFirmware Firmware(Text, true);
  std::u16string Options = AllLeaves ? u"-l" : u"";
  if (Speculation) {
    Options += Options.empty() ? u"-s" : u" -s";
  }
  if (!Options.empty()) {
    Firmware.SetCommandLine(Options);
  }
  // The section's read of IA32_ARCH_CAPABILITIES is answered by no MSR
  // (a #GP under the guard): the list holds CPUID answers only.
  FakeCpuArch Guard;
  FakeMsrs NoMsrs;
  Firmware.OfferCpuArch(Guard.Protocol());
  SetMsrSource(&NoMsrs);
  std::vector<CpuidQuery> Log;
  RunApplication(Firmware, Source, &Log);
  SetMsrSource(nullptr);
  // A (leaf, sub-leaf) that two reports asked (leaf 0x01 for the serial
  // number flag, leaf 0x07 for the SGX flag) is listed once, and the list
  // is in leaf order as cpuid -r writes it.
  std::map<DumpCpu::Key, CpuidAnswer> Queries;
  for (const CpuidQuery &Q : Log) {
    Queries.emplace(DumpCpu::Key{Q.Leaf, Q.SubLeaf}, Q.Answer);
  }
  const char *End = KeepCrLf ? "\r\n" : "\n";
  CHAR8 Line[kRawLineSize];
  FormatRawProcessorLine(CpuNumber, Line);
  std::string Out = std::string(Line) + End;
  for (const auto &[Key, A] : Queries) {
    FormatRawAnswerLine(Key.first, Key.second, {A.Eax, A.Ebx, A.Ecx, A.Edx}, Line);
    Out += Line;
    Out += End;
  }
  return Out;
}

std::string RenderCatalogue() {
  std::string Out;
  for (const LeafReport &Row : LeafCatalogueRows()) {
    char Line[160];
    std::snprintf(Line,
                  sizeof Line,
                  "%s %08X %s %02X %02X %s",
                  Row.Name,
                  Row.Leaf,
                  Row.Form == HeaderForm::SubLeaf ? "sub-leaf" : "leaf",
                  Row.FirstSubLeaf,
                  Row.LastSubLeaf,
                  IsFurtherLeaf(Row) ? "further" : "walk");
    Out += Line;
    for (UINTN I = 0; I < Row.FieldCount; ++I) {
      Out += ' ';
      Out += Row.Fields[I].Label();
    }
    Out += '\n';
  }
  return Out;
}

std::string RenderImageHelp() {
  std::string Text;
  ConsoleFirmware Firmware(Text, false);
  Firmware.SetCommandLine(u"-?");
  DumpCpu NoProcessor;
  RunApplication(Firmware, NoProcessor);
  return Text;
}
