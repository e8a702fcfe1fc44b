// tarvik for Linux: see ToolUsage() (tarvik --help).
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "Tool.h"

namespace {

// All of Text to the file descriptor, in as many writes as it takes: one
// for a report, with no copy through a stdio buffer on the way.
bool WriteAll(int Fd, const std::string &Text) {
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t Written = write(Fd, Text.data() + Done, Text.size() - Done);
    if (Written < 0 && errno == EINTR) continue;
    if (Written <= 0) return false;
    Done += static_cast<size_t>(Written);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  const ToolRun Run = RunTool(Args, TARVIK_VERSION);
  WriteAll(STDERR_FILENO, Run.Err);
  if (!WriteAll(STDOUT_FILENO, Run.Out)) {
    WriteAll(STDERR_FILENO, "tarvik: cannot write the report to standard output\n");
    // diff(1) says 2 for trouble: a failed write is not "the two differ".
    return Run.Status == kExitOk ? kExitWriteFailed : kExitBadInput;
  }
  return Run.Status;
}
