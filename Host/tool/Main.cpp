// tarvik for Linux: see ToolUsage() (tarvik --help).
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "Tool.h"

namespace {

// Standard output was a pipe whose reader is gone (head -1): the reader's
// choice, so the failed write is said by the exit status alone.
bool gPipeClosed = false;

// All of Text to the file descriptor, in as many writes as it takes: one
// for a report, with no copy through a stdio buffer on the way.
bool WriteAll(int Fd, const std::string &Text) {
  for (size_t Done = 0; Done < Text.size();) {
    const ssize_t Written = write(Fd, Text.data() + Done, Text.size() - Done);
    if (Written < 0 && errno == EINTR) {
      continue;
    }
    if (Written <= 0) {
      gPipeClosed = gPipeClosed || (Written < 0 && errno == EPIPE && Fd == STDOUT_FILENO);
      return false;
    }
    Done += static_cast<size_t>(Written);
  }
  return true;
}

class StandardStreams : public ToolSink {
 public:
  bool Out(const std::string &Text) override { return WriteAll(STDOUT_FILENO, Text); }
  void Err(const std::string &Text) override { WriteAll(STDERR_FILENO, Text); }
};

// Said when the host has no memory left (a limit such as ulimit -v):
// written as it stands, since making a string may need the memory that
// ran out.
void SayOutOfMemory() {
  static constexpr char kMessage[] = "tarvik: out of memory\n";
  [[maybe_unused]] const ssize_t Written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
}

}  // namespace

int main(int argc, char **argv) {
  // A closed pipe is a failed write (EPIPE) with the exit status of one,
  // not the end by a signal that the exit statuses do not name.
  std::signal(SIGPIPE, SIG_IGN);
  ToolRun Run;
  try {
    std::vector<std::string> Args(argv + 1, argv + argc);
    StandardStreams Streams;
    Run = RunTool(Args, TARVIK_VERSION, &Streams);
  } catch (const std::bad_alloc &) {
    SayOutOfMemory();
    return kExitOutOfMemory;
  }
  WriteAll(STDERR_FILENO, Run.Err);
  if (Run.OutputLost || !WriteAll(STDOUT_FILENO, Run.Out)) {
    if (!gPipeClosed) {
      WriteAll(STDERR_FILENO, "tarvik: cannot write the report to standard output\n");
    }
    // diff(1) says 2 for trouble: a failed write is not "the two differ".
    return Run.Status == kExitOk ? Run.WriteFailedStatus : kExitBadInput;
  }
  return Run.Status;
}
