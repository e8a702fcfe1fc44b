// tarvik for Linux: see ToolUsage() (tarvik --help).
#include <cstdio>
#include <string>
#include <vector>

#include "Tool.h"

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  const ToolRun Run = RunTool(Args, TARVIK_VERSION);
  if (!Run.Err.empty()) std::fwrite(Run.Err.data(), 1, Run.Err.size(), stderr);
  if (Run.Status != kExitOk) return Run.Status;
  if (std::fwrite(Run.Out.data(), 1, Run.Out.size(), stdout) != Run.Out.size() || std::fflush(stdout) != 0) {
    std::fputs("tarvik: cannot write the report to standard output\n", stderr);
    return kExitWriteFailed;
  }
  return kExitOk;
}
