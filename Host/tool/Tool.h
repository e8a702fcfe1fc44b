// The Linux command-line tool: the application's report of the processor
// it runs on, or of a processor saved in a dump file. Kept in the host
// library, apart from main(), so that tests run it in-process.
#pragma once
#include <string>
#include <vector>

#include "CpuidSource.h"

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1;  // the report could not be written out
constexpr int kExitDifferent = 1;    // --diff: the two processors differ, as diff(1) says it
constexpr int kExitFindings = 1;     // --check: the check found something
constexpr int kExitNotRebuilt = 1;   // --hwloc: a processor could not be rebuilt and was left out
constexpr int kExitBadInput = 2;     // bad command line, unreadable or malformed dump, bad --cpu
constexpr int kExitOutOfMemory = 2;  // the host ran out of memory: "tarvik: out of memory"

struct ToolRun {
  int Status = kExitOk;
  // What goes to standard output: with kExitBadInput only the reports of
  // the good files among several (else empty).
  std::string Out;
  std::string Err;  // what goes to standard error
  bool OutputLost = false;
  // The status when the output cannot be written (a full disk, a closed
  // pipe) and Status is kExitOk: with --diff and --check kExitBadInput, as
  // 1 would read as "they differ" or a finding.
  int WriteFailedStatus = kExitWriteFailed;
};

// Where a run's output goes while it is made. With several files each
// file's report (and its message) is handed over as soon as it is ready,
// so that a few thousand files need not be held in memory and the first
// reports do not wait for the last.
class ToolSink {
 public:
  virtual ~ToolSink() = default;
  virtual bool Out(const std::string &Text) = 0;  // false: standard output cannot be written
  virtual void Err(const std::string &Text) = 0;
};

// Runs the tool with the command-line arguments (without the program
// name). Live runs pin the calling process to one logical CPU first. With
// a Sink, what was handed to it is no longer in the result; OutputLost
// says that the sink refused output and the run stopped.
ToolRun RunTool(const std::vector<std::string> &Args, const std::string &Version, ToolSink *Sink = nullptr);

// --hwloc DIR [FILE]: every logical processor of this machine (each
// pinned in turn), or of the one FILE, written into DIR as hwloc's CPUID
// dump (HwlocExport.h). A processor that cannot be rebuilt exactly is
// named on standard error and left out, with kExitNotRebuilt.
ToolRun RunHwlocExport(const std::string &Dir, const std::vector<std::string> &Files, bool CpuChosen);

// The application's whole output on this source, as UTF-8 (characters
// 0x80-0xFF written as their code points), with CR LF line ends kept or
// made LF; with AllLeaves, as tarvik.efi -l prints it.
// With Machine, as tarvik.efi -m prints it, its MSRs answered by Machine
// (under the guard of a CPU Architectural protocol, so that a refused MSR
// reads as not readable).
std::string RenderReport(CpuidSource &Source, bool KeepCrLf, bool AllLeaves = false, MsrSource *Machine = nullptr);

// The Raw answers section that the stick edition saves after its report
// (every register of the running processor's queries: the walk with the
// further leaves, and the check's; with Machine the machine state's
// values), from the application's own run, in UTF-8 with LF; empty when
// the run could not keep it.
std::string RenderRawAnswers(CpuidSource &Source, MsrSource *Machine = nullptr);

// Every distinct (leaf, sub-leaf) the application queried on this source,
// with the four registers the source answered, in the form of cpuid -r:
//   CPU 0:
//      0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000
// With Speculation, also the queries of the speculation section (-s), so
// that the list gives that section again.
std::string RenderRaw(CpuidSource &Source, unsigned CpuNumber, bool KeepCrLf, bool AllLeaves = false,
                      bool Speculation = false);

// The leaf catalogue, one line per row (the hidden option --catalogue, for
// scripts that check reports):
//   NAME LEAF FORM FIRST LAST PART [LABEL...]
// LEAF in 8 hex digits, FORM "leaf" or "sub-leaf" (the header's form),
// FIRST and LAST the row's sub-leaves in 2 hex digits, PART "walk" or
// "further" (a further leaf, printed with -l only), then the labels of its
// field table in order.
std::string RenderCatalogue();

// What tarvik.efi -? prints: the images' usage line and options, LF line
// ends.
std::string RenderImageHelp();

// The tool's --help text.
std::string ToolUsage();
