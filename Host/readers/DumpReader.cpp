#include "DumpReader.h"

#include <functional>
#include <string_view>
#include <vector>

#include "DumpFormats.h"

namespace {

// The formats whose first line that no other format writes decides, in
// the order they are tried on each line.
const DumpFormatReader *const kLineFormats[] = {&kCollectionDumpFormat, &kCpuidRawFormat, &kTarvikReportFormat};

// Which reader a text is for. HeaderLine gets the first processor header
// line, if any, for the message about a file with nothing under it;
// TooLong the message about a line too long to be a dump's, met before
// the format was known.
// SearchBanner false leaves the banner to the caller (a line of the text
// may yet be one).
DumpFormat DetectFormat(std::string_view Text, const std::string &Name, size_t &HeaderLine, std::string &TooLong,
                        bool SearchBanner) {
  HeaderLine = 0;
  if (kJsonReportFormat.TextDecides(Text)) {
    return DumpFormat::Json;
  }
  // tarvik's banner is in no other format, and firmware or shell lines
  // before it in a console capture may look like anything.
  if (SearchBanner && kTarvikReportFormat.TextDecides(Text)) {
    return DumpFormat::TarvikReport;
  }
  // Otherwise the first query line of one of the formats decides; what
  // comes before it (a tool's own header, a shell prompt) is not looked at.
  // Processor header lines do not decide: tools of both dump formats head
  // their processors with "CPU 0:".
  LineCursor Lines(Text, kMaxDumpLineLength);
  TextLine L;
  while (Lines.Next(L)) {
    if (IsProcessorHeader(L.Text)) {
      if (HeaderLine == 0) {
        HeaderLine = L.Number;
      }
      continue;
    }
    for (const DumpFormatReader *Format : kLineFormats) {
      if (Format->LineDecides(L.Text)) {
        return Format->Format;
      }
    }
  }
  if (Lines.TooLongLine() != 0) {
    TooLong = Lines.TooLongError(Name);
  }
  return DumpFormat::Unknown;
}

// Reads Text, of the format Kind, into Out. False on error.
bool ReadFormat(DumpFormat Kind, const std::string &Name, std::string_view Text, SectionList &Out, std::string &Error) {
  for (const DumpFormatReader *Format :
       {&kCollectionDumpFormat, &kCpuidRawFormat, &kTarvikReportFormat, &kJsonReportFormat}) {
    if (Format->Format == Kind) {
      return Format->Read(Name, Text, Out, Error);
    }
  }
  return false;
}

bool ParseSections(const std::string &Raw, const std::string &Name, SectionList &Out, std::string &Error,
                   DumpFormat *Format) {
  if (Raw.size() > kMaxDumpBytes) {
    Error = Name + ": the file is larger than " + std::to_string(kMaxDumpBytes / (1024 * 1024)) +
            " MiB; no CPUID dump is that large";
    return false;
  }
  std::string Decoded;
  std::string_view Text;
  if (!DecodeDumpText(Raw, Decoded, Text, Error, Name)) {
    return false;
  }
  // A JSON document is one line however long (its reader keeps nothing
  // per line); the other formats are read line by line, each line's
  // length checked as it is read.
  size_t HeaderLine = 0;
  std::string TooLong;
  // A read of the first processor alone stops at the second one's header:
  // the banner that would make the file a tarvik report is looked for in
  // what the reader read, and the processor is handed over once none is
  // there. Every other read looks for the banner in the whole text first.
  const bool FirstOnly = Out.Limit() == 1;
  DumpFormat Kind = DetectFormat(Text, Name, HeaderLine, TooLong, !FirstOnly);
  bool Read = false;
  if (FirstOnly && (Kind == DumpFormat::CollectionDump || Kind == DumpFormat::CpuidRaw)) {
    Section Held;
    bool HasHeld = false;
    const std::function<bool(Section &)> Hold = [&](Section &S) {
      Held = std::move(S);
      HasHeld = true;
      return true;
    };
    SectionList First(1, Hold);
    std::string ReadError;
    const bool Ok = ReadFormat(Kind, Name, Text, First, ReadError);
    const size_t ReadTo = Ok && First.StoppedAt != nullptr ? size_t(First.StoppedAt - Text.data()) : Text.size();
    if (kTarvikReportFormat.TextDecides(Text.substr(0, ReadTo))) {
      Kind = DumpFormat::TarvikReport;
    } else if (!Ok) {
      Error = ReadError;
      return false;
    } else {
      if (HasHeld) {
        Out.push_back(std::move(Held));
      }
      Read = true;
    }
  } else if (FirstOnly && kTarvikReportFormat.TextDecides(Text)) {
    Kind = DumpFormat::TarvikReport;
  }
  if (!Read && Kind == DumpFormat::Unknown) {
    if (!TooLong.empty()) {
      Error = TooLong;
    } else if (HeaderLine != 0) {
      Error = Name + ":" + std::to_string(HeaderLine) +
              ": a processor header with no CPUID query after it: leaf 0's answer is missing";
    } else {
      Error = Name +
              ": not a CPUID dump in any known format (no \"CPUID 00000000: ...\" query line, no cpuid -r "
              "line, no tarvik report)";
    }
    return false;
  }
  if (!Read && !ReadFormat(Kind, Name, Text, Out, Error)) {
    return false;
  }
  if (Out.empty()) {
    // Headers and nothing else under them.
    Error = Name + ": no CPUID query in the file: leaf 0's answer is missing";
    return false;
  }
  if (Format != nullptr) {
    *Format = Kind;
  }
  return true;
}

// Takes the section's answers (it is left without them).
void Fill(Section &Found, DumpCpu &Cpu) {
  Cpu.SetAll(std::move(Found.Found));
  if (Found.FromReport) {
    Cpu.SetFromReport();
  }
  if (Found.HasSpeculation) {
    Cpu.SetSavedSpeculation(std::move(Found.Speculation), Found.SpeculationMsrRead);
  }
  if (!Found.Comparison.empty()) {
    Cpu.SetSavedComparison(std::move(Found.Comparison));
  }
  if (Found.HasMachine) {
    Cpu.SetMachine() = Found.Machine;
    // The walk's report of leaf 0x07 shows no EDX, so the flag that gated
    // IA32_ARCH_CAPABILITIES in (EDX bit 29) is known from the section
    // itself: the MSR's line says that the gate held.
    const FakeMsrs &M = Found.Machine;
    if (M.Values().count(MSR_IA32_ARCH_CAPABILITIES) != 0 || M.Refused().count(MSR_IA32_ARCH_CAPABILITIES) != 0) {
      const CpuidAnswer Leaf7 = Cpu.Answer(0x07, 0, true);
      Cpu.Set(0x07, 0, Leaf7.Eax, Leaf7.Ebx, Leaf7.Ecx, Leaf7.Edx | (1u << 29));
    }
  }
}

}  // namespace

bool ParseDump(const std::string &Raw, const std::string &Name, DumpCpu &Cpu, std::string &Error, DumpFormat *Format) {
  const std::function<bool(Section &)> Take = [&](Section &S) {
    Fill(S, Cpu);
    return true;
  };
  SectionList First(1, Take);
  return ParseSections(Raw, Name, First, Error, Format);
}

bool LoadDumpFile(const std::string &Path, DumpCpu &Cpu, std::string &Error, DumpFormat *Format) {
  const std::string Name = Path == "-" ? "<stdin>" : Path;
  std::string Text;
  if (!ReadWholeFile(Path, Text, Error, kMaxDumpBytes)) {
    return false;
  }
  return ParseDump(Text, Name, Cpu, Error, Format);
}

bool ForEachDumpProcessor(const std::string &Raw, const std::string &Name,
                          const std::function<bool(DumpProcessor &)> &Each, std::string &Error, DumpFormat *Format) {
  const std::function<bool(Section &)> Take = [&](Section &S) {
    DumpProcessor P;
    Fill(S, P.Cpu);
    P.Label = std::move(S.Label);
    P.Line = S.Line;
    P.Listed = S.Listed;
    P.Listing = std::move(S.Listing);
    return Each(P);
  };
  SectionList Every(kEveryProcessor, Take);
  return ParseSections(Raw, Name, Every, Error, Format);
}

bool ParseDumpProcessors(const std::string &Raw, const std::string &Name, std::vector<DumpProcessor> &Cpus,
                         std::string &Error, DumpFormat *Format) {
  Cpus.clear();
  const bool Ok = ForEachDumpProcessor(
      Raw,
      Name,
      [&](DumpProcessor &P) {
        Cpus.push_back(std::move(P));
        return true;
      },
      Error,
      Format);
  if (!Ok) {
    Cpus.clear();
  }
  return Ok;
}

bool LoadDumpFileProcessors(const std::string &Path, std::vector<DumpProcessor> &Cpus, std::string &Error,
                            DumpFormat *Format) {
  const std::string Name = Path == "-" ? "<stdin>" : Path;
  std::string Text;
  if (!ReadWholeFile(Path, Text, Error, kMaxDumpBytes)) {
    return false;
  }
  return ParseDumpProcessors(Text, Name, Cpus, Error, Format);
}
