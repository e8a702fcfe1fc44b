// tarvik --all: the logical processors section over every processor of the
// real multi-processor dumps (golden sections, reviewed line by line), on
// the live machine, read back, and the kernel's CPU lists.
//
// After a deliberate change of the section, TARVIK_UPDATE_GOLDEN=1 writes
// the sections as they are now into tests/golden/sections/; review the
// diff before committing it.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AllProcessors.h"
#include "DumpReader.h"
#include "LogicalProcessors.h"
#include "TestSupport.h"
#include "Tool.h"

namespace {

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

const std::string kSectionStart = "Logical processors: ";

// The dumps that hold more than one logical processor: a hybrid (two
// kinds), eight sockets whose serial numbers alone differ (one kind), two
// sockets of two steppings (two kinds), a guest's eight vCPUs, a server's
// two threads.
const char *const kMultiProcessorDumps[] = {
    "GenuineIntel00B0671_RaptorLake_01",
    "GenuineIntel0000673_P3_Tanner",
    "GenuineIntel0000543_P55C",
    "GenuineIntel00606C1_ICX_01v",
    "GenuineIntel0050654_SkylakeXeon",
};

class GoldenSectionTest : public testing::TestWithParam<const char *> {};

TEST_P(GoldenSectionTest, ReportUnchangedThenTheGoldenSection) {
  const std::string Name = GetParam();
  const std::string Dump = std::string(TARVIK_DUMPS_DIR) + "/" + Name + "_CPUID.txt";
  const ToolRun All = RunTool({"--all", "--crlf", Dump}, "test");
  ASSERT_EQ(All.Status, kExitOk) << All.Err;
  const ToolRun Plain = RunTool({"--crlf", Dump}, "test");
  ASSERT_EQ(All.Out.rfind(Plain.Out, 0), 0u) << "the report above the section changed";
  const std::string Section = All.Out.substr(Plain.Out.size());
  ASSERT_EQ(Section.rfind(kSectionStart, 0), 0u);

  const std::string Golden = std::string(TARVIK_GOLDEN_DIR) + "/sections/" + Name + ".txt";
  const char *Update = std::getenv("TARVIK_UPDATE_GOLDEN");
  if (Update != nullptr && std::string(Update) == "1") {
    std::ofstream(Golden, std::ios::binary) << Section;
    return;
  }
  EXPECT_EQ(Section, ReadFile(Golden)) << Golden;
  for (const std::string &Line : SplitCrLf(Section)) {
    EXPECT_LE(Line.size() + 2, 320u) << Line;
    for (char C : Line) {
      EXPECT_TRUE(C >= 0x20 && C <= 0x7E) << Line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dumps, GoldenSectionTest, testing::ValuesIn(kMultiProcessorDumps),
                         [](const testing::TestParamInfo<const char *> &Info) { return std::string(Info.param); });

// A golden section whose dump left the list would check nothing.
TEST(AllProcessors, EveryGoldenSectionIsChecked) {
  for (const auto &Entry : std::filesystem::directory_iterator(std::string(TARVIK_GOLDEN_DIR) + "/sections")) {
    const std::string Stem = Entry.path().stem().string();
    EXPECT_TRUE(std::find_if(std::begin(kMultiProcessorDumps),
                             std::end(kMultiProcessorDumps),
                             [&](const char *Name) { return Stem == Name; }) != std::end(kMultiProcessorDumps))
        << Entry.path();
  }
}

TEST(AllProcessors, TheSectionsFirstLineCountsProcessorsAndKinds) {
  // What each dump is known to hold (tests/dumps/README.md), once the
  // identity fields read zero.
  const struct {
    const char *Name;
    const char *First;
  } Cases[] = {
      {"GenuineIntel00B0671_RaptorLake_01", "Logical processors: 32 (2 kinds)"},
      {"GenuineIntel0000673_P3_Tanner", "Logical processors: 8 (1 kind)"},
      {"GenuineIntel0000543_P55C", "Logical processors: 2 (2 kinds)"},
      {"GenuineIntel00606C1_ICX_01v", "Logical processors: 8 (1 kind)"},
      {"GenuineIntel00406E3_Skylake", "Logical processors: 1 (1 kind)"},
  };
  for (const auto &C : Cases) {
    const ToolRun R = RunTool({"--all", std::string(TARVIK_DUMPS_DIR) + "/" + C.Name + "_CPUID.txt"}, "test");
    ASSERT_EQ(R.Status, kExitOk) << R.Err;
    const size_t At = R.Out.find("\n" + kSectionStart);
    ASSERT_NE(At, std::string::npos) << C.Name;
    EXPECT_EQ(R.Out.substr(At + 1, R.Out.find('\n', At + 1) - At - 1), C.First) << C.Name;
  }
}

TEST(AllProcessors, KindsCostReportsLinearInTheProcessors) {
  // N processors that differ in leaf 1 EAX, each a kind of its own, then N
  // that repeat the first one's answers: each distinct set of answers is
  // rendered once to classify it and each kind once for its differences;
  // a repeat costs no report at all. Comparing every processor with every
  // kind would render some N * N reports.
  const std::string Path = testing::TempDir() + "/distinct-processors.txt";
  for (const size_t N : {size_t(50), size_t(200)}) {
    std::string Dump;
    for (size_t I = 0; I < 2 * N; ++I) {
      char Line[128];
      std::snprintf(Line,
                    sizeof Line,
                    "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n"
                    "CPUID 00000001: %08zX-00100800-7FFAFBBF-BFEBFBFF\n",
                    0x000406E3 + (I < N ? I : 0));
      Dump += Line;
    }
    std::ofstream(Path, std::ios::binary) << Dump;
    const UINTN Before = RenderedReports();
    const ToolRun R = RunTool({"--all", Path}, "test");
    const UINTN Rendered = RenderedReports() - Before;
    ASSERT_EQ(R.Status, kExitOk) << R.Err;
    EXPECT_NE(R.Out.find("\n" + kSectionStart + std::to_string(2 * N) + " (" + std::to_string(N) + " kinds)\n"),
              std::string::npos);
    EXPECT_LE(Rendered, 2 * N) << N << " kinds";
  }
  std::filesystem::remove(Path);
}

TEST(AllProcessors, OneKindCostsNoReport) {
  // Processors that answer alike but for their APIC IDs are one kind: no
  // line of the section shows its report, so none is rendered for it.
  const std::string Path = testing::TempDir() + "/one-kind.txt";
  std::string Dump;
  for (unsigned I = 0; I < 8; ++I) {
    char Line[128];
    std::snprintf(Line,
                  sizeof Line,
                  "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n"
                  "CPUID 00000001: 000406E3-%02X100800-7FFAFBBF-BFEBFBFF\n",
                  I);
    Dump += Line;
  }
  std::ofstream(Path, std::ios::binary) << Dump;
  const UINTN Before = RenderedReports();
  const ToolRun R = RunTool({"--all", Path}, "test");
  ASSERT_EQ(R.Status, kExitOk) << R.Err;
  EXPECT_NE(R.Out.find("\n" + kSectionStart + "8 (1 kind)\n"), std::string::npos) << R.Out;
  EXPECT_EQ(RenderedReports() - Before, 0u);
  std::filesystem::remove(Path);
}

TEST(AllProcessors, ProcessorsAlikeButForTheirIdsKeepTheirOwnIds) {
  // A processor whose answers are an earlier one's but for its identity
  // fields is not walked again: it still shows its own APIC ID (leaf 0x0B's
  // x2APIC ID, or leaf 1's where 0x0B counts no processors), and a bit
  // beside the ID in the same register (leaf 1 EBX 23-16) makes a kind of
  // its own. The last two repeat kind 1 after kind 2 was seen.
  const struct {
    const char *Leaf1Ebx;
    const char *Leaf0BEdx;
    const char *Leaf0BEbx;
  } Processors[] = {
      {"00100800", "00000000", "00000002"},
      {"02100800", "00000002", "00000002"},
      {"04100800", "00000004", "00000002"},
      {"06200800", "00000006", "00000002"},
      {"08100800", "00000008", "00000002"},
      {"0A100800", "000000F0", "00000000"},
  };
  std::string Dump;
  for (const auto &P : Processors) {
    Dump += std::string("CPUID 00000000: 0000000B-756E6547-6C65746E-49656E69\n") + "CPUID 00000001: 000406E3-" +
            P.Leaf1Ebx + "-7FFAFBBF-BFEBFBFF\n" + "CPUID 0000000B: 00000001-" + P.Leaf0BEbx + "-00000100-" +
            P.Leaf0BEdx + " [SL 00]\n" + "CPUID 0000000B: 00000004-00000004-00000201-" + P.Leaf0BEdx + " [SL 01]\n";
  }
  const std::string Path = testing::TempDir() + "/alike-but-ids.txt";
  std::ofstream(Path, std::ios::binary) << Dump;
  const ToolRun R = RunTool({"--all", Path}, "test");
  std::filesystem::remove(Path);
  ASSERT_EQ(R.Status, kExitOk) << R.Err;
  const size_t At = R.Out.find("\n" + kSectionStart);
  ASSERT_NE(At, std::string::npos) << R.Out;
  const std::string Section = R.Out.substr(At + 1);
  EXPECT_EQ(Section.substr(0, Section.find("  Differs")),
            "Logical processors: 6 (3 kinds)\n"
            "Kind 1: 4 logical processors: 0-2, 4\n"
            "  APIC IDs: 0, 2, 4, 8\n"
            "Kind 2: 1 logical processor: 3\n"
            "  APIC IDs: 6\n")
      << Section;
  EXPECT_NE(Section.find("Kind 3: 1 logical processor: 5\n  APIC IDs: A\n"), std::string::npos) << Section;
}

TEST(AllProcessors, PackedAnswersUnpackToTheSameRegisters) {
  // Runs of zeros and of repeats longer than one run byte holds, literals
  // with some registers 0, and a repeat right after a zero record.
  std::vector<CpuidAnswerRecord> Records;
  Records.push_back({0, 0, 0x20, 0x756E6547, 0x6C65746E, 0x49656E69});
  for (int I = 0; I < 70; ++I) {
    Records.push_back({1, 0, 0x000406E3, 0, 0, 0xBFEBFBFF});
  }
  for (int I = 0; I < 130; ++I) {
    Records.push_back({2, UINT32(I), 0, 0, 0, 0});
  }
  Records.push_back({3, 0, 0, 0, 7, 0});
  Records.push_back({4, 0, 0, 0, 0, 0});
  Records.push_back({5, 0, 0, 0, 0, 0});
  PackedAnswerSets Packed;
  const CpuidAnswerSet Set = {Records.data(), Records.size(), Records.size(), false};
  const uint32_t First = Packed.Add(Set);
  std::vector<CpuidAnswerRecord> Other = Records;
  Other[71].Edx = 1;
  const CpuidAnswerSet OtherSet = {Other.data(), Other.size(), Other.size(), false};
  EXPECT_NE(Packed.Add(OtherSet), First);
  EXPECT_EQ(Packed.Add(Set), First);  // an equal set is kept once
  EXPECT_EQ(Packed.Count(), 2u);
  std::vector<CpuidAnswerRecord> Room(kMaxCpuidAnswers);
  CpuidAnswerSet Back = {Room.data(), Room.size(), 0, false};
  for (const auto &[Number, Want] : {std::pair{First, &Records}, std::pair{First + 1, &Other}}) {
    Packed.Unpack(Number, Back);
    ASSERT_EQ(Back.Count, Want->size());
    for (size_t I = 0; I < Back.Count; ++I) {
      const CpuidAnswerRecord &A = Back.Records[I], &B = (*Want)[I];
      EXPECT_TRUE(A.Eax == B.Eax && A.Ebx == B.Ebx && A.Ecx == B.Ecx && A.Edx == B.Edx) << Number << " " << I;
    }
  }
}

TEST(AllProcessors, AReportWithItsSectionReadsBackAsTheReport) {
  // A reader of reports reads the report and ignores the section: its
  // lines are marked so that none reads as a header or register line.
  const std::string Dump = std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel00B0671_RaptorLake_01_CPUID.txt";
  const ToolRun All = RunTool({"--all", Dump}, "test");
  ASSERT_EQ(All.Status, kExitOk);
  DumpCpu Back;
  std::string Error;
  ASSERT_TRUE(ParseDump(All.Out, "all.txt", Back, Error)) << Error;
  EXPECT_EQ(RenderReport(Back, false), RunTool({Dump}, "test").Out);
}

TEST(AllProcessors, RawListsEveryProcessorAndReadsBack) {
  const std::string Dump = std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel0000673_P3_Tanner_CPUID.txt";
  const ToolRun Raw = RunTool({"--all", "--raw", Dump}, "test");
  ASSERT_EQ(Raw.Status, kExitOk) << Raw.Err;
  std::vector<DumpProcessor> Back;
  std::string Error;
  ASSERT_TRUE(ParseDumpProcessors(Raw.Out, "raw.txt", Back, Error)) << Error;
  ASSERT_EQ(Back.size(), 8u);
  EXPECT_EQ(Back[7].Label, "CPU 7:");
  // The serial numbers, which set the packages apart, survive the trip.
  std::vector<DumpProcessor> Original;
  ASSERT_TRUE(LoadDumpFileProcessors(Dump, Original, Error)) << Error;
  for (size_t I = 0; I < 8; ++I) {
    EXPECT_EQ(Back[I].Cpu.Answer(0x03, 0, false), Original[I].Cpu.Answer(0x03, 0, false)) << I;
  }
}

TEST(AllProcessors, LiveEveryOnlineProcessorWithTheRunningOneInKindOne) {
  cpu_set_t Before;
  CPU_ZERO(&Before);
  ASSERT_EQ(sched_getaffinity(0, sizeof Before, &Before), 0);
  const ToolRun R = RunTool({"--all", "--cpu", std::to_string(sched_getcpu())}, "test");
  sched_setaffinity(0, sizeof Before, &Before);
  ASSERT_EQ(R.Status, kExitOk) << R.Err;
  std::vector<uint32_t> Online;
  std::string List;
  std::ifstream("/sys/devices/system/cpu/online") >> List;
  ASSERT_TRUE(ParseCpuList(List, Online)) << List;
  const size_t At = R.Out.find("\n" + kSectionStart);
  ASSERT_NE(At, std::string::npos);
  const std::string Count = kSectionStart + std::to_string(Online.size()) + " (";
  EXPECT_EQ(R.Out.compare(At + 1, Count.size(), Count), 0) << R.Out.substr(At);
  EXPECT_NE(R.Out.find("\nKind 1: ", At), std::string::npos);
}

TEST(AllProcessors, ALiveProcessorThatCannotBeReachedDoesNotAnswer) {
  cpu_set_t Before;
  CPU_ZERO(&Before);
  ASSERT_EQ(sched_getaffinity(0, sizeof Before, &Before), 0);
  const uint32_t Here = static_cast<uint32_t>(sched_getcpu());
  // No machine here has CPU 1000 online: the pin is refused as it is for a
  // CPU taken offline after the list was read.
  std::vector<ProcessorAnswers> Processors = CollectLiveProcessors(0, {Here, 1000});
  const std::string Section = RenderSection(0, Processors, 0, false);
  sched_setaffinity(0, sizeof Before, &Before);
  ASSERT_EQ(Processors.size(), 2u);
  EXPECT_EQ(Processors[0].State, ProcessorState::Answered);
  EXPECT_EQ(Processors[1].State, ProcessorState::NoAnswer);
  const std::string H = std::to_string(Here);
  EXPECT_EQ(Section.rfind("Logical processors: 2 (1 kind)\nKind 1: 1 logical processor: " + H + "\n", 0), 0u)
      << Section;
  EXPECT_NE(Section.find("\nNo answer: 1 logical processor: 1000\n  APIC IDs: not reported\n"), std::string::npos)
      << Section;
}

TEST(AllProcessors, KernelCpuLists) {
  const struct {
    const char *Text;
    bool Valid;
    std::vector<uint32_t> Cpus;
  } Cases[] = {
      {"0", true, {0}},
      {"0-3\n", true, {0, 1, 2, 3}},
      {"0-1,8,10-11", true, {0, 1, 8, 10, 11}},
      {"3-1", false, {}},
      {"0-", false, {}},
      {"x", false, {}},
      {"2x", false, {}},
  };
  for (const auto &C : Cases) {
    std::vector<uint32_t> Cpus;
    EXPECT_EQ(ParseCpuList(C.Text, Cpus), C.Valid) << C.Text;
    if (C.Valid) {
      EXPECT_EQ(Cpus, C.Cpus) << C.Text;
    }
  }
}

TEST(AllProcessors, SharedApicIdsAreNoProcessorsOwn) {
  std::vector<ProcessorAnswers> P(3);
  for (uint32_t I = 0; I < 3; ++I) {
    P[I].ApicIdKnown = true, P[I].ApicId = I;
  }
  ForgetSharedApicIds(P);
  EXPECT_TRUE(P[0].ApicIdKnown && P[1].ApicIdKnown && P[2].ApicIdKnown);
  P[2].ApicId = 0;
  ForgetSharedApicIds(P);
  EXPECT_FALSE(P[0].ApicIdKnown || P[1].ApicIdKnown || P[2].ApicIdKnown);
}

}  // namespace
