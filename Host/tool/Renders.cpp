// The application's output rendered on the host: the report, the query
// list of cpuid -r's form, the catalogue, the images' help.
#include <cstdio>
#include <map>

#include "ConsoleFirmware.h"
#include "LeafCatalogue.h"
#include "LineForms.h"
#include "Tool.h"

std::string RenderReport(CpuidSource &Source, bool KeepCrLf, bool AllLeaves, MsrSource *Machine) {
  std::string Text;
  Text.reserve(32 * 1024);  // a real processor's report is 5 to 21 KB
  ConsoleFirmware Firmware(Text, KeepCrLf);
  // -l and -m reach the application as tarvik.efi gets them, through its
  // own parser.
  std::u16string Line;
  if (AllLeaves) {
    Line += u" -l";
  }
  FakeCpuArch Guard;
  if (Machine != nullptr) {
    Line += u" -m";
    Firmware.OfferCpuArch(Guard.Protocol());
  }
  if (AllLeaves || Machine != nullptr) {
    Firmware.SetCommandLine(Line.substr(1));
  }
  SetMsrSource(Machine);
  RunApplication(Firmware, Source);
  SetMsrSource(nullptr);
  return Text;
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
