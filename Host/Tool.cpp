/*
 * Turns a command line into a ToolRun, which holds the exit status and the text for both output
 * streams; nothing here writes to a stream itself. RunTool reads the arguments first and then
 * picks the CPUID source: a table loaded from a file, or the live processor. Either source goes
 * through the same RenderReport or RenderRaw, which run the application over it and keep the
 * printed text or the logged queries. A live run must be pinned to one CPU before its first query,
 * and that affinity stays with the calling thread.
 */
#include "Tool.h"

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "AllProcessors.h"
#include "DumpReader.h"
#include "ConsoleFirmware.h"
#include "LeafCatalogue.h"

namespace {

// Nine digits at most keep the value to 999999999, which fits even a 32-bit long, so V cannot
// overflow. Signs and spaces are refused, so a parsed number is never negative and RunTool can
// keep -1 for "no --cpu given". Cpu is written only on success.
bool ParseCpuNumber(const std::string &Text, long &Cpu) {
  if (Text.empty() || Text.size() > 9) return false;
  long V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') return false;
    V = V * 10 + (C - '0');
  }
  Cpu = V;
  return true;
}

// Callers return this in place of the run they had begun, so report text already rendered is
// dropped and the message goes out alone.
ToolRun Failure(const std::string &Message) {
  ToolRun R;
  R.Status = kExitBadInput;
  R.Err = "tarvik: " + Message + "\n";
  return R;
}

// Returns a plain false instead of a message, so the --all --raw loop can skip this CPU and go on
// to the next. A number that cpu_set_t has no bit for is refused before CPU_SET; pid 0 means the
// calling thread.
bool PinOnly(uint32_t Cpu) {
  cpu_set_t One;
  CPU_ZERO(&One);
  if (Cpu >= CPU_SETSIZE) return false;
  CPU_SET(Cpu, &One);
  return sched_setaffinity(0, sizeof One, &One) == 0;
}

// --all with a FILE: the report of its first processor, then the section
// over every processor it holds (or, with --raw, every processor's queries).
ToolRun AllOfFile(const std::string &File, bool Raw, bool KeepCrLf) {
  std::vector<DumpProcessor> Cpus;
  std::string Error;
  if (!LoadDumpFileProcessors(File, Cpus, Error)) return Failure(Error);
  ToolRun Run;
  if (Raw) {
    // Numbers are positions in the file, counted from 0.
    for (size_t I = 0; I < Cpus.size(); ++I) Run.Out += RenderRaw(Cpus[I].Cpu, static_cast<unsigned>(I), KeepCrLf);
    return Run;
  }
  // Must come before the loop below, which empties each table once its answers are collected. It
  // relies on a successful load giving at least one processor.
  Run.Out = RenderReport(Cpus[0].Cpu, KeepCrLf);
  std::vector<ProcessorAnswers> Processors;
  Processors.reserve(Cpus.size());
  for (size_t I = 0; I < Cpus.size(); ++I) {
    Processors.push_back(CollectAnswers(Cpus[I].Cpu, static_cast<uint32_t>(I)));
    // The dump's table is no longer needed once its answers are kept.
    Cpus[I].Cpu = DumpCpu();
  }
  ForgetSharedApicIds(Processors);
  // Index 0 is the processor whose report was rendered above, so the differences in the section
  // are told against that report.
  Run.Out += RenderSection(Processors, 0, KeepCrLf);
  return Run;
}

}  // namespace

std::string RenderReport(CpuidSource &Source, bool KeepCrLf) {
  std::string Text;
  Text.reserve(32 * 1024);  // a real processor's report is 5 to 21 KB
  ConsoleFirmware Firmware(Text, KeepCrLf);
  RunApplication(Firmware, Source);
  return Text;
}

// Runs the whole application for the sake of its query log; the text it prints goes into a local
// string that is dropped.
std::string RenderRaw(CpuidSource &Source, unsigned CpuNumber, bool KeepCrLf) {
  std::string Text;
  ConsoleFirmware Firmware(Text, true);
  std::vector<CpuidQuery> Log;
  RunApplication(Firmware, Source, &Log);
  // A (leaf, sub-leaf) that two reports asked (leaf 0x01 for the serial
  // number flag, leaf 0x07 for the SGX flag) is listed once, and the list
  // is in leaf order as cpuid -r writes it.
  std::map<DumpCpu::Key, CpuidAnswer> Queries;
  // emplace leaves an existing entry alone, so a pair that was asked twice shows its first answer.
  for (const CpuidQuery &Q : Log) Queries.emplace(DumpCpu::Key{Q.Leaf, Q.SubLeaf}, Q.Answer);
  const char *End = KeepCrLf ? "\r\n" : "\n";
  std::string Out = "CPU " + std::to_string(CpuNumber) + ":" + End;
  for (const auto &[Key, A] : Queries) {
    // The longest line is 87 characters: 14 up to the sub-leaf, 10 for a sub-leaf of eight digits,
    // a colon, four registers of 15 each and CR LF.
    char Line[128];
    std::snprintf(Line, sizeof Line, "   0x%08x 0x%02x: eax=0x%08x ebx=0x%08x ecx=0x%08x edx=0x%08x%s", Key.first,
                  Key.second, A.Eax, A.Ebx, A.Ecx, A.Edx, End);
    Out += Line;
  }
  return Out;
}

// Lines end in LF whatever --crlf says, since RunTool returns this text while it is still reading
// options.
std::string RenderCatalogue() {
  std::string Out;
  for (const LeafReport &Row : LeafCatalogueRows()) {
    char Line[160];
    std::snprintf(Line, sizeof Line, "%s %08X %s %02X %02X", Row.Name, Row.Leaf,
                  Row.Form == HeaderForm::SubLeaf ? "sub-leaf" : "leaf", Row.FirstSubLeaf, Row.LastSubLeaf);
    Out += Line;
    // Labels are appended to Out directly, so their number is not bound by the size of Line.
    for (UINTN I = 0; I < Row.FieldCount; ++I) {
      Out += ' ';
      Out += Row.Fields[I].Label;
    }
    Out += '\n';
  }
  return Out;
}

// A negative Cpu means the CPU the thread is on now. Returns the number pinned to, or -1 with
// Error set; the old affinity is not restored.
int PinToCpu(long Cpu, std::string &Error) {
  cpu_set_t Allowed;
  CPU_ZERO(&Allowed);
  if (sched_getaffinity(0, sizeof Allowed, &Allowed) != 0) {
    Error = std::string("cannot read the CPUs this process may run on: ") + std::strerror(errno);
    return -1;
  }
  if (Cpu < 0) {
    Cpu = sched_getcpu();
    if (Cpu < 0) {
      Error = std::string("cannot tell which CPU this process runs on: ") + std::strerror(errno);
      return -1;
    }
  }
  // The range test comes first, so the set is not consulted for a number beyond its size.
  if (Cpu >= CPU_SETSIZE || !CPU_ISSET(Cpu, &Allowed)) {
    std::string List;
    // Writes the allowed CPUs as ranges for the message: with 0, 1, 2, 3 and 8 allowed, N = 0 runs
    // on to Last = 3 and gives "0-3", then 8 stands alone, so the list reads "0-3,8".
    for (int N = 0; N < CPU_SETSIZE; ++N) {
      if (!CPU_ISSET(N, &Allowed)) continue;
      int Last = N;
      while (Last + 1 < CPU_SETSIZE && CPU_ISSET(Last + 1, &Allowed)) ++Last;
      if (!List.empty()) List += ",";
      List += std::to_string(N);
      if (Last > N) List += "-" + std::to_string(Last);
      // Continues from the end of the range, so its members are not listed again.
      N = Last;
    }
    Error = "--cpu " + std::to_string(Cpu) + ": no such logical CPU for this process (it may run on " + List + ")";
    return -1;
  }
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(Cpu, &One);
  if (sched_setaffinity(0, sizeof One, &One) != 0) {
    Error = "cannot pin the process to CPU " + std::to_string(Cpu) + ": " + std::strerror(errno);
    return -1;
  }
  return static_cast<int>(Cpu);
}

std::string ToolUsage() {
  return R"(Usage: tarvik [--all] [--raw] [--crlf] [--cpu N]
       tarvik [--all] [--raw] [--crlf] FILE|-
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
every one); a (leaf,
sub-leaf) that the file does not hold answers zeros. Three kinds of file
are recognised by their content:
  - a CPUID dump as the public collections of real processors' dumps keep
    them:  CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]
  - the raw output of the Linux cpuid tool (cpuid -r, or tarvik --raw):
       0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000
    and its older form without the sub-leaf (0x00000004: eax=...)
  - a report of tarvik itself, read back from its header and register
    lines, as tarvik.efi > report.txt saves it in the UEFI shell (UCS-2
    with a byte-order mark), or UTF-8 or ASCII, CR LF or LF line ends; a
    serial console capture with firmware lines around the report will do.

Options:
  --all, -a  after the report, the logical processors section: every online
             logical processor (each pinned in turn; one that goes offline
             is listed as not answering), or every one in FILE, grouped
             into kinds that answer alike (the APIC IDs, the hardware
             feedback row and the serial number aside), with the lines in
             which each kind differs from the reported processor's
  --raw      instead of the report, list every CPUID query the report made
             with its four registers, in the form of cpuid -r; cpuid -f
             decodes that list and tarvik reads it back; with --all, one
             such list per logical processor
  --crlf     end lines with CR LF as the firmware does (default: LF)
  --cpu N    report logical CPU N (live runs only)
  --help     this text
  --version  the version of tarvik

Exit status:
  0  the report (or the query list) was written
  1  it could not be written to standard output
  2  bad command line, a bad --cpu, or a FILE that cannot be read or is not
     a CPUID dump in a known format; the message on standard error names
     the file, the line and what is wrong, and nothing is written to
     standard output
)";
}

// Arguments are taken left to right and the first one that settles the outcome wins: --help
// returns before a bad option after it is seen, but not before one ahead of it.
ToolRun RunTool(const std::vector<std::string> &Args, const std::string &Version) {
  bool Raw = false;
  bool All = false;
  bool KeepCrLf = false;
  long Cpu = -1;
  std::string File;
  bool HaveFile = false;
  bool OptionsDone = false;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string &A = Args[I];
    // A lone "-" is one character long, so it falls through to be taken as FILE. After "--" an
    // argument that starts with a dash is a FILE as well.
    if (!OptionsDone && A.size() > 1 && A[0] == '-') {
      if (A == "--") {
        OptionsDone = true;
      } else if (A == "--help" || A == "-h") {
        return {kExitOk, ToolUsage(), ""};
      } else if (A == "--version" || A == "-V") {
        return {kExitOk, "tarvik " + Version + "\n", ""};
      } else if (A == "--raw" || A == "-r") {
        Raw = true;
      } else if (A == "--all" || A == "-a") {
        All = true;
      } else if (A == "--catalogue") {
        return {kExitOk, RenderCatalogue(), ""};
      } else if (A == "--crlf") {
        KeepCrLf = true;
      } else if (A == "--cpu" || A == "-c" || A.rfind("--cpu=", 0) == 0) {
        std::string Value;
        if (A.rfind("--cpu=", 0) == 0) {
          Value = A.substr(6);
        } else if (I + 1 < Args.size()) {
          // Steps over the value so that the loop does not take it for a FILE. Whatever follows is
          // taken, even another option, and ParseCpuNumber then refuses it.
          Value = Args[++I];
        } else {
          return Failure("--cpu needs a CPU number (see tarvik --help)");
        }
        if (!ParseCpuNumber(Value, Cpu)) return Failure("--cpu " + Value + ": not a CPU number");
      } else {
        return Failure("unknown option " + A + " (see tarvik --help)");
      }
      continue;
    }
    if (HaveFile) return Failure("more than one FILE: " + File + " and " + A + " (see tarvik --help)");
    File = A;
    HaveFile = true;
  }
  // Tested after the loop so that the order of --cpu and FILE on the command line does not matter.
  if (HaveFile && Cpu >= 0) return Failure("--cpu is for the processor tarvik runs on, not for a FILE");

  ToolRun Run;
  if (HaveFile) {
    if (All) return AllOfFile(File, Raw, KeepCrLf);
    DumpCpu Dumped;
    std::string Error;
    if (!LoadDumpFile(File, Dumped, Error)) return Failure(Error);
    Run.Out = Raw ? RenderRaw(Dumped, 0, KeepCrLf) : RenderReport(Dumped, KeepCrLf);
    return Run;
  }
  std::string Error;
  // Has to precede the first query to Real, or the thread could move between CPUs in the middle of
  // a report.
  const int Pinned = PinToCpu(Cpu, Error);
  if (Pinned < 0) return Failure(Error);
  RealCpu Real;
  if (All && Raw) {
    // One list per online processor, in CPU order, as cpuid -r writes them.
    for (uint32_t N : OnlineCpus()) {
      // A CPU that cannot be pinned is noted and skipped; the lists gathered so far stay in Out.
      if (!PinOnly(N)) {
        Run.Err += "tarvik: CPU " + std::to_string(N) + " did not answer (it went offline)\n";
        continue;
      }
      Run.Out += RenderRaw(Real, N, KeepCrLf);
    }
    return Run;
  }
  // Rendered while the pin still holds, before the other processors are visited for the section.
  Run.Out = Raw ? RenderRaw(Real, static_cast<unsigned>(Pinned), KeepCrLf) : RenderReport(Real, KeepCrLf);
  if (All) {
    // The report above is of the pinned processor, which is kind 1.
    std::vector<ProcessorAnswers> Processors = CollectLiveProcessors();
    // The size serves as "not found", since no index can equal it.
    size_t Running = Processors.size();
    for (size_t I = 0; I < Processors.size(); ++I) {
      if (Processors[I].Number == static_cast<uint32_t>(Pinned)) Running = I;
    }
    if (Running == Processors.size() || Processors[Running].State != ProcessorState::Answered) {
      return Failure("CPU " + std::to_string(Pinned) + " is not among the online CPUs it was pinned to");
    }
    Run.Out += RenderSection(Processors, Running, KeepCrLf);
  }
  return Run;
}
