/*
 * Turns one command line into one run of the tool. RunTool parses the arguments, refuses pairs of
 * options that contradict each other, then hands the options to one mode: the hwloc export, the
 * diff, the live report or the files' reports. The refusals come first, so a bad combination ends
 * before a mode has produced output.
 */
#include "Tool.h"

#include <utility>

#include "ToolModes.h"
#include "ToolOptions.h"
#include "ToolOutput.h"

ToolRun RunTool(const std::vector<std::string> &Args, const std::string &Version, ToolSink *Sink) {
  ToolOptions O;
  ToolRun Early;
  // False means the run is already decided: Early holds an error, or with status 0 the text of
  // --help and its like.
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
  // which cpuid -f and tarvik read back).
  if (O.Machine && O.Raw) {
    return Failure("--raw lists CPUID queries, which hold no machine state; -m does not go with it");
  }
  if (O.HasHwloc) {
    // The first option set in this order is the one named: --hwloc D --check --json complains of
    // --json.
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
  // Tested after the diff has left, as --diff A with --cpu N is a valid live comparison.
  if (!O.Files.empty() && O.Cpu >= 0) {
    return Failure("--cpu is for the processor tarvik runs on, not for a FILE");
  }

  ToolRun Run;
  if (O.Check) {
    Run.WriteFailedStatus = kExitBadInput;
  }
  if (O.Files.empty()) {
    return RunLive(O, std::move(Run));
  }
  return RunFiles(O, std::move(Run), Sink);
}
