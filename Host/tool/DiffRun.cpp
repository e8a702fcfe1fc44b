// --diff: two processors' reports compared field by field.
#include "DumpReader.h"
#include "ReportModel.h"
#include "ToolModes.h"
#include "ToolOutput.h"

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
