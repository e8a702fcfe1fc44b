#include "Tool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <sys/stat.h>

#include "AllProcessors.h"
#include "CheckViews.h"
#include "ConsoleFirmware.h"
#include "CpuPinning.h"
#include "DumpReader.h"
#include "DumpText.h"
#include "LeafCatalogue.h"
#include "LineForms.h"
#include "ReportModel.h"
#include "SpeculationViews.h"

namespace {

std::string WithCrLf(const std::string &Text) {
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 32);
  for (char C : Text) {
    if (C == '\n') {
      Out += '\r';
    }
    Out += C;
  }
  return Out;
}

ToolRun Failure(const std::string &Message) {
  ToolRun R;
  R.Status = kExitBadInput;
  R.Err = "tarvik: " + Message + "\n";
  return R;
}

// Where a run's standard output goes: to the sink as it is made when there
// is one, so that the output of --all over a large dump is never held
// whole; otherwise into the run's result. Once the sink refuses output
// nothing more is written and the run stops at the next processor.
class RunOutput {
 public:
  RunOutput(ToolRun &Run, ToolSink *Sink) : Run_(Run), Sink_(Sink) {}

  // Takes Text (which is left empty).
  void Write(std::string &Text) {
    if (Text.empty()) {
      return;
    }
    if (Sink_ == nullptr) {
      Run_.Out += Text;
    } else if (!Run_.OutputLost && !Sink_->Out(Text)) {
      Run_.OutputLost = true;
    }
    Text.clear();
  }
  bool Lost() const { return Run_.OutputLost; }

 private:
  ToolRun &Run_;
  ToolSink *Sink_;
};

// Text of a report, as it comes, written out as it is or as its JSON
// document.
class ReportOutput {
 public:
  ReportOutput(RunOutput &Out, bool Json, bool KeepCrLf, const std::string *File)
      : Out_(Out), Json_(Json ? std::make_unique<ReportJsonStream>(File, KeepCrLf) : nullptr) {}

  void Write(std::string &Text) {
    if (Json_ != nullptr) {
      Json_->Add(Text, Ready_);
      Text.clear();
      Out_.Write(Ready_);
    } else {
      Out_.Write(Text);
    }
  }
  // With Speculation (-s), the JSON document gains its speculation member,
  // with Check (--check) it ends with its check member; as text, those
  // sections are written in their places in the report.
  void Finish(const HostCheck *Check = nullptr, const HostSpeculation *Speculation = nullptr) {
    if (Json_ != nullptr) {
      Json_->Finish(Ready_);
      if (Speculation != nullptr) {
        Ready_ = WithSpeculationMember(Ready_, *Speculation);
      }
      if (Check != nullptr) {
        Ready_ = WithCheckMember(Ready_, *Check);
      }
      Out_.Write(Ready_);
    }
  }

 private:
  RunOutput &Out_;
  std::unique_ptr<ReportJsonStream> Json_;
  std::string Ready_;
};

// --all with a FILE: the report of its first processor, then the section
// over every processor it holds (or, with --raw, every processor's
// queries), each written as it is made. The file is read through once to
// check it, so that a fault anywhere in it writes nothing, then again for
// the output, one processor at a time. The report's run reads -l into the
// application's options, which the section's muted walks then keep.
// Started runs once the file is known to be good, before any output. With
// Check (--check), every processor's verdict, and the check last. With
// Machine (-m), a tarvik report's machine state too; with Speculation
// (-s), the first processor's speculation section after it.
bool AllOfFile(const std::string &Path, const std::string &Name, bool Raw, bool Json, bool KeepCrLf, bool AllLeaves,
               bool Machine, bool Speculation, const std::function<void()> &Started, RunOutput &Out, std::string &Error,
               HostCheck *Check) {
  std::string Text;
  size_t Count = 0;
  const std::function<bool(DumpProcessor &)> CountOne = [&](DumpProcessor &) {
    ++Count;
    return true;
  };
  if (!ReadWholeFile(Path, Text, Error, kMaxDumpBytes) || !ForEachDumpProcessor(Text, Name, CountOne, Error)) {
    return false;
  }
  Started();
  std::string Made;
  if (Raw) {
    unsigned Number = 0;
    ForEachDumpProcessor(
        Text,
        Name,
        [&](DumpProcessor &P) {
          Made = RenderRaw(P.Cpu, Number++, KeepCrLf, AllLeaves, Speculation);
          Out.Write(Made);
          return !Out.Lost();
        },
        Error);
    return true;
  }
  ReportOutput Report(Out, Json, KeepCrLf, &Name);
  HostSpeculation FirstSpeculation;
  DumpProcessorsSection Section;
  bool Listed = false;
  Section.Reserve(Count);
  ForEachDumpProcessor(
      Text,
      Name,
      [&](DumpProcessor &P) {
        FakeMsrs *Saved = Machine ? P.Cpu.Machine() : nullptr;
        if (Section.Count() == 0) {
          Made = RenderReport(P.Cpu, KeepCrLf && !Json, AllLeaves, Saved);
          if (Speculation) {
            FirstSpeculation = SpeculationOf(P.Cpu);
            if (!Json) {
              Made += RenderSpeculation(FirstSpeculation, KeepCrLf);
            }
          }
          Report.Write(Made);
          // The processors' walks and the section are those of the run
          // that made the report.
          Section.SetOptions(ImageOptions(AllLeaves, Saved != nullptr));
        }
        const DumpListing *Listing = P.Listed ? &P.Listing : nullptr;
        Listed = Listed || P.Listed;
        // The check covers the processors that answered.
        const bool Checked = Check != nullptr && (Listing == nullptr || Listing->State == ProcessorState::Answered);
        if (Checked) {
          const auto Number = Listing != nullptr ? Listing->Number : static_cast<uint32_t>(Section.Count());
          Check->Verdicts.push_back(CheckOf(P.Cpu, Number));
        }
        Section.Add(P.Cpu, Saved, Listing);
        if (Checked) {
          const LogicalProcessor &Added = Section.Processor(Section.Count() - 1);
          Check->Verdicts.back().RevisionState = Added.RevisionState;
          Check->Verdicts.back().Revision = Added.Revision;
        }
        return !Out.Lost();
      },
      Error);
  if (Out.Lost()) {
    return true;
  }
  // Every processor is packed: the file's text is no longer needed.
  Text.clear();
  Text.shrink_to_fit();
  if (Listed) {
    Section.OrderByNumber();
    if (Check != nullptr) {
      // The first verdict is the running processor's.
      const uint32_t Running = Check->Verdicts.empty() ? 0 : Check->Verdicts.front().Number;
      std::stable_sort(Check->Verdicts.begin(),
                       Check->Verdicts.end(),
                       [](const CheckVerdict &A, const CheckVerdict &B) { return A.Number < B.Number; });
      for (size_t I = 0; I < Check->Verdicts.size(); ++I) {
        Check->Reference = Check->Verdicts[I].Number == Running ? I : Check->Reference;
      }
    }
  }
  Section.Print(KeepCrLf && !Json, Made, [&](std::string &Piece) { Report.Write(Piece); });
  Report.Write(Made);
  if (Check != nullptr && !Json) {
    Made = RenderCheck(*Check, KeepCrLf);
    Report.Write(Made);
  }
  Report.Finish(Check, Speculation ? &FirstSpeculation : nullptr);
  return true;
}

}  // namespace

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

namespace {

// What the command line asks for.
struct ToolOptions {
  bool All = false;
  bool AllLeaves = false;
  bool Machine = false;
  bool Speculation = false;
  bool Raw = false;
  bool Json = false;
  bool Diff = false;
  bool Check = false;
  bool KeepCrLf = false;
  long Cpu = -1;
  std::string Hwloc;  // --hwloc DIR
  bool HasHwloc = false;
  std::vector<std::string> Files;
};

enum class OptionKind { Flag, Cpu, Hwloc, Help, Version, Catalogue, ImageHelp };

// The options, in the order --help lists them. A row with no help text is
// not listed (--catalogue and --image-help are for the project's own
// scripts: the man page is built from --help and --image-help).
struct ToolOption {
  const char *Long;
  const char *Short;
  OptionKind Kind;
  bool ToolOptions::*Flag;
  const char *Value;  // the value's name in --help, for options that take one
  const char *Help;
  const char *OtherShort = nullptr;
};

constexpr ToolOption kToolOptions[] = {
    {"--all",
     "-a",
     OptionKind::Flag,
     &ToolOptions::All,
     nullptr,
     "after the report, the logical processors section: every online\n"
     "logical processor (each pinned in turn; one that goes offline\n"
     "is listed as not answering), or every one in FILE, grouped\n"
     "into kinds that answer alike (the APIC IDs, the hardware\n"
     "feedback row and the serial number aside), with the lines in\n"
     "which each kind differs from the reported processor's; with\n"
     "--all-leaves, the further leaves too"},
    {"--all-leaves",
     "-l",
     OptionKind::Flag,
     &ToolOptions::AllLeaves,
     nullptr,
     "after the report, the further leaves as tarvik.efi -l prints\n"
     "them: every other leaf that the CPUID field table of\n"
     "x86-cpuid-db documents (0x18 to 0x23, the hypervisor's\n"
     "0x40000000, 0x80000005, 0x8000000A, 0x80000019 to\n"
     "0x80000026, Transmeta's 0x80860000 to 0x80860007 and\n"
     "Centaur's 0xC0000000 and 0xC0000001 where their first leaf\n"
     "declares them), each sub-leaf that the processor declares and\n"
     "answers with anything but zeros, decoded by the table's\n"
     "short names"},
    {"--machine",
     "-m",
     OptionKind::Flag,
     &ToolOptions::Machine,
     nullptr,
     "after the leaves, the machine state section as tarvik.efi -m\n"
     "prints it: the microcode revision (from /proc/cpuinfo) and the\n"
     "MSRs (from /dev/cpu/N/msr: root and the msr module); with\n"
     "--all, each kind's revision; of a FILE, the section it holds"},
    {"--speculation",
     "-s",
     OptionKind::Flag,
     &ToolOptions::Speculation,
     nullptr,
     "after the machine state, the speculation section\n"
     "as tarvik.efi -s prints it: per attack class, what the\n"
     "bits of CPUID and IA32_ARCH_CAPABILITIES (from\n"
     "/dev/cpu/N/msr) alone prove, and the controls they\n"
     "enumerate; of a FILE, the section it saved, or its bits\n"
     "with those it does not hold unknown"},
    {"--check",
     "-c",
     OptionKind::Flag,
     &ToolOptions::Check,
     nullptr,
     "last, the check: the x86-64 level (v1 to v4) the processor\n"
     "offers and what in its CPUID answers contradicts itself (a\n"
     "feature without the one it requires, without its XSAVE state,\n"
     "a broken topology walk, processors that differ); the check\n"
     "asks its own queries, so a saved report, which holds only what\n"
     "it printed, can give another verdict than the image printed"},
    {"--raw",
     "-r",
     OptionKind::Flag,
     &ToolOptions::Raw,
     nullptr,
     "instead of the report, list every CPUID query the report made\n"
     "with its four registers, in the form of cpuid -r; cpuid -f\n"
     "decodes that list and tarvik reads it back; with --all, one\n"
     "such list per logical processor"},
    {"--json",
     "-j",
     OptionKind::Flag,
     &ToolOptions::Json,
     nullptr,
     "the report as one JSON document on one line (JSON Lines with\n"
     "several files, each document with its \"file\"); tarvik reads it\n"
     "back to the same report"},
    {"--diff",
     "-d",
     OptionKind::Flag,
     &ToolOptions::Diff,
     nullptr,
     "compare two processors field by field: FILE and FILE, or FILE\n"
     "and the processor tarvik runs on; print only what differs"},
    {"--crlf",
     nullptr,
     OptionKind::Flag,
     &ToolOptions::KeepCrLf,
     nullptr,
     "end lines with CR LF as the firmware does (default: LF)"},
    {"--cpu", "-p", OptionKind::Cpu, nullptr, "N", "report logical CPU N (live runs only)"},
    {"--hwloc",
     nullptr,
     OptionKind::Hwloc,
     nullptr,
     "DIR",
     "instead of the report, write every logical processor of this\n"
     "machine or of FILE into DIR as hwloc's CPUID dump, which\n"
     "HWLOC_CPUID_PATH=DIR HWLOC_COMPONENTS=x86,stop lstopo draws;\n"
     "DIR is made if missing and may hold only an earlier export,\n"
     "which is replaced whole; a processor that cannot be rebuilt\n"
     "exactly is named and left out (exit status 1)"},
    // -? as well: the images' help letter.
    {"--help", "-h", OptionKind::Help, nullptr, nullptr, "print this usage, the options and the exit statuses", "-?"},
    {"--version", "-V", OptionKind::Version, nullptr, nullptr, "the version of tarvik and of its CPUID field table"},
    {"--catalogue", nullptr, OptionKind::Catalogue, nullptr, nullptr, nullptr},
    {"--image-help", nullptr, OptionKind::ImageHelp, nullptr, nullptr, nullptr},
};

std::string OptionsHelp() {
  constexpr size_t kColumn = 17;
  std::string Out;
  for (const ToolOption &O : kToolOptions) {
    if (O.Help == nullptr) {
      continue;
    }
    std::string Names = std::string("  ") + O.Long;
    if (O.Value != nullptr) {
      Names += std::string(" ") + O.Value;
    }
    for (const char *Short : {O.Short, O.OtherShort}) {
      if (Short != nullptr) {
        Names += std::string(", ") + Short + (O.Value != nullptr ? std::string(" ") + O.Value : "");
      }
    }
    Names += ' ';
    while (Names.size() < kColumn) {
      Names += ' ';
    }
    Out += Names;
    for (const char *C = O.Help; *C != 0; ++C) {
      Out += *C;
      if (*C == '\n') {
        Out += std::string(kColumn, ' ');
      }
    }
    Out += '\n';
  }
  return Out;
}

}  // namespace

std::string ToolUsage() {
  return R"(Usage: tarvik [-a] [-c] [-l] [-m] [-s] [--raw | --json] [--crlf] [--cpu N]
       tarvik [-a] [-c] [-l] [-m] [-s] [--raw | --json] [--crlf] FILE|- ...
       tarvik --diff [-l] [--json] [--cpu N] A [B]
       tarvik --hwloc DIR [FILE|-]
       tarvik --help | --version

Prints the CPUID report of the UEFI application tarvik, line for line as the
firmware images print it: a banner, then one report per known leaf (0x00 to
0x17, 0x80000000 to 0x80000008) with its raw registers and decoded fields.

Without FILE the report is of the processor tarvik runs on, through the
CPUID instruction. The whole run stays on one logical CPU, the one it
started on or the one --cpu names, so that a hybrid processor or a move
between CPUs cannot mix two processors' answers in one report.

With FILE (or - for standard input) the report is of the processor saved
in that file. The first logical processor of the file is read (with --all,
every one); a (leaf, sub-leaf) that the file does not hold answers zeros,
but the file must hold leaf 0's answer. Four kinds of file are recognised by their content:
  - a CPUID dump as the public collections of real processors' dumps keep
    them:  CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]
  - the raw output of the Linux cpuid tool (cpuid -r, or tarvik --raw):
       0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000
    and its older form without the sub-leaf (0x00000004: eax=...)
  - a report of tarvik itself, read back from its header and register
    lines, as tarvik.efi > report.txt saves it in the UEFI shell (UCS-2
    with a byte-order mark), or UTF-8 or ASCII, with CR LF, LF or CR line
    ends; a serial console capture with firmware lines around the report
    will do
  - a report of tarvik in JSON (tarvik --json)

With several FILEs each one's report follows the other, each preceded by
a line "==> FILE <==" (with --json: one document per line). A FILE that
cannot be read is named on standard error and skipped; the others are
still written.

--diff A B compares the processors of two FILEs (- is standard input);
--diff A compares the processor of A with the one tarvik runs on. For
each block that differs it prints the block's header, then each register,
field or line that differs as "LABEL: A-value -> B-value"; a block that
only one side has is named as such.

Options:
)" + OptionsHelp() +
         R"(
Exit status:
  0  the report (or the query list) was written; with --diff: no difference;
     with --check: no finding
  1  the report could not be written to standard output (a full disk, or a
     closed pipe: that one without a message, as the reader chose to stop);
     with --diff: the two processors differ; with --check: a finding; with
     --hwloc: a processor could not be rebuilt and was left out (or DIR
     could not be written)
  2  bad command line, a bad --cpu, or a FILE that cannot be read or is not
     a CPUID dump in a known format; the message on standard error names
     the file, the line and what is wrong. Nothing is written to standard
     output, except the reports of the other FILEs when several are given.
     With --diff and --check, also output that could not be written (a
     full disk or a closed pipe), since 1 says "they differ" or "a finding"
)";
}

namespace {

// A rendered report (LF line ends), and whatever section follows it, as
// JSON. File, when not null, names it.
std::string AsJson(const std::string &Report, const ToolOptions &O, const std::string *File) {
  std::string Json = ReportJson(ModelOfReport(Report), File);
  if (O.KeepCrLf) {
    Json.insert(Json.size() - 1, "\r");
  }
  return Json;
}

// The report of Source in the form the options ask for.
// Machine: the MSRs that answer -m's reads (null without -m, or for a file
// that holds no machine state). Speculation: -s's section (null without).
std::string Render(CpuidSource &Source, unsigned CpuNumber, const ToolOptions &O, const std::string *File,
                   MsrSource *Machine, const HostSpeculation *Speculation) {
  if (O.Raw) {
    return RenderRaw(Source, CpuNumber, O.KeepCrLf, O.AllLeaves, O.Speculation);
  }
  if (!O.Json) {
    std::string Text = RenderReport(Source, O.KeepCrLf, O.AllLeaves, Machine);
    return Speculation == nullptr ? Text : Text + RenderSpeculation(*Speculation, O.KeepCrLf);
  }
  const std::string Json = AsJson(RenderReport(Source, false, O.AllLeaves, Machine), O, File);
  return Speculation == nullptr ? Json : WithSpeculationMember(Json, *Speculation);
}

std::string FileName(const std::string &Path) { return Path == "-" ? "<stdin>" : Path; }

// With --check, the section after the report (or the member in its JSON
// document).
void AddCheck(std::string &Out, const HostCheck &Check, const ToolOptions &O) {
  if (O.Check && !Check.Verdicts.empty()) {
    Out = O.Json ? WithCheckMember(Out, Check) : Out + RenderCheck(Check, O.KeepCrLf);
  }
}

// A finding's exit status, unless the run already has a worse one.
void CountFindings(ToolRun &Run, const HostCheck &Check) {
  if (Check.HasFindings() && Run.Status == kExitOk) {
    Run.Status = kExitFindings;
  }
}

bool IsFile(const std::string &Path) {
  struct stat Status = {};
  return stat(Path.c_str(), &Status) == 0;
}

bool ParseArguments(const std::vector<std::string> &Args, ToolOptions &O, ToolRun &Early, const std::string &Version) {
  bool OptionsDone = false;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string &A = Args[I];
    if (OptionsDone || A.size() < 2 || A[0] != '-') {
      O.Files.push_back(A);
      continue;
    }
    if (A == "--") {
      OptionsDone = true;
      continue;
    }
    const ToolOption *Found = nullptr;
    std::string Value;
    bool HasValue = false;
    for (const ToolOption &Row : kToolOptions) {
      const std::string Long = Row.Long;
      if (A == Long || (Row.Short != nullptr && A == Row.Short) || (Row.OtherShort != nullptr && A == Row.OtherShort)) {
        Found = &Row;
      } else if (Row.Value != nullptr && A.rfind(Long + "=", 0) == 0) {
        Found = &Row;
        Value = A.substr(Long.size() + 1);
        HasValue = true;
      }
      if (Found != nullptr) {
        break;
      }
    }
    if (Found == nullptr) {
      Early = Failure("unknown option " + A + " (see tarvik --help)");
      return false;
    }
    if (Found->Value != nullptr && !HasValue) {
      if (I + 1 >= Args.size()) {
        Early = Failure(std::string(Found->Long) +
                        (Found->Kind == OptionKind::Cpu ? " needs a CPU number" : " needs a folder") +
                        " (see tarvik --help)");
        return false;
      }
      Value = Args[++I];
    }
    // Before -c was the check's letter it chose the CPU: "-c 3" is refused
    // rather than read as the check of a file named 3 that is not there.
    long Number = 0;
    if (A == "-c" && I + 1 < Args.size() && ParseCpuNumber(Args[I + 1], Number) && !IsFile(Args[I + 1])) {
      Early = Failure("-c is --check; choose a CPU with --cpu N (-p N)");
      return false;
    }
    switch (Found->Kind) {
      case OptionKind::Flag:
        O.*(Found->Flag) = true;
        break;
      case OptionKind::Cpu:
        if (!ParseCpuNumber(Value, O.Cpu)) {
          Early = Failure("--cpu " + Value + ": not a CPU number");
          return false;
        }
        break;
      case OptionKind::Hwloc:
        O.Hwloc = Value;
        O.HasHwloc = true;
        break;
      case OptionKind::Help:
        Early = {kExitOk, ToolUsage(), ""};
        return false;
      case OptionKind::Version:
        Early = {kExitOk, "tarvik " + Version + "\nCPUID field table: " + FieldTableVersion() + "\n", ""};
        return false;
      case OptionKind::Catalogue:
        Early = {kExitOk, RenderCatalogue(), ""};
        return false;
      case OptionKind::ImageHelp:
        Early = {kExitOk, RenderImageHelp(), ""};
        return false;
    }
  }
  return true;
}

// The processor tarvik runs on, as a report (pinned to one CPU first).
bool LiveReport(const ToolOptions &O, std::string &Report, std::string &Name, std::string &Error) {
  const int Pinned = PinToCpu(O.Cpu, Error);
  if (Pinned < 0) {
    return false;
  }
  RealCpu Real;
  Report = RenderReport(Real, false, O.AllLeaves);
  Name = "this processor (CPU " + std::to_string(Pinned) + ")";
  return true;
}

ToolRun RunDiff(const ToolOptions &O) {
  if (O.Raw) {
    return Failure("--diff compares reports; --raw does not go with it");
  }
  if (O.All) {
    return Failure("--diff compares two processors; --all does not go with it");
  }
  if (O.Files.empty() || O.Files.size() > 2) {
    return Failure("--diff needs one FILE (compared with this processor) or two (see tarvik --help)");
  }
  if (O.Files.size() == 2 && O.Cpu >= 0) {
    return Failure("--cpu is for the processor tarvik runs on, not for a FILE");
  }
  if (O.Files.size() == 2 && O.Files[0] == "-" && O.Files[1] == "-") {
    return Failure("--diff: standard input can be only one of the two");
  }
  std::string Reports[2], Names[2];
  for (size_t Side = 0; Side < 2; ++Side) {
    std::string Error;
    if (Side < O.Files.size()) {
      DumpCpu Cpu;
      if (!LoadDumpFile(O.Files[Side], Cpu, Error)) {
        return Failure(Error);
      }
      Reports[Side] = RenderReport(Cpu, false, O.AllLeaves);
      Names[Side] = FileName(O.Files[Side]);
    } else if (!LiveReport(O, Reports[Side], Names[Side], Error)) {
      return Failure(Error);
    }
  }
  const ReportModel A = ModelOfReport(Reports[0]), B = ModelOfReport(Reports[1]);
  ToolRun Run;
  Run.WriteFailedStatus = kExitBadInput;
  Run.Out = O.Json ? ReportDiffJson(A, B, Names[0], Names[1]) : ReportDiff(A, B, Names[0], Names[1]);
  Run.Status = SameReports(A, B) ? kExitOk : kExitDifferent;
  if (O.KeepCrLf) {
    Run.Out = WithCrLf(Run.Out);
  }
  return Run;
}

}  // namespace

ToolRun RunTool(const std::vector<std::string> &Args, const std::string &Version, ToolSink *Sink) {
  ToolOptions O;
  ToolRun Early;
  if (!ParseArguments(Args, O, Early, Version)) {
    return Early;
  }
  if (O.Raw && O.Json) {
    return Failure("--raw and --json are two forms of output; choose one");
  }
  if (O.Check && (O.Diff || O.Raw)) {
    return Failure(std::string("--check checks a report; ") + (O.Diff ? "--diff" : "--raw") + " does not go with it");
  }
  if (O.Speculation && O.Diff) {
    return Failure("--speculation is a section of a report; --diff does not go with it");
  }
  // The query list is cpuid -r's form, which has no line for an MSR (and
  // which cpuid -f and tarvik read back); the diff compares the leaves.
  if (O.Machine && (O.Diff || O.Raw)) {
    return Failure(O.Diff ? "--diff compares the CPUID leaves, not the machine state; -m does not go with it"
                          : "--raw lists CPUID queries, which hold no machine state; -m does not go with it");
  }
  if (O.HasHwloc) {
    for (const auto &[Set, Name] : {std::pair{O.Json, "--json"},
                                    {O.Raw, "--raw"},
                                    {O.Diff, "--diff"},
                                    {O.Check, "--check"},
                                    {O.Speculation, "--speculation"}}) {
      if (Set) {
        return Failure(std::string("--hwloc writes hwloc's CPUID dump; ") + Name + " does not go with it");
      }
    }
    return RunHwlocExport(O.Hwloc, O.Files, O.Cpu >= 0);
  }
  if (O.Diff) {
    return RunDiff(O);
  }
  if (!O.Files.empty() && O.Cpu >= 0) {
    return Failure("--cpu is for the processor tarvik runs on, not for a FILE");
  }

  ToolRun Run;
  if (O.Check) {
    Run.WriteFailedStatus = kExitBadInput;
  }
  if (O.Files.empty()) {
    std::string Error;
    const int Pinned = PinToCpu(O.Cpu, Error);
    if (Pinned < 0) {
      return Failure(Error);
    }
    if (O.All && O.Raw) {
      // One list per online processor, in CPU order, as cpuid -r writes them.
      RealCpu Each;
      for (uint32_t N : OnlineCpus()) {
        std::string Unpinned;
        if (PinToCpu(N, Unpinned) < 0) {
          Run.Err += "tarvik: CPU " + std::to_string(N) + " did not answer (it went offline)\n";
          continue;
        }
        Run.Out += RenderRaw(Each, N, O.KeepCrLf, O.AllLeaves, O.Speculation);
      }
      return Run;
    }
    PinnedCpu Real;
    // The section's muted walks are those of the report's run: -l and -m.
    // Only -m and -s read the MSRs: formatting /proc/cpuinfo alone costs
    // the kernel a quarter of a plain report's time.
    const bool Speculates = O.Speculation && !O.Raw;
    std::optional<LiveMsrs> Msrs;
    if (O.Machine || Speculates) {
      Msrs.emplace(static_cast<uint32_t>(Pinned));
    }
    MsrSource *Machine = O.Machine ? &*Msrs : nullptr;
    HostSpeculation Speculation;
    if (Speculates) {
      Speculation = SpeculationOf(Real, &*Msrs);
    }
    const HostSpeculation *Section = O.Speculation ? &Speculation : nullptr;
    Run.Out = O.All ? RenderReport(Real, O.KeepCrLf && !O.Json, O.AllLeaves, Machine)
                    : Render(Real, static_cast<unsigned>(Pinned), O, nullptr, Machine, Section);
    if (O.All && O.Speculation && !O.Json) {
      Run.Out += RenderSpeculation(Speculation, O.KeepCrLf);
    }
    HostCheck Check;
    if (!O.All && O.Check) {
      Check.Verdicts.push_back(CheckOf(Real, static_cast<uint32_t>(Pinned)));
    }
    if (O.All) {
      // The report above is of the pinned processor, which is kind 1.
      std::vector<CheckVerdict> Verdicts;
      std::vector<ProcessorAnswers> Processors = CollectLiveProcessors(
          ImageOptions(O.AllLeaves, O.Machine), OnlineCpus(), O.Check ? &Verdicts : nullptr, O.Machine);
      size_t Running = Processors.size();
      for (size_t I = 0; I < Processors.size(); ++I) {
        if (Processors[I].Number == static_cast<uint32_t>(Pinned)) {
          Running = I;
        }
      }
      if (Running == Processors.size() || Processors[Running].State != ProcessorState::Answered) {
        return Failure("CPU " + std::to_string(Pinned) + " is not among the online CPUs it was pinned to");
      }
      Run.Out += RenderSection(ImageOptions(O.AllLeaves, O.Machine), Processors, Running, O.KeepCrLf && !O.Json);
      if (O.Json) {
        Run.Out = AsJson(Run.Out, O, nullptr);
        if (Section != nullptr) {
          Run.Out = WithSpeculationMember(Run.Out, *Section);
        }
      }
      // The check covers the processors that answered.
      for (size_t I = 0; I < Verdicts.size(); ++I) {
        if (Processors[I].State == ProcessorState::Answered) {
          if (I == Running) {
            Check.Reference = Check.Verdicts.size();
          }
          Check.Verdicts.push_back(Verdicts[I]);
          Check.Verdicts.back().RevisionState = Processors[I].RevisionState;
          Check.Verdicts.back().Revision = Processors[I].Revision;
        }
      }
    }
    AddCheck(Run.Out, Check, O);
    CountFindings(Run, Check);
    return Run;
  }
  // Several files: each in turn, a bad one named on standard error and
  // skipped.
  const bool Several = O.Files.size() > 1;
  const char *End = O.KeepCrLf ? "\r\n" : "\n";
  RunOutput Out(Run, Sink);
  for (const std::string &Path : O.Files) {
    const std::string Name = FileName(Path);
    std::string Made, Error;
    auto Started = [&]() {
      if (Several && !O.Json) {
        Made = "==> " + Name + " <==" + End;
        Out.Write(Made);
      }
    };
    DumpCpu Dumped;
    HostCheck Check;
    bool Ok = false;
    if (O.All) {
      Ok = AllOfFile(Path,
                     Name,
                     O.Raw,
                     O.Json,
                     O.KeepCrLf,
                     O.AllLeaves,
                     O.Machine,
                     O.Speculation,
                     Started,
                     Out,
                     Error,
                     O.Check ? &Check : nullptr);
    } else if ((Ok = LoadDumpFile(Path, Dumped, Error))) {
      Started();
      HostSpeculation Speculation;
      if (O.Speculation && !O.Raw) {
        Speculation = SpeculationOf(Dumped);
      }
      Made =
          Render(Dumped, 0, O, &Name, O.Machine ? Dumped.Machine() : nullptr, O.Speculation ? &Speculation : nullptr);
      if (O.Check) {
        Check.Verdicts.push_back(CheckOf(Dumped, 0));
        AddCheck(Made, Check, O);
      }
      Out.Write(Made);
    }
    CountFindings(Run, Check);
    if (!Ok) {
      Run.Err += "tarvik: " + Error + "\n";
      Run.Status = kExitBadInput;
    }
    if (Sink != nullptr && Several) {
      Sink->Err(Run.Err);
      Run.Err.clear();
    }
    if (Out.Lost()) {
      return Run;
    }
  }
  return Run;
}
