// Each real processor's dump in tests/dumps/ against its golden report in
// tests/golden/ (the dump's name without "_CPUID"), byte for byte as the
// images print it, CR LF line ends and all. Any change of a header, a
// label, a descriptor text or a value shows here.
//
// A few dumps also have a golden report of tarvik -l (NAME.all-leaves.txt):
// the report, then the further leaves.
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

#include "SpeculationViews.h"
#include "TestSupport.h"
#include "Tool.h"

namespace {

namespace fs = std::filesystem;

const std::string kDumpEnding = "_CPUID.txt";
const std::string kAllLeavesEnding = ".all-leaves";

// A hybrid Intel core (0x18 TLBs, 0x1A core type, 0x1F topology), an AMD
// Zen 2 (0x80000005, SVM, 0x8000001D caches, 0x8000001E topology, SEV), a
// guest of a hypervisor (0x40000000).
const char *const kAllLeavesDumps[] = {
    "GenuineIntel00B0671_RaptorLake_01", "AuthenticAMD0870F10_K17_Matisse", "GenuineIntel00606C1_ICX_01v"};

bool EndsWith(const std::string &Text, const std::string &Ending) {
  return Text.size() >= Ending.size() && Text.compare(Text.size() - Ending.size(), Ending.size(), Ending) == 0;
}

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

// The golden reports: every dump's, and the -l reports of kAllLeavesDumps
// (NAME.all-leaves).
std::vector<std::string> GoldenNames() {
  std::vector<std::string> Names = DumpNames();
  for (const char *Name : kAllLeavesDumps) {
    Names.push_back(Name + kAllLeavesEnding);
  }
  return Names;
}

std::string GoldenPath(const std::string &Name) { return std::string(TARVIK_GOLDEN_DIR) + "/" + Name + ".txt"; }

bool ReadFile(const std::string &Path, std::string &Text) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    return false;
  }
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
    if (L != R) {
      return "line " + std::to_string(I + 1) + ": golden \"" + L + "\", printed \"" + R + "\"";
    }
  }
  return "the line ends differ";
}

class GoldenReportTest : public testing::TestWithParam<std::string> {};

TEST_P(GoldenReportTest, ByteForByte) {
  const std::string &Name = GetParam();
  const bool AllLeaves = EndsWith(Name, kAllLeavesEnding);
  const std::string Dump = AllLeaves ? Name.substr(0, Name.size() - kAllLeavesEnding.size()) : Name;
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump(Dump + kDumpEnding, Cpu, Error)) << Error;
  const std::string Report = RenderReport(Cpu, true, AllLeaves);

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

INSTANTIATE_TEST_SUITE_P(Dumps, GoldenReportTest, testing::ValuesIn(GoldenNames()),
                         [](const testing::TestParamInfo<std::string> &Info) {
                           return EndsWith(Info.param, kAllLeavesEnding)
                                      ? Info.param.substr(0, Info.param.size() - kAllLeavesEnding.size()) + "_AllLeaves"
                                      : Info.param;
                         });

// Each dump's speculation section, as tarvik -s DUMP prints it after the
// report, in tests/golden/speculation/NAME.txt (CR LF line ends). A dump
// holds no IA32_ARCH_CAPABILITIES: where arch_capabilities is set, its bits
// are unknown.
class SpeculationGoldenTest : public testing::TestWithParam<std::string> {};

TEST_P(SpeculationGoldenTest, ByteForByte) {
  const std::string &Name = GetParam();
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump(Name + kDumpEnding, Cpu, Error)) << Error;
  const std::string Section = RenderSpeculation(SpeculationOf(Cpu), true);
  const std::string Path = std::string(TARVIK_GOLDEN_DIR) + "/speculation/" + Name + ".txt";
  const char *Update = std::getenv("TARVIK_UPDATE_GOLDEN");
  if (Update != nullptr && std::string(Update) == "1") {
    std::ofstream Out(Path, std::ios::binary);
    Out << Section;
    ASSERT_TRUE(Out.good()) << "cannot write " << Path;
    return;
  }
  std::string Golden;
  ASSERT_TRUE(ReadFile(Path, Golden)) << "no golden section " << Path;
  EXPECT_TRUE(Section == Golden) << Name << ": " << FirstDifference(Golden, Section);
}

INSTANTIATE_TEST_SUITE_P(Dumps, SpeculationGoldenTest, testing::ValuesIn(DumpNames()));

// A golden report whose dump was removed or renamed would check nothing.
TEST(GoldenReportTest, EveryGoldenReportHasItsDump) {
  const std::vector<std::string> Dumps = DumpNames();
  ASSERT_FALSE(Dumps.empty());
  for (const auto &Entry : fs::directory_iterator(TARVIK_GOLDEN_DIR)) {
    // Folders hold other golden texts (sections/: the logical processors').
    if (!Entry.is_regular_file()) {
      continue;
    }
    std::string Stem = Entry.path().stem().string();
    if (EndsWith(Stem, kAllLeavesEnding)) {
      Stem.resize(Stem.size() - kAllLeavesEnding.size());
    }
    EXPECT_TRUE(std::find(Dumps.begin(), Dumps.end(), Stem) != Dumps.end())
        << Entry.path() << " has no dump " << Stem << kDumpEnding;
  }
}

}  // namespace
