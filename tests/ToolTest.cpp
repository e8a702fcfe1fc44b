// The command-line tool as people run it: exit statuses, what goes to
// standard output and standard error, standard input, --raw read back by
// tarvik and by the Linux cpuid tool, and agreement with cpuid -r.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ConsoleFirmware.h"
#include "DumpReader.h"
#include "Json.h"
#include "LineForms.h"
#include "Tarvik.h"
#include "TestFirmware.h"
#include "Tool.h"

namespace {

#ifdef TARVIK_TOOL
const std::string kTool = TARVIK_TOOL;
#else
const std::string kTool;
#endif

std::string Dump(const std::string &Name) { return std::string(TARVIK_DUMPS_DIR) + "/" + Name; }
const std::string kSkylake = Dump("GenuineIntel00406E3_Skylake_CPUID.txt");
const std::string kKatmai = Dump("GenuineIntel0000673_P3_Katmai_CPUID.txt");

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARVIK_TOOL_TEST_ASAN 1
#endif
#endif
#ifdef TARVIK_TOOL_TEST_ASAN
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Scratch {
 public:
  Scratch() {
    const char *Base = std::getenv("TMPDIR");
    std::string Template = std::string(Base != nullptr && *Base != 0 ? Base : "/tmp") + "/tarvik-tool-test-XXXXXX";
    Dir_ = mkdtemp(Template.data());
  }
  ~Scratch() { std::system(("rm -rf '" + Dir_ + "'").c_str()); }
  std::string Write(const std::string &Name, const std::string &Text) const {
    const std::string Path = Dir_ + "/" + Name;
    std::ofstream(Path, std::ios::binary) << Text;
    return Path;
  }
  std::string Path(const std::string &Name) const { return Dir_ + "/" + Name; }

 private:
  std::string Dir_;
};

struct Result {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs a shell command line with the tool's output and errors captured.
Result Shell(const Scratch &S, const std::string &Command) {
  const std::string Line = Command + " >'" + S.Path("out") + "' 2>'" + S.Path("err") + "'";
  const int Raw = std::system(Line.c_str());
  Result R;
  R.Status = WIFEXITED(Raw) ? WEXITSTATUS(Raw) : -1;
  R.Out = ReadFile(S.Path("out"));
  R.Err = ReadFile(S.Path("err"));
  return R;
}

Result Tool(const Scratch &S, const std::string &Args) { return Shell(S, "'" + kTool + "' " + Args); }

// Writes Start, then Fill repeated, to a file of Bytes bytes, in pieces:
// the peak of a spawned child starts from its parent's, so a test keeps no
// file-sized buffer itself.
void WriteFilled(const std::string &Path, const std::string &Start, const std::string &Fill, size_t Bytes) {
  std::ofstream File(Path, std::ios::binary);
  File << Start;
  std::string Piece;
  while (Piece.size() < 65536) {
    Piece += Fill;
  }
  for (size_t Written = Start.size(); Written < Bytes; Written += Piece.size()) {
    File.write(Piece.data(), std::streamsize(std::min(Piece.size(), Bytes - Written)));
  }
}

struct Measured {
  int Status = -1;  // the exit status, -1 for a signal
  long PeakKiB = 0;
};

// posix_spawn's result for the tool started with these arguments, in Pid.
int SpawnTool(std::vector<std::string> Args, pid_t &Pid, const posix_spawn_file_actions_t *Actions,
              const posix_spawnattr_t *Attributes = nullptr) {
  Args.insert(Args.begin(), kTool);
  std::vector<char *> Argv;
  for (std::string &A : Args) {
    Argv.push_back(A.data());
  }
  Argv.push_back(nullptr);
  return posix_spawn(&Pid, kTool.c_str(), Actions, Attributes, Argv.data(), environ);
}

// The tool run with these arguments, its standard output and error into
// the two files, and the peak resident size it reached.
Measured RunMeasured(std::vector<std::string> Args, const std::string &Out, const std::string &Err) {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, 1, Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&Actions, 2, Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t Pid = 0;
  Measured M;
  const int Spawned = SpawnTool(std::move(Args), Pid, &Actions);
  posix_spawn_file_actions_destroy(&Actions);
  if (Spawned != 0) {
    return M;
  }
  int Status = 0;
  struct rusage Usage {};
  if (wait4(Pid, &Status, 0, &Usage) != Pid) {
    return M;
  }
  M.Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  M.PeakKiB = Usage.ru_maxrss;
  return M;
}

bool HaveCommand(const std::string &Name) {
  return std::system(("command -v " + Name + " >/dev/null 2>&1").c_str()) == 0;
}

// The highest-numbered CPU this process may run on: a --cpu other than
// the one a test usually starts on.
int LastAllowedCpu() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) != 0) {
    return 0;
  }
  for (int N = CPU_SETSIZE - 1; N >= 0; --N) {
    if (CPU_ISSET(N, &Set)) {
      return N;
    }
  }
  return 0;
}

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kTool.empty()) {
      GTEST_SKIP() << "the tarvik tool is not part of this build";
    }
  }
  Scratch S;
};

TEST_F(ToolTest, BadInputIsReportedOnStandardErrorWithStatus2AndNoOutput) {
  const std::string Malformed =
      S.Write("bad.txt", "CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69\nCPUID 00000001: 000406E3-0010\n");
  static constexpr char kPngStart[] = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
  const std::string Garbage = S.Write("garbage.bin", std::string(kPngStart, sizeof kPngStart - 1));
  const std::string Empty = S.Write("empty.txt", "");
  // Files that hold no answer of leaf 0, or a query line that does not parse.
  const std::string HeaderOnly = S.Write("header.txt", "CPU 0:\n");
  const std::string NoRegisters =
      S.Write("report.txt", "UEFI TARVIK Version 0.5\r\nCPUID_SIGNATURE (Leaf 00000000)\r\n");
  const std::string NoLeaf0 = S.Write("noleaf0.txt", "CPUID 00000001: 000406E3-00100800-7FFAFBBF-BFEBFBFF\n");
  const std::string StrayByte = S.Write("nul.txt",
                                        std::string("CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69\r"
                                                    "\0CPUID 00000001: 000406E3-00100800-7FFAFBBF-BFEBFBFF\r",
                                                    105));
  const struct {
    std::string Args;
    std::string Message;
  } Cases[] = {
      {"'" + HeaderOnly + "'", "tarvik: " + HeaderOnly + ":1: a processor header with no CPUID query after it"},
      {"'" + NoRegisters + "'", "tarvik: " + NoRegisters + ":2: CPUID_SIGNATURE without its register line"},
      {"'" + NoLeaf0 + "'", "tarvik: " + NoLeaf0 + ":1: no \"CPUID 00000000: ...\" line for the processor"},
      {"'" + StrayByte + "'", "tarvik: " + StrayByte + ":2: stray \"\\x00\" before CPUID"},
      {"'" + Malformed + "'", "tarvik: " + Malformed + ":2: EBX must be 8 hex digits: \"0010\""},
      {"'" + Garbage + "'", "tarvik: " + Garbage + ": not a CPUID dump in any known format"},
      {"'" + Empty + "'", "tarvik: " + Empty + ": not a CPUID dump in any known format"},
      {"- < '" + Malformed + "'", "tarvik: <stdin>:2: EBX must be 8 hex digits"},
      {"/nonexistent/dump.txt", "tarvik: /nonexistent/dump.txt: cannot open: No such file or directory"},
      {"/", "tarvik: /: cannot read"},
      {"--bogus", "tarvik: unknown option --bogus"},
      {"--raw --json '" + kSkylake + "'", "tarvik: --raw and --json are two forms of output"},
      {"--diff", "tarvik: --diff needs one FILE (compared with this processor) or two"},
      {"--diff a b c", "tarvik: --diff needs one FILE (compared with this processor) or two"},
      {"--diff - -", "tarvik: --diff: standard input can be only one of the two"},
      {"--diff --check '" + kSkylake + "' '" + kSkylake + "'", "tarvik: --check checks a report; --diff does not go"},
      {"--raw -m '" + kSkylake + "'", "tarvik: --raw lists CPUID queries, which hold no machine state; -m does not"},
      {"--raw --all --machine '" + kSkylake + "'", "tarvik: --raw lists CPUID queries"},
      {"--diff '" + kSkylake + "' '" + Malformed + "'", "tarvik: " + Malformed + ":2: EBX must be 8 hex digits"},
      {"--diff --cpu 0 '" + kSkylake + "' '" + kSkylake + "'", "tarvik: --cpu is for the processor tarvik runs on"},
      {"--cpu 0 '" + kSkylake + "'", "tarvik: --cpu is for the processor tarvik runs on, not for a FILE"},
      {"--cpu", "tarvik: --cpu needs a CPU number"},
      {"--cpu x1", "tarvik: --cpu x1: not a CPU number"},
      {"--cpu 99999", "tarvik: --cpu 99999: no such logical CPU for this process"},
      {"-p 99999", "tarvik: --cpu 99999: no such logical CPU for this process"},
      {"-c 3", "tarvik: -c is --check; choose a CPU with --cpu N (-p N)\n"},
      {"-a -c 0 -l", "tarvik: -c is --check; choose a CPU with --cpu N (-p N)\n"},
  };
  for (const auto &C : Cases) {
    const Result R = Tool(S, C.Args);
    EXPECT_EQ(R.Status, 2) << C.Args;
    EXPECT_EQ(R.Out, "") << C.Args;
    EXPECT_EQ(R.Err.rfind(C.Message, 0), 0u) << C.Args << "\n got: " << R.Err << "want: " << C.Message;
    EXPECT_EQ(R.Err.back(), '\n') << C.Args;
  }
}

// A hostile file is refused with a message naming the fault, in little
// time and in memory within a small multiple of the file's size (the
// tool's peak resident size, from wait4).
TEST_F(ToolTest, HostileFilesAreRefusedWithinBoundedMemory) {
  constexpr size_t kBytes = 16u * 1024u * 1024u;
  // Written in pieces: the peak of a spawned child starts from its
  // parent's, so the test keeps no file-sized buffer itself.
  const struct {
    const char *Start;
    const char *Fill;  // repeated to the file's size
    const char *Message;
  } Cases[] = {
      {"", "\n", "not a CPUID dump in any known format"},
      {"", "\r", "not a CPUID dump in any known format"},
      {"CPU 0:\n", "\n", ":1: a processor header with no CPUID query after it"},
      // Millions of JSON values that the reader does not look at, and more
      // blocks than a report has: an even start, so the fill ends at a ','.
      {"{\"blocks\":[], \"text\":[", "0,", ":1: the JSON document ends early"},
      {"{\"blocks\":[", "{},", ":1: a JSON array of more than 1024 items"},
      // One string, or one member name, as long as the file: read, not kept.
      {"{\"blocks\":[], \"text\":\"", "x", ":1: a string without its closing quote"},
      {"{\"", "x", ":1: a string without its closing quote"},
  };
  for (const auto &C : Cases) {
    const std::string Path = S.Path("hostile.txt");
    WriteFilled(Path, C.Start, C.Fill, kBytes);
    const std::string Out = S.Path("out"), Err = S.Path("err");
    const Measured M = RunMeasured({Path}, Out, Err);
    EXPECT_EQ(M.Status, 2) << C.Message;
    EXPECT_EQ(ReadFile(Out), "");
    const std::string Message = ReadFile(Err);
    EXPECT_EQ(Message.rfind("tarvik: " + Path, 0), 0u) << Message;
    EXPECT_NE(Message.find(C.Message), std::string::npos) << Message;
    // AddressSanitizer's shadow memory and quarantine count in the resident
    // size of a sanitized tool, whatever the readers keep; the bound is
    // checked on the plain build.
    if (!kSanitized) {
      EXPECT_LT(M.PeakKiB, long(3 * kBytes / 1024)) << C.Message << ": peak resident size " << M.PeakKiB << " KiB";
    }
  }
}

// --all over the largest dump a file may be: hundreds of thousands of
// processors that answer alike (max leaf 0x20, a line each), and a list of
// queries per processor that comes to some hundred times the file. Each
// processor's lines are written out as they are made and its answers kept
// packed, so the peak stays far below what the output or the processors'
// tables would take.
TEST_F(ToolTest, AllOverALargeDumpStaysWithinBoundedMemory) {
  if (kSanitized) {
    GTEST_SKIP() << "the peak of a sanitized tool is the sanitizer's";
  }
  constexpr long kBoundKiB = 100 * 1024;
  const std::string Line = "CPUID 00000000: 00000020-756E6547-6C65746E-49656E69\n";
  const std::string Large = S.Path("large.txt"), Small = S.Path("small.txt");
  WriteFilled(Large, "", Line, 16u * 1024u * 1024u / Line.size() * Line.size());
  WriteFilled(Small, "", Line, 1024u * 1024u / Line.size() * Line.size());
  const struct {
    std::vector<std::string> Args;
    const char *Starts;  // what the output starts with
  } Cases[] = {
      {{"--all", "-l", Large}, "UEFI TARVIK Version "},
      {{"--all", "-l", "--json", Large}, "{\"file\":"},
      // Some 200 MB of query lists.
      {{"--all", "-l", "--raw", Small}, "CPU 0:\n"},
  };
  for (const auto &C : Cases) {
    const std::string Out = S.Path("out"), Err = S.Path("err");
    const Measured M = RunMeasured(C.Args, Out, Err);
    EXPECT_EQ(M.Status, 0) << C.Args[2] << ": " << ReadFile(Err);
    EXPECT_LT(M.PeakKiB, kBoundKiB) << C.Args[2] << ": peak resident size " << M.PeakKiB << " KiB";
    std::ifstream Written(Out, std::ios::binary);
    std::string Start(std::strlen(C.Starts), '\0');
    Written.read(Start.data(), std::streamsize(Start.size()));
    EXPECT_EQ(Start, C.Starts);
  }
  // Memory that runs out ends the run with a message and status 2, not an
  // abort.
  const Result Starved = Shell(S, "ulimit -v 40000; '" + kTool + "' --all -l '" + Large + "'");
  EXPECT_EQ(Starved.Status, 2);
  EXPECT_EQ(Starved.Err, "tarvik: out of memory\n");
  std::filesystem::remove(Large);
}

// What a run hands to standard output, piece by piece.
class RecordingSink : public ToolSink {
 public:
  std::vector<std::string> Pieces;
  bool Out(const std::string &Text) override {
    Pieces.push_back(Text);
    return true;
  }
  void Err(const std::string &) override {}
};

// --all's output leaves as it is made, in pieces of some KB, not as one
// text held whole to the end: the same bytes as without a sink.
TEST(ToolStreamTest, AllWritesEachPartAsItIsMade) {
  Scratch S;
  std::string Dump;
  for (unsigned I = 0; I < 1000; ++I) {
    char Lines[128];
    std::snprintf(Lines,
                  sizeof Lines,
                  "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n"
                  "CPUID 00000001: %08X-00100800-7FFAFBBF-BFEBFBFF\n",
                  0x000406E3 + I);
    Dump += Lines;
  }
  const std::string Path = S.Write("many.txt", Dump);
  for (const char *Form : {"--crlf", "--json", "--raw"}) {
    const ToolRun Whole = RunTool({"--all", Form, Path}, "test");
    ASSERT_EQ(Whole.Status, kExitOk) << Whole.Err;
    RecordingSink Sink;
    const ToolRun Streamed = RunTool({"--all", Form, Path}, "test", &Sink);
    EXPECT_EQ(Streamed.Out, "");
    std::string Joined;
    size_t Largest = 0;
    for (const std::string &Piece : Sink.Pieces) {
      Joined += Piece;
      Largest = std::max(Largest, Piece.size());
    }
    EXPECT_EQ(Joined, Whole.Out) << Form;
    EXPECT_GT(Whole.Out.size(), 200u * 1024u) << Form;
    EXPECT_LT(Largest, 100u * 1024u) << Form;
  }
}

// The tool with its standard output on a pipe whose reader is gone (as
// head -1 leaves it), with SIGPIPE at its default as a shell gives it;
// its standard error into ErrPath. The raw wait status.
int RunIntoClosedPipe(std::vector<std::string> Args, const std::string &ErrPath) {
  int Pipe[2];
  if (pipe(Pipe) != 0) {
    return -1;
  }
  close(Pipe[0]);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
  posix_spawn_file_actions_addclose(&Actions, Pipe[1]);
  posix_spawn_file_actions_addopen(&Actions, 2, ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t Attributes;
  posix_spawnattr_init(&Attributes);
  sigset_t Default;
  sigemptyset(&Default);
  sigaddset(&Default, SIGPIPE);
  posix_spawnattr_setsigdefault(&Attributes, &Default);
  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t Pid = 0;
  const int Spawned = SpawnTool(std::move(Args), Pid, &Actions, &Attributes);
  posix_spawn_file_actions_destroy(&Actions);
  posix_spawnattr_destroy(&Attributes);
  close(Pipe[1]);
  int Status = -1;
  if (Spawned != 0 || waitpid(Pid, &Status, 0) != Pid) {
    return -1;
  }
  return Status;
}

// Output that cannot be written: a full disk says so on standard error, a
// closed pipe (the reader's choice, as head -1 makes it) says nothing, and
// both end with the exit table's status: 1 for a report, 2 with --diff and
// --check, whose 1 says "they differ" and "a finding". Never the end by
// SIGPIPE.
TEST_F(ToolTest, OutputThatCannotBeWrittenEndsWithTheTablesStatus) {
  const std::string kRaptor = Dump("GenuineIntel00B0671_RaptorLake_01_CPUID.txt");
  struct Case {
    std::vector<std::string> Args;
    int Status;
  };
  const std::vector<Case> Cases = {
      {{kSkylake}, 1},
      {{}, 1},  // the processor tarvik runs on
      {{"--json", kSkylake}, 1},
      {{"--raw", kSkylake}, 1},
      {{"--all", kRaptor}, 1},
      {{"--all", "--json", kRaptor}, 1},
      {{kSkylake, kKatmai}, 1},
      {{"-m", kSkylake}, 1},
      {{"--check", kSkylake}, 2},
      {{"--check", "--all", kRaptor}, 2},
      {{"--diff", kSkylake, kKatmai}, 2},
      {{"--diff", "--json", kSkylake, kSkylake}, 2},
  };
  const bool HaveFull = access("/dev/full", W_OK) == 0;
  for (const Case &C : Cases) {
    std::string Line;
    for (const std::string &A : C.Args) {
      Line += " '" + A + "'";
    }
    if (HaveFull) {
      const Result Full = Shell(S, "{ '" + kTool + "'" + Line + " >/dev/full; }");
      EXPECT_EQ(Full.Status, C.Status) << Line;
      EXPECT_EQ(Full.Err, "tarvik: cannot write the report to standard output\n") << Line;
    }
    const int Closed = RunIntoClosedPipe(C.Args, S.Path("err"));
    EXPECT_FALSE(WIFSIGNALED(Closed)) << Line << ": ended by signal " << WTERMSIG(Closed);
    EXPECT_TRUE(WIFEXITED(Closed) && WEXITSTATUS(Closed) == C.Status)
        << Line << ": status " << (WIFEXITED(Closed) ? WEXITSTATUS(Closed) : -1);
    EXPECT_EQ(ReadFile(S.Path("err")), "") << Line;
  }
}

TEST_F(ToolTest, HelpAndVersion) {
  const Result Help = Tool(S, "--help");
  EXPECT_EQ(Help.Status, 0);
  EXPECT_EQ(Help.Out, ToolUsage());
  for (const char *Word : {"--raw",
                           "--json",
                           "--diff",
                           "--crlf",
                           "--cpu N",
                           "--all-leaves, -l",
                           "cpuid -r",
                           "byte-order mark",
                           "Exit status"}) {
    EXPECT_NE(Help.Out.find(Word), std::string::npos) << Word;
  }
  // The images' letters mean on the tool what they mean on tarvik.efi.
  for (const char *Other : {"-h", "-?"}) {
    EXPECT_EQ(Tool(S, std::string("'") + Other + "'").Out, Help.Out) << Other;
  }
  EXPECT_NE(Help.Out.find("--check, -c "), std::string::npos);
  EXPECT_NE(Help.Out.find("--cpu N, -p N "), std::string::npos);
  const Result Letters = Tool(S, "-a -c -l -m '" + kSkylake + "'");
  EXPECT_EQ(Letters.Err, "");
  EXPECT_EQ(Letters.Out, Tool(S, "--all --check --all-leaves --machine '" + kSkylake + "'").Out);
  EXPECT_NE(Letters.Out.find("\nLogical processors: "), std::string::npos);
  EXPECT_NE(Letters.Out.find("\nCheck"), std::string::npos);
  // A file named like a CPU number is still a file.
  const std::string Three = S.Write("3", Tool(S, "'" + kSkylake + "'").Out);
  EXPECT_EQ(Shell(S, "cd \"$(dirname '" + Three + "')\" && '" + kTool + "' -c 3").Err, "");
  const Result Version = Tool(S, "--version");
  EXPECT_EQ(Version.Status, 0);
  // The field table's version is its header's "# Generator:" line.
  std::ifstream Table(TARVIK_SOURCE_DIR "/third_party/x86-cpuid-db/cpuid-fields.csv");
  std::string Line, TableVersion;
  while (TableVersion.empty() && std::getline(Table, Line)) {
    if (Line.rfind("# Generator: ", 0) == 0) {
      TableVersion = Line.substr(13);
    }
  }
  ASSERT_FALSE(TableVersion.empty());
  EXPECT_EQ(Version.Out, "tarvik " TARVIK_VERSION "\nCPUID field table: " + TableVersion + "\n");
  EXPECT_EQ(Version.Err, "");
}

TEST_F(ToolTest, DumpFileStandardInputAndLineEnds) {
  const Result File = Tool(S, "'" + kSkylake + "'");
  ASSERT_EQ(File.Status, 0) << File.Err;
  EXPECT_EQ(File.Err, "");
  EXPECT_EQ(File.Out.rfind("UEFI TARVIK Version ", 0), 0u);
  EXPECT_EQ(File.Out.find('\r'), std::string::npos);
  EXPECT_NE(File.Out.find("\nBrand String = Intel(R) Core(TM) i7-6500U CPU @ 2.50GHz\n"), std::string::npos);

  const Result Stdin = Tool(S, "- < '" + kSkylake + "'");
  EXPECT_EQ(Stdin.Status, 0);
  EXPECT_EQ(Stdin.Out, File.Out);

  const Result CrLf = Tool(S, "--crlf '" + kSkylake + "'");
  EXPECT_EQ(CrLf.Status, 0);
  std::string Expected;
  for (char C : File.Out) {
    Expected += C == '\n' ? std::string("\r\n") : std::string(1, C);
  }
  EXPECT_EQ(CrLf.Out, Expected);
}

// The tool's console writes UTF-8 as it goes; its text is the test bed's
// capture converted, with exactly the CRs that stand before an LF dropped
// when LF line ends are asked for, also where a call ends between the two.
TEST(ToolConsoleTest, WritesTheCapturedTextAsUtf8WithTheLineEndsAsked) {
  const struct {
    std::vector<std::u16string> Calls;
    std::string CrLf;
    std::string Lf;
  } Cases[] = {
      {{u"a\r\n", u"b\r\n"}, "a\r\nb\r\n", "a\nb\n"},
      {{u"split\r", u"\nnext\r\n"}, "split\r\nnext\r\n", "split\nnext\n"},
      {{u"\r\r\n", u"lone\r", u"x\n", u"\n"}, "\r\r\nlone\rx\n\n", "\r\nlone\rx\n\n"},
      {{u"\u00A9\u00FF \u20AC\r\n"}, "\xC2\xA9\xC3\xBF \xE2\x82\xAC\r\n", "\xC2\xA9\xC3\xBF \xE2\x82\xAC\n"},
  };
  const auto Send = [](auto &Console, const std::vector<std::u16string> &Calls) {
    for (std::u16string Call : Calls) {
      Console.SystemTable()->ConOut->OutputString(Console.SystemTable()->ConOut, Call.data());
    }
  };
  for (const auto &C : Cases) {
    for (const bool KeepCrLf : {true, false}) {
      std::string Text;
      ConsoleFirmware Console(Text, KeepCrLf);
      Send(Console, C.Calls);
      EXPECT_EQ(Text, KeepCrLf ? C.CrLf : C.Lf) << C.CrLf;
    }
    TestFirmware Capture;
    Send(Capture, C.Calls);
    EXPECT_EQ(Capture.Text(), C.CrLf);
  }
}

// The tool's console takes a line of 8-bit text as it stands: the text is
// what Print makes of the line on the same console, for plain ASCII, bytes
// past it, a CR or an LF inside the line, after a line that ended on a CR,
// and at and past Print's cap.
TEST(ToolConsoleTest, PrintLineWritesWhatPrintWrites) {
  std::vector<std::string> Lines = {"  Eax   Label: 3",
                                    "",
                                    "caf\xE9 \xFF",
                                    "a\rb",
                                    "a\r",
                                    "\nafter",
                                    "x\r\ny",
                                    std::string(317, 'l'),
                                    std::string(318, 'l'),
                                    std::string(319, 'l'),
                                    std::string(400, 'l')};
  // A line is looked at eight bytes at a time: each kind of byte stands in
  // its first word, in a later one and in the bytes after the last.
  for (const char Byte : {'\r', '\n', '\x80', '\xE9', '\x7F', '\x01'}) {
    for (const size_t At : {size_t(0), size_t(7), size_t(8), size_t(13), size_t(22)}) {
      std::string Line = "ABCDEFGHIJKLMNOPQRSTUVW";
      Line[At] = Byte;
      Lines.push_back(Line);
    }
  }
  for (const std::string &Line : Lines) {
    for (const bool KeepCrLf : {true, false}) {
      std::string Made[2];
      for (int Way = 0; Way < 2; ++Way) {
        ConsoleFirmware Console(Made[Way], KeepCrLf);
        KeepFirmwareContext(Console.ImageHandle(), Console.SystemTable());
        Print(u"before\r");
        for (const CHAR8 *Text : {Line.c_str(), "next"}) {
          if (Way == 0) {
            PrintLine(Text);
          } else {
            Print(u"%a\n", Text);
          }
        }
      }
      EXPECT_EQ(Made[0], Made[1]) << Line << (KeepCrLf ? " (CR LF)" : "");
    }
  }
}

// The tool's console keeps no record of its pools: --all on a dump of a
// thousand processors of a thousand kinds renders a million reports, and
// a record of each of their pools took gigabytes. It hands them out and
// takes them back; the test bed's firmware keeps the record.
TEST(ToolConsoleTest, HandsOutPoolsAndKeepsNoRecord) {
  const auto Cycle = [](EFI_BOOT_SERVICES *Services) {
    for (int I = 0; I < 3; ++I) {
      VOID *Pool = nullptr;
      EXPECT_EQ(Services->AllocatePool(EfiBootServicesData, 642, &Pool), EFI_SUCCESS);
      EXPECT_NE(Pool, nullptr);
      EXPECT_EQ(Services->FreePool(Pool), EFI_SUCCESS);
    }
  };
  {
    std::string Text;
    ConsoleFirmware Tool(Text, false);
    Cycle(Tool.SystemTable()->BootServices);
  }
  TestFirmware Capture;
  Cycle(Capture.SystemTable()->BootServices);
  EXPECT_EQ(Capture.PoolRequests().size(), 3u);
  EXPECT_EQ(Capture.OutstandingPools(), 0u);
}

// Several files in one run: each report after a line naming its file, a
// bad file named on standard error and skipped, and status 2 for it.
TEST_F(ToolTest, SeveralFilesOneAfterTheOther) {
  const std::string Bad = S.Write("bad.txt", "CPU 0:\n");
  const Result Each[] = {Tool(S, "'" + kSkylake + "'"), Tool(S, "'" + kKatmai + "'")};
  const Result All = Tool(S, "'" + kSkylake + "' '" + Bad + "' '" + kKatmai + "'");
  EXPECT_EQ(All.Status, 2);
  EXPECT_EQ(All.Out, "==> " + kSkylake + " <==\n" + Each[0].Out + "==> " + kKatmai + " <==\n" + Each[1].Out);
  EXPECT_EQ(All.Err,
            "tarvik: " + Bad + ":1: a processor header with no CPUID query after it: leaf 0's answer is missing\n");
  EXPECT_EQ(Tool(S, "'" + kSkylake + "' '" + kKatmai + "'").Status, 0);
  // Each file's report is written as soon as it is ready: the message
  // about the bad file stands between the two reports.
  const Result Merged = Shell(S, "('" + kTool + "' '" + kSkylake + "' '" + Bad + "' '" + kKatmai + "' 2>&1)");
  EXPECT_EQ(Merged.Out,
            "==> " + kSkylake + " <==\n" + Each[0].Out + All.Err + "==> " + kKatmai + " <==\n" + Each[1].Out);

  // JSON Lines: one document per line, each with its file, each read back
  // by tarvik to the file's report.
  const Result Json = Tool(S, "--json '" + kSkylake + "' '" + Bad + "' '" + kKatmai + "'");
  EXPECT_EQ(Json.Status, 2);
  ASSERT_EQ(std::count(Json.Out.begin(), Json.Out.end(), '\n'), 2) << Json.Out;
  const std::string Lines = S.Write("all.jsonl", Json.Out);
  const std::string First = S.Write("first.json", Json.Out.substr(0, Json.Out.find('\n') + 1));
  const std::string Second = S.Write("second.json", Json.Out.substr(Json.Out.find('\n') + 1));
  EXPECT_EQ(Tool(S, "'" + First + "'").Out, Each[0].Out);
  EXPECT_EQ(Tool(S, "'" + Second + "'").Out, Each[1].Out);
  EXPECT_EQ(Tool(S, "- < '" + Lines + "'").Out, Each[0].Out);
  if (HaveCommand("python3")) {
    const Result Parsed = Shell(
        S, "python3 -c 'import json,sys\nfor l in open(sys.argv[1]): print(json.loads(l)[\"file\"])' '" + Lines + "'");
    EXPECT_EQ(Parsed.Out, kSkylake + "\n" + kKatmai + "\n") << Parsed.Err;
  }
  if (HaveCommand("jq")) {
    // The query a user runs over many files: one field's value in each.
    const Result Query = Shell(S,
                               "jq -r '.blocks[] | select(.header == \"CPUID_VERSION_INFO\") | .fields[] | "
                               "select(.label == \"SSE4_2\") | .value' '" +
                                   Lines + "'");
    EXPECT_EQ(Query.Status, 0) << Query.Err;
    EXPECT_EQ(Query.Out, "1\n0\n");
  }
}

// A revision not read is no revision: through JSON Lines it stays "not
// readable", and the check over every processor finds no revision that
// differs from the one read.
TEST_F(ToolTest, ARevisionNotReadStaysSoThroughJsonLinesAndTheCheck) {
  const Result Plain = Tool(S, "'" + kSkylake + "'");
  ASSERT_EQ(Plain.Status, 0);
  const std::string Unreachable = "  MSRs: not readable (needs root and the msr module)\n";
  const std::string Read =
      S.Write("read.txt", Plain.Out + "Machine state\n  Microcode revision: 000000F0\n" + Unreachable);
  const std::string Refused =
      S.Write("refused.txt", Plain.Out + "Machine state\n  Microcode revision: not readable\n" + Unreachable);
  const Result Lines = Tool(S, "--json -m '" + Read + "' '" + Refused + "'");
  ASSERT_EQ(Lines.Status, 0) << Lines.Err;
  const std::string Jsonl = S.Write("both.jsonl", Lines.Out);
  const Result Check = Tool(S, "--check -m --all '" + Jsonl + "'");
  EXPECT_EQ(Check.Status, 0) << Check.Out << Check.Err;
  EXPECT_NE(
      Check.Out.find("Kind 2: 1 logical processor: 1\n  APIC IDs: not reported\n  Microcode revision: not readable\n"),
      std::string::npos)
      << Check.Out;
  EXPECT_EQ(Check.Out.find("revision differs"), std::string::npos) << Check.Out;
  const std::string Second = S.Write("second.json", Lines.Out.substr(Lines.Out.find('\n') + 1));
  EXPECT_EQ(Tool(S, "-m '" + Second + "'").Out, ReadFile(Refused));
}

// Every control byte a file name may hold (all of 0x01 to 0x1F and 0x7F;
// a name holds no NUL) is escaped in the document's "file" as \u00XX, so
// that the document stays one line of JSON, and reads back to the name.
TEST_F(ToolTest, ControlBytesOfAFileNameAreEscapedInJson) {
  std::string Name = "n";
  std::string Escaped = "n";
  for (int C = 1; C <= 0x7F; C = C == 0x1F ? 0x7F : C + 1) {
    char Hex[8];
    std::snprintf(Hex, sizeof Hex, "\\u%04X", C);
    Name += static_cast<char>(C);
    Escaped += Hex;
  }
  const std::string Path = S.Write(Name, ReadFile(kSkylake));
  const ToolRun Run = RunTool({"--json", Path}, "test");
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const std::string Json = Run.Out;
  const std::string Prefix = S.Path("");
  const std::string Want = "{\"file\":\"" + Prefix + Escaped + "\",";
  EXPECT_EQ(Json.substr(0, Want.size()), Want);
  ASSERT_EQ(Json.back(), '\n');
  for (size_t I = 0; I + 1 < Json.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Json[I]);
    ASSERT_TRUE(C >= 0x20 && C != 0x7F) << "a raw byte " << unsigned(C) << " at " << I;
  }
  std::vector<DumpProcessor> Cpus;
  std::string Error;
  ASSERT_TRUE(ParseDumpProcessors(Json, "doc.json", Cpus, Error)) << Error;
  ASSERT_EQ(Cpus.size(), 1u);
  EXPECT_EQ(Cpus[0].Label, Path);
  // The writer itself, for the NUL that no file name holds.
  std::string Nul;
  AppendJsonString(Nul, std::string_view("\0", 1));
  EXPECT_EQ(Nul, "\"\\u0000\"");
}

// Every real dump's JSON, with and without the section and the further
// leaves, is JSON to Python's json module and to jq: one document a line.
TEST_F(ToolTest, JsonOfEveryDumpParsesWithPythonAndJq) {
  const std::string Dumps = "'" + std::string(TARVIK_DUMPS_DIR) + "'/*_CPUID.txt";
  const std::string Count = Shell(S, "ls " + Dumps + " | wc -l").Out;
  for (const char *Options : {"--json", "--json --all", "--json --all-leaves"}) {
    const Result Json = Shell(S, "'" + kTool + "' " + Options + " " + Dumps);
    ASSERT_EQ(Json.Status, 0) << Options << ": " << Json.Err;
    const std::string File = S.Write("all.jsonl", Json.Out);
    if (HaveCommand("python3")) {
      const Result Parsed = Shell(S,
                                  "python3 -c 'import json,sys\nprint(sum(1 for l in open(sys.argv[1]) if "
                                  "json.loads(l)[\"blocks\"]))' '" +
                                      File + "'");
      EXPECT_EQ(Parsed.Out, Count) << Options << ": " << Parsed.Err;
    }
    if (HaveCommand("jq")) {
      const Result Parsed = Shell(S, "jq -r .file '" + File + "' | wc -l");
      EXPECT_EQ(Parsed.Out, Count) << Options << ": " << Parsed.Err;
    }
  }
}

// --all --json: the logical processors section as data after the blocks;
// read back, the document renders the first processor's report.
TEST_F(ToolTest, AllProcessorsAsJson) {
  const std::string Raptor = Dump("GenuineIntel00B0671_RaptorLake_01_CPUID.txt");
  const Result Json = Tool(S, "--all --json '" + Raptor + "'");
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  EXPECT_EQ(std::count(Json.Out.begin(), Json.Out.end(), '\n'), 1);
  const std::string File = S.Write("all.json", Json.Out);
  EXPECT_EQ(Tool(S, "'" + File + "'").Out, Tool(S, "'" + Raptor + "'").Out);
  if (HaveCommand("jq")) {
    const Result Query =
        Shell(S, "jq -r '.sections[] | select(.title | startswith(\"Kind\")) | .title' '" + File + "'");
    EXPECT_EQ(Query.Out, "Kind 1: 16 logical processors: 0-15\nKind 2: 16 logical processors: 16-31\n") << Query.Err;
  }
}

TEST_F(ToolTest, DiffStatusesAndOutput) {
  const Result Same = Tool(S, "--diff '" + kKatmai + "' - < '" + kKatmai + "'");
  EXPECT_EQ(Same.Status, 0);
  EXPECT_EQ(Same.Out, "");
  // A report saved from a dump is the same processor as the dump.
  const std::string Saved = S.Write("saved.txt", Tool(S, "'" + kKatmai + "'").Out);
  EXPECT_EQ(Tool(S, "--diff '" + Saved + "' '" + kKatmai + "'").Status, 0);

  const std::string Tanner = Dump("GenuineIntel0000673_P3_Tanner_CPUID.txt");
  const Result Differ = Tool(S, "--diff '" + kKatmai + "' '" + Tanner + "'");
  EXPECT_EQ(Differ.Status, 1);
  EXPECT_EQ(Differ.Err, "");
  EXPECT_NE(Differ.Out.find("CPUID_SERIAL_NUMBER (Leaf 00000003)\n  ECX: 8EF18AEE -> 063F02B2\n"), std::string::npos)
      << Differ.Out;
  const Result Json = Tool(S, "--diff --json '" + kKatmai + "' '" + Tanner + "'");
  EXPECT_EQ(Json.Status, 1);
  EXPECT_EQ(Json.Out.rfind("{\"a\":\"" + kKatmai + "\",\"b\":\"" + Tanner + "\",\"identical\":false,", 0), 0u);
  if (HaveCommand("jq")) {
    const std::string File = S.Write("diff.json", Json.Out);
    const Result Query = Shell(S, "jq -r '.blocks[].changes[] | select(.label == \"ECX\") | .b' '" + File + "'");
    EXPECT_EQ(Query.Out, "063F02B2\n") << Query.Err;
  }
}

// --diff of two dumps prints what it has always printed: each case's
// output as the tool wrote it before the diff moved into the application
// (tests/golden/diff/), with the files named as given.
TEST_F(ToolTest, DiffOfDumpsIsAsItWas) {
  const struct {
    const char *Options;
    const char *A;
    const char *B;
    const char *Golden;
  } Cases[] = {
      {"", "GenuineIntel0000673_P3_Katmai", "GenuineIntel0000673_P3_Tanner", "Katmai-Tanner.txt"},
      {"--json", "GenuineIntel0000673_P3_Katmai", "GenuineIntel0000673_P3_Tanner", "Katmai-Tanner.json.txt"},
      {"", "GenuineIntel00406E3_Skylake", "GenuineIntel0050654_SkylakeXeon", "Skylake-SkylakeXeon.txt"},
      {"", "GenuineIntel00006F2_Conroe", "GenuineIntel0000543_P55C", "Conroe-P55C.txt"},
      {"-l", "AuthenticAMD0870F10_K17_Matisse", "GenuineIntel00606C1_ICX_01v", "Matisse-ICX.all-leaves.txt"},
      {"--json -l",
       "AuthenticAMD0870F10_K17_Matisse",
       "GenuineIntel00B0671_RaptorLake_01",
       "Matisse-RaptorLake.all-leaves.json.txt"},
      {"", "GenuineIntel00B0671_RaptorLake_01", "GenuineIntel00606C1_ICX_01v", "RaptorLake-ICX.txt"},
      {"", "CentaurHauls0000673_C5B_Samuel2", "Virtual_CPU_0000F4A_Snap835", "Samuel2-Snap835.txt"},
  };
  for (const auto &C : Cases) {
    const Result R = Shell(S,
                           std::string("cd '") + TARVIK_DUMPS_DIR + "' && '" + kTool + "' --diff " + C.Options + " " +
                               C.A + "_CPUID.txt " + C.B + "_CPUID.txt");
    EXPECT_EQ(R.Status, 1) << C.Golden << R.Err;
    EXPECT_EQ(R.Out, ReadFile(std::string(TARVIK_GOLDEN_DIR) + "/diff/" + C.Golden)) << C.Golden;
  }
}

// -m and --all compare what both sides hold: the machine state a tarvik
// report saved, and which processors each kind holds.
TEST_F(ToolTest, DiffComparesTheMachineStateAndTheProcessors) {
  // A saved report with -m's section, as a machine without the msr module
  // writes it, before and after a microcode update.
  const std::string Report = Tool(S, "'" + kSkylake + "'").Out;
  auto Saved = [&](const std::string &Name, const std::string &Revision) {
    return S.Write(Name,
                   Report + "Machine state\n  Microcode revision: " + Revision +
                       "\n  MSRs: not readable (permission denied: run as root)\n");
  };
  const std::string A = Saved("a.txt", "000000F0"), B = Saved("b.txt", "000000F1");
  EXPECT_EQ(Tool(S, "--diff '" + A + "' '" + B + "'").Status, 0) << "without -m the leaves alone";
  const Result Machine = Tool(S, "--diff -m '" + A + "' '" + B + "'");
  EXPECT_EQ(Machine.Status, 1) << Machine.Err;
  EXPECT_EQ(Machine.Out, "Machine state\n  Microcode revision: 000000F0 -> 000000F1\n");
  const Result Json = Tool(S, "--diff -m --json '" + A + "' '" + B + "'");
  EXPECT_NE(Json.Out.find(",\"blocks\":[],\"sections\":[{\"section\":\"Machine state\",\"changes\":[{\"label\":"
                          "\"Microcode revision\",\"a\":\"000000F0\",\"b\":\"000000F1\"}]}]}\n"),
            std::string::npos)
      << Json.Out;
  // A report saved without -m has no machine state to compare with.
  const std::string Plain = S.Write("plain.txt", Tool(S, "'" + kSkylake + "'").Out);
  const Result Older = Tool(S, "--diff -m '" + Plain + "' '" + B + "'");
  EXPECT_EQ(Older.Out, "Not compared: Machine state (only in " + B + ")\n");
  EXPECT_EQ(Older.Status, 0);

  // Processor 3 of a hybrid part answers as processor 20, of the other
  // core type: it moves from kind 1 to kind 2.
  const std::string Raw = Tool(S, "--raw --all '" + Dump("GenuineIntel00B0671_RaptorLake_01_CPUID.txt") + "'").Out;
  const size_t Three = Raw.find("CPU 3:\n"), Four = Raw.find("CPU 4:\n");
  const size_t Twenty = Raw.find("CPU 20:\n"), TwentyOne = Raw.find("CPU 21:\n");
  const std::string Moved =
      Raw.substr(0, Three) + "CPU 3:\n" + Raw.substr(Twenty + 8, TwentyOne - Twenty - 8) + Raw.substr(Four);
  const std::string Before = S.Write("before.txt", Raw), After = S.Write("after.txt", Moved);
  EXPECT_EQ(Tool(S, "--diff '" + Before + "' '" + After + "'").Status, 0) << "the running processor is the same";
  const Result Kinds = Tool(S, "--diff --all '" + Before + "' '" + After + "'");
  EXPECT_EQ(Kinds.Status, 1) << Kinds.Err;
  EXPECT_EQ(Kinds.Out,
            "Logical processors\n"
            "  Kind 1: 16 logical processors: 0-15 -> 15 logical processors: 0-2, 4-15\n"
            "  Kind 2: 16 logical processors: 16-31 -> 17 logical processors: 3, 16-31\n");
}

TEST_F(ToolTest, DiffWithTheRunningProcessor) {
  const std::string Cpu = std::to_string(LastAllowedCpu());
  const std::string Saved = S.Write("live.txt", Tool(S, "--cpu " + Cpu).Out);
  const Result Same = Tool(S, "--diff --cpu " + Cpu + " '" + Saved + "'");
  EXPECT_EQ(Same.Status, 0) << Same.Out << Same.Err;
  EXPECT_EQ(Same.Out, "");
  const Result Differ = Tool(S, "--diff --cpu " + Cpu + " '" + kKatmai + "'");
  EXPECT_EQ(Differ.Status, 1);
  EXPECT_NE(Differ.Out.find(" -> "), std::string::npos);
}

TEST_F(ToolTest, LiveReportStaysOnOneCpuAndReadsBack) {
  const std::string Cpu = std::to_string(LastAllowedCpu());
  const Result Live = Tool(S, "--cpu " + Cpu);
  ASSERT_EQ(Live.Status, 0) << Live.Err;
  EXPECT_EQ(Live.Out.rfind("UEFI TARVIK Version ", 0), 0u);
  EXPECT_EQ(Live.Out.find('\r'), std::string::npos);
  EXPECT_EQ(Tool(S, "--cpu=" + Cpu).Out, Live.Out);
  // Without --cpu the tool pins itself to the CPU it started on.
  EXPECT_EQ(Shell(S, "taskset -c " + Cpu + " '" + kTool + "'").Out, Live.Out);

  // The report, saved and read back, and the --raw list read back, render
  // to the same report.
  const std::string Saved = S.Write("report.txt", Live.Out);
  EXPECT_EQ(Tool(S, "'" + Saved + "'").Out, Live.Out);
  const Result Raw = Tool(S, "--raw --cpu " + Cpu);
  ASSERT_EQ(Raw.Status, 0) << Raw.Err;
  EXPECT_EQ(Raw.Out.rfind("CPU " + Cpu + ":\n   0x00000000 0x00: eax=0x", 0), 0u) << Raw.Out;
  const std::string RawFile = S.Write("raw.txt", Raw.Out);
  EXPECT_EQ(Tool(S, "'" + RawFile + "'").Out, Live.Out);
}

// The microcode field of CPU Cpu's entry in /proc/cpuinfo, as the section
// prints it ("%08X"), or empty where the entry has none.
std::string CpuInfoRevision(int Cpu) {
  const std::string Text = ReadFile("/proc/cpuinfo");
  int Current = -1;
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find('\n', Start);
    End = End == std::string::npos ? Text.size() : End;
    const std::string Line = Text.substr(Start, End - Start);
    Start = End + 1;
    unsigned long Value = 0;
    if (std::sscanf(Line.c_str(), "processor : %lu", &Value) == 1 ||
        std::sscanf(Line.c_str(), "processor\t: %lu", &Value) == 1) {
      Current = static_cast<int>(Value);
    } else if (Current == Cpu && std::sscanf(Line.c_str(), "microcode\t: %lx", &Value) == 1) {
      char Hex[16];
      std::snprintf(Hex, sizeof Hex, "%08lX", Value);
      return Hex;
    }
  }
  return "";
}

// -m live: the revision is /proc/cpuinfo's for the CPU the tool runs on,
// the MSRs read through /dev/cpu/N/msr or one line saying they cannot be;
// without -m no section. The saved report reads back with -m to itself.
TEST_F(ToolTest, LiveMachineStateAgreesWithProcCpuinfo) {
  const int Cpu = LastAllowedCpu();
  const std::string CpuArg = " --cpu " + std::to_string(Cpu);
  const Result Live = Tool(S, "-m" + CpuArg);
  ASSERT_EQ(Live.Status, 0) << Live.Err;
  const std::string Lead = "\nMachine state\n  Microcode revision: ";
  const size_t At = Live.Out.find(Lead);
  ASSERT_NE(At, std::string::npos);
  const size_t From = At + Lead.size();
  const std::string Revision = Live.Out.substr(From, Live.Out.find('\n', From) - From);
  const std::string Expected = CpuInfoRevision(Cpu);
  if (Expected.empty()) {
    EXPECT_TRUE(Revision == "not readable" || Revision == "not read on this processor") << Revision;
  } else {
    EXPECT_TRUE(Revision == Expected || Revision == "not read on this processor")
        << Revision << " against /proc/cpuinfo's " << Expected;
  }
  // The line names what is missing for the CPU the tool ran on.
  const std::string Device = "/dev/cpu/" + std::to_string(Cpu) + "/msr";
  const bool MsrsOpen = std::ifstream(Device).good();
  const std::string Missing = "\n  MSRs: not readable (" + Device + " is missing: modprobe msr, as root)\n";
  const std::string Denied = "\n  MSRs: not readable (permission denied: run as root)\n";
  const bool DeviceThere = ::access(Device.c_str(), F_OK) == 0;
  EXPECT_EQ(Live.Out.find(DeviceThere ? Denied : Missing) != std::string::npos, !MsrsOpen) << Live.Out.substr(At);
  const Result Plain = Tool(S, CpuArg.substr(1));
  EXPECT_EQ(Plain.Out, Live.Out.substr(0, At + 1)) << "the report without -m is the one above the section";
  const std::string Saved = S.Write("machine.txt", Live.Out);
  EXPECT_EQ(Tool(S, "-m '" + Saved + "'").Out, Live.Out);
  EXPECT_EQ(Tool(S, "'" + Saved + "'").Out, Plain.Out);
  const Result Json = Tool(S, "-m --json" + CpuArg);
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  const std::string Microcode =
      Expected.empty() || Revision != Expected ? "null" : std::to_string(std::stoul(Expected, nullptr, 16));
  EXPECT_NE(Json.Out.find("\"machine\":{\"microcode\":" + Microcode), std::string::npos) << Json.Out.substr(0, 80);
  // --all: each kind with its revision, one of those /proc/cpuinfo lists.
  const Result All = Tool(S, "-m --all");
  ASSERT_EQ(All.Status, 0) << All.Err;
  const size_t Section = All.Out.find("\nLogical processors: ");
  ASSERT_NE(Section, std::string::npos);
  EXPECT_NE(All.Out.find("\n  Microcode revision: ", Section), std::string::npos);
  // --check -m --all: the microcode rule names a processor only where
  // /proc/cpuinfo lists more than one revision (and the gate lets it read).
  std::set<std::string> Distinct;
  std::istringstream CpuInfo(ReadFile("/proc/cpuinfo"));
  for (std::string Line; std::getline(CpuInfo, Line);) {
    if (Line.rfind("microcode", 0) == 0) {
      Distinct.insert(Line.substr(Line.find(':')));
    }
  }
  const Result Checked = Tool(S, "--check -m --all");
  EXPECT_TRUE(Checked.Status == 0 || Checked.Status == 1) << Checked.Err;
  const bool Named = Checked.Out.find("\n  microcode: revision differs on processors ") != std::string::npos;
  EXPECT_EQ(Named, Distinct.size() > 1 && Revision == Expected) << Checked.Out.substr(Checked.Out.find("\nCheck: "));
  EXPECT_EQ(Tool(S, "--check --all").Out.find("\n  microcode: "), std::string::npos);
}

// -s live: the report as without it, then the section; the section of the
// processor's own --raw -s list, of the saved report and of --speculation
// is the same; with --all it comes before the logical processors.
TEST_F(ToolTest, LiveSpeculationFollowsTheReportAndReadsBack) {
  const std::string CpuArg = " --cpu " + std::to_string(LastAllowedCpu());
  const Result Live = Tool(S, "-s" + CpuArg);
  ASSERT_EQ(Live.Status, 0) << Live.Err;
  const std::string Title = std::string("\n") + kSpeculationTitle + "\n";
  const size_t At = Live.Out.find(Title);
  ASSERT_NE(At, std::string::npos);
  const std::string Section = Live.Out.substr(At + 1);
  EXPECT_EQ(Tool(S, CpuArg.substr(1)).Out, Live.Out.substr(0, At + 1));
  std::istringstream Lines(Section);
  std::string Line;
  std::getline(Lines, Line);
  size_t Classes = 0;
  while (std::getline(Lines, Line)) {
    const SpeculationLineKind Kind = ParseSpeculationLine({Line.data(), Line.size()}).Kind;
    EXPECT_TRUE(Kind == SpeculationLineKind::Class || Kind == SpeculationLineKind::Hypervisor ||
                Kind == SpeculationLineKind::MsrNotRead)
        << Line;
    Classes += Kind == SpeculationLineKind::Class;
  }
  EXPECT_GE(Classes, 3u);
  EXPECT_EQ(Tool(S, "--speculation" + CpuArg).Out, Live.Out);
  const Result Raw = Tool(S, "--raw -s" + CpuArg);
  ASSERT_EQ(Raw.Status, 0) << Raw.Err;
  const std::string RawList = S.Write("raw.txt", Raw.Out);
  const Result FromRaw = Tool(S, "-s '" + RawList + "'");
  EXPECT_EQ(FromRaw.Out.substr(FromRaw.Out.find(Title) + 1), Section);
  const std::string Saved = S.Write("speculation.txt", Live.Out);
  EXPECT_EQ(Tool(S, "-s '" + Saved + "'").Out, Live.Out);
  const Result Json = Tool(S, "-s --json" + CpuArg);
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  EXPECT_NE(Json.Out.find(",\"speculation\":{\"hypervisor\":"), std::string::npos);
  const Result All = Tool(S, "-s --all");
  ASSERT_EQ(All.Status, 0) << All.Err;
  const size_t Title2 = All.Out.find(Title);
  EXPECT_NE(Title2, std::string::npos);
  EXPECT_LT(Title2, All.Out.find("\nLogical processors: "));
  EXPECT_EQ(Tool(S, "-s --diff '" + Saved + "'").Status, 2);
}

// -l, --all-leaves: the report first as without it, then the further
// leaves; a saved -l report (and its --raw list) reads back to the same
// text, from a dump and live.
TEST_F(ToolTest, AllLeavesFollowThePlainReportAndReadBack) {
  const std::string Matisse = Dump("AuthenticAMD0870F10_K17_Matisse_CPUID.txt");
  const Result Plain = Tool(S, "'" + Matisse + "'");
  const Result All = Tool(S, "-l '" + Matisse + "'");
  ASSERT_EQ(All.Status, 0) << All.Err;
  EXPECT_EQ(All.Out.rfind(Plain.Out, 0), 0u);
  EXPECT_NE(All.Out.find("\nCPUID_CACHE_TOPOLOGY (Leaf 8000001D, Sub-Leaf 00000003)\n"), std::string::npos);
  EXPECT_EQ(Tool(S, "--all-leaves '" + Matisse + "'").Out, All.Out);
  EXPECT_EQ(Tool(S, "'" + Matisse + "' -l").Out, All.Out);
  EXPECT_EQ(Tool(S, "-l '" + S.Write("all.txt", All.Out) + "'").Out, All.Out);
  // Read back without -l, the saved report gives the plain one.
  EXPECT_EQ(Tool(S, "'" + S.Path("all.txt") + "'").Out, Plain.Out);
  // With --all the section compares the further leaves as well: a hybrid
  // part's two core types, whatever IDs its leaf 0x1F gives each processor.
  const Result Kinds = Tool(S, "--all -l '" + Dump("GenuineIntel00B0671_RaptorLake_01_CPUID.txt") + "'");
  ASSERT_EQ(Kinds.Status, 0) << Kinds.Err;
  EXPECT_NE(Kinds.Out.find("\nLogical processors: 32 (2 kinds)\n"), std::string::npos);
  EXPECT_NE(Kinds.Out.find("\n  > CPUID_HYBRID_INFORMATION (Leaf 0000001A)\n"), std::string::npos);
  // JSON and --diff carry them too: a JSON -l report reads back to the -l
  // report, and the diff names the further block only one side has.
  const Result Json = Tool(S, "--json -l '" + Matisse + "'");
  ASSERT_EQ(Json.Status, 0) << Json.Err;
  EXPECT_NE(Json.Out.find("\"header\":\"CPUID_CACHE_TOPOLOGY\""), std::string::npos);
  EXPECT_EQ(Tool(S, "-l '" + S.Write("all.json", Json.Out) + "'").Out, All.Out);
  const Result Diff = Tool(S, "--diff -l '" + Matisse + "' '" + Dump("GenuineIntel00606C1_ICX_01v_CPUID.txt") + "'");
  EXPECT_EQ(Diff.Status, 1) << Diff.Err;
  EXPECT_NE(Diff.Out.find(": CPUID_SVM_FEATURES (Leaf 8000000A)\n"), std::string::npos) << Diff.Out;
  EXPECT_NE(Diff.Out.find(": CPUID_HYPERVISOR_SIGNATURE (Leaf 40000000)\n"), std::string::npos) << Diff.Out;

  const std::string Cpu = std::to_string(LastAllowedCpu());
  const Result Live = Tool(S, "-l --cpu " + Cpu);
  ASSERT_EQ(Live.Status, 0) << Live.Err;
  EXPECT_EQ(Live.Out.rfind(Tool(S, "--cpu " + Cpu).Out, 0), 0u);
  EXPECT_EQ(Tool(S, "-l '" + S.Write("live.txt", Live.Out) + "'").Out, Live.Out);
  const Result Raw = Tool(S, "-l --raw --cpu " + Cpu);
  ASSERT_EQ(Raw.Status, 0) << Raw.Err;
  EXPECT_EQ(Tool(S, "-l '" + S.Write("raw.txt", Raw.Out) + "'").Out, Live.Out);
}

TEST_F(ToolTest, RawListIsReadByTheLinuxCpuidTool) {
  if (!HaveCommand("cpuid")) {
    GTEST_SKIP() << "the Linux cpuid tool is not installed (Debian package cpuid)";
  }
  const struct {
    const char *Dump;
    const char *Vendor;
  } Cases[] = {{"GenuineIntel00406E3_Skylake_CPUID.txt", "GenuineIntel"},
               {"AuthenticAMD0870F10_K17_Matisse_CPUID.txt", "AuthenticAMD"}};
  for (const auto &C : Cases) {
    const Result Raw = Tool(S, "--raw '" + Dump(C.Dump) + "'");
    ASSERT_EQ(Raw.Status, 0) << Raw.Err;
    const std::string RawFile = S.Write("raw.txt", Raw.Out);
    const Result Decoded = Shell(S, "cpuid -f '" + RawFile + "'");
    EXPECT_EQ(Decoded.Status, 0) << C.Dump << ": " << Decoded.Err;
    EXPECT_EQ(Decoded.Err, "") << C.Dump;
    EXPECT_NE(Decoded.Out.find("vendor_id = \"" + std::string(C.Vendor) + "\""), std::string::npos) << C.Dump;
  }
}

// cpuid -r of one CPU, read by tarvik, gives the report that tarvik itself
// prints on that CPU.
TEST_F(ToolTest, AgreesWithTheLinuxCpuidToolOnThisMachine) {
  if (!HaveCommand("cpuid")) {
    GTEST_SKIP() << "the Linux cpuid tool is not installed (Debian package cpuid)";
  }
  if (!HaveCommand("taskset")) {
    GTEST_SKIP() << "taskset (util-linux) is not installed to run cpuid on one CPU";
  }
  const std::string Cpu = std::to_string(LastAllowedCpu());
  const Result Dumped = Shell(S, "taskset -c " + Cpu + " cpuid -r -1");
  ASSERT_EQ(Dumped.Status, 0) << Dumped.Err;
  const std::string DumpFile = S.Write("cpuid-r.txt", Dumped.Out);
  const Result FromDump = Tool(S, "'" + DumpFile + "'");
  ASSERT_EQ(FromDump.Status, 0) << FromDump.Err;
  const Result Live = Tool(S, "--cpu " + Cpu);
  ASSERT_EQ(Live.Status, 0) << Live.Err;
  EXPECT_NE(Live.Out.find("\nCPUID_EXTENDED_FUNCTION (Leaf 80000000)\n"), std::string::npos);
  EXPECT_EQ(FromDump.Out, Live.Out) << "cpuid -r -1 on CPU " << Cpu << ":\n" << Dumped.Out;
}

}  // namespace
