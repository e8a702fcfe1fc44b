// Each real processor's dump in tests/dumps/ against its golden report in
// tests/golden/ (the dump's name without "_CPUID"), byte for byte as the
// images print it, CR LF line ends and all. Any change of a header, a
// label, a descriptor text or a value shows here.
//
// After a deliberate change of the report, TARVIK_UPDATE_GOLDEN=1 writes
// the reports as they are now into tests/golden/; review the diff before
// committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Tool.h"

namespace {

namespace fs = std::filesystem;

const std::string kDumpEnding = "_CPUID.txt";

// The dumps' names without their ending, sorted.
std::vector<std::string> DumpNames() {
  std::vector<std::string> Names;
  for (const auto &Entry : fs::directory_iterator(TARVIK_DUMPS_DIR)) {
    const std::string File = Entry.path().filename().string();
    if (File.size() > kDumpEnding.size() &&
        File.compare(File.size() - kDumpEnding.size(), kDumpEnding.size(), kDumpEnding) == 0) {
      Names.push_back(File.substr(0, File.size() - kDumpEnding.size()));
    }
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

std::string GoldenPath(const std::string &Name) { return std::string(TARVIK_GOLDEN_DIR) + "/" + Name + ".txt"; }

bool ReadFile(const std::string &Path, std::string &Text) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  std::ostringstream Buffer;
  Buffer << In.rdbuf();
  Text = Buffer.str();
  return true;
}

// The first line where two texts differ, for the failure message.
std::string FirstDifference(const std::string &Want, const std::string &Got) {
  const std::vector<std::string> A = SplitCrLf(Want), B = SplitCrLf(Got);
  for (size_t I = 0; I < std::max(A.size(), B.size()); ++I) {
    const std::string L = I < A.size() ? A[I] : "<end>";
    const std::string R = I < B.size() ? B[I] : "<end>";
    if (L != R) return "line " + std::to_string(I + 1) + ": golden \"" + L + "\", printed \"" + R + "\"";
  }
  return "the line ends differ";
}

class GoldenReportTest : public testing::TestWithParam<std::string> {};

TEST_P(GoldenReportTest, ByteForByte) {
  const std::string &Name = GetParam();
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump(Name + kDumpEnding, Cpu, Error)) << Error;
  const std::string Report = RenderReport(Cpu, true);

  const char *Update = std::getenv("TARVIK_UPDATE_GOLDEN");
  if (Update != nullptr && std::string(Update) == "1") {
    std::ofstream Out(GoldenPath(Name), std::ios::binary);
    Out << Report;
    ASSERT_TRUE(Out.good()) << "cannot write " << GoldenPath(Name);
    return;
  }
  std::string Golden;
  ASSERT_TRUE(ReadFile(GoldenPath(Name), Golden)) << "no golden report " << GoldenPath(Name);
  EXPECT_TRUE(Report == Golden) << Name << ": " << FirstDifference(Golden, Report);
}

INSTANTIATE_TEST_SUITE_P(Dumps, GoldenReportTest, testing::ValuesIn(DumpNames()),
                         [](const testing::TestParamInfo<std::string> &Info) { return Info.param; });

// A golden report whose dump was removed or renamed would check nothing.
TEST(GoldenReportTest, EveryGoldenReportHasItsDump) {
  const std::vector<std::string> Dumps = DumpNames();
  ASSERT_FALSE(Dumps.empty());
  for (const auto &Entry : fs::directory_iterator(TARVIK_GOLDEN_DIR)) {
    // Folders hold other golden texts (sections/: the logical processors').
    if (!Entry.is_regular_file()) continue;
    const std::string Stem = Entry.path().stem().string();
    EXPECT_TRUE(std::find(Dumps.begin(), Dumps.end(), Stem) != Dumps.end())
        << Entry.path() << " has no dump " << Stem << kDumpEnding;
  }
}

}  // namespace
