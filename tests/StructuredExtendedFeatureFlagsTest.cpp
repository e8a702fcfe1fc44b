// Leaf 0x07: sub-leaves 0 to the maximum M of sub-leaf 0 (at most 0x3F),
// empty sub-leaves skipped, M in the EAX column of every register line.
#include <gtest/gtest.h>

#include <utility>

#include "DumpReader.h"
#include "TestSupport.h"

namespace {

// The opening parenthesis ends the match at the full block name, so a longer name with the same
// beginning is not taken.
const std::string kPrefix = "CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS (";

std::string Header(uint32_t SubLeaf) { return SubLeafHeader("CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS", 7, SubLeaf); }

TEST(StructuredExtendedFeatureFlagsTest, SkylakeDumpEveryFlag) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel00406E3_Skylake_CPUID.txt", Cpu, Error))
      << Error;
  const RunResult Run = RunOn(Cpu);
  // Leaf 0x07 of that dump: 00000000-029C67AF-00000000-00000000.
  const std::vector<std::pair<const char *, const char *>> Ebx = {
      {"FSGSBASE", "1"},
      {"IA32_TSC_ADJUST", "1"},
      {"SGX", "1"},
      {"BMI1", "1"},
      {"HLE", "0"},
      {"AVX2", "1"},
      {"FDP_EXCPTN_ONLY", "0"},
      {"SMEP", "1"},
      {"BMI2", "1"},
      {"EnhancedRepMovsbStosb", "1"},
      {"INVPCID", "1"},
      {"RTM", "0"},
      {"RDT_M", "0"},
      {"DeprecateFpuCsDs", "1"},
      {"MPX", "1"},
      {"RDT_A", "0"},
      {"RDSEED", "1"},
      {"ADX", "1"},
      {"SMAP", "1"},
      {"CLFLUSHOPT", "1"},
      {"CLWB", "0"},
      {"IntelProcessorTrace", "1"},
      {"SHA", "0"},
  };
  // A block is 32 lines: header, register line, 23 EBX fields and 7 ECX fields. The other tests
  // index by this layout, so an added or moved field changes their 32, 29 and 30 too.
  std::vector<std::string> Expected = {Header(0), "  EAX:00000000  EBX:029C67AF  ECX:00000000  EDX:00000000"};
  for (const auto &[Label, Value] : Ebx) {
    Expected.push_back(FieldLine("Ebx", Label, Value));
  }
  for (const char *Label : {"PREFETCHWT1", "UMIP", "PKU", "OSPKE", "MAWAU", "RDPID", "SGX_LC"}) {
    Expected.push_back(FieldLine("Ecx", Label, "0"));
  }
  EXPECT_EQ(ReportLines(Run, kPrefix), Expected);
}

struct WalkCase {
  const char *Name;
  uint32_t Max;                               // EAX of sub-leaf 0
  std::vector<std::pair<uint32_t, uint32_t>>  // EBX, ECX of sub-leaves 0, 1, ...
      SubLeaves;
  bool Endless;  // every other sub-leaf answers a flag
  std::vector<uint32_t> Printed;
  // Kept apart from Printed because an empty sub-leaf is queried but not printed: with M 0 and an
  // empty sub-leaf 0, Printed is {} and LastQueried 0.
  uint32_t LastQueried;
};

TEST(StructuredExtendedFeatureFlagsTest, WalkCoversZeroToMaxBoundedAt3F) {
  std::vector<uint32_t> All;
  for (uint32_t I = 0; I <= 0x3F; ++I) {
    All.push_back(I);
  }
  const std::vector<WalkCase> Cases = {
      {"M 0", 0, {{1, 0}}, false, {0}, 0},
      {"M 0, empty sub-leaf 0", 0, {{0, 0}}, false, {}, 0},
      {"M 2, empty sub-leaf 1", 2, {{1, 0}, {0, 0}, {0, 4}}, false, {0, 2}, 2},
      {"M 1, empty sub-leaf 0", 1, {{0, 0}, {0, 1}}, false, {1}, 1},
      {"M 0x3F", 0x3F, {}, true, All, 0x3F},
      {"M 0x40", 0x40, {}, true, All, 0x3F},
      {"M 0xFFFFFFFF", 0xFFFFFFFF, {}, true, All, 0x3F},
  };
  for (const WalkCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    DumpCpu Cpu = CpuWithLimits(7, 0x80000000);
    if (C.Endless) {
      Cpu.SetAllSubLeaves(7, 0x5A5A5A5A, 1, 0, 0xFFFFFFFF);
    }
    // Endless cases list no sub-leaves, so their M comes from this line alone; the fill above has
    // 0x5A5A5A5A in EAX. In the listed cases the loop below sets sub-leaf 0 again.
    Cpu.Set(7, 0, C.Max, 1, 0, 0xFFFFFFFF);
    for (uint32_t I = 0; I < C.SubLeaves.size(); ++I) {
      // EAX of a later sub-leaf is never the EAX column; EDX never shows.
      Cpu.Set(7, I, I == 0 ? C.Max : 0x5A5A5A5A, C.SubLeaves[I].first, C.SubLeaves[I].second, 0xFFFFFFFF);
    }
    const RunResult Run = RunOn(Cpu);
    std::vector<std::string> ExpectedHeaders;
    for (uint32_t SubLeaf : C.Printed) {
      ExpectedHeaders.push_back(Header(SubLeaf));
    }
    EXPECT_EQ(LinesStartingWith(Run, kPrefix), ExpectedHeaders);

    const auto Lines = ReportLines(Run, kPrefix);
    ASSERT_EQ(Lines.size(), 32u * C.Printed.size());
    for (size_t I = 0; I < C.Printed.size(); ++I) {
      const uint32_t SubLeaf = C.Printed[I];
      const uint32_t Ebx = SubLeaf < C.SubLeaves.size() ? C.SubLeaves[SubLeaf].first : 1;
      const uint32_t Ecx = SubLeaf < C.SubLeaves.size() ? C.SubLeaves[SubLeaf].second : 0;
      EXPECT_EQ(Lines[32 * I + 1], RegisterLine(C.Max, Ebx, Ecx, 0));
    }
    const auto SubLeaves = QueriedSubLeaves(Run, 7);
    EXPECT_EQ(*SubLeaves.rbegin(), C.LastQueried);
    EXPECT_EQ(SubLeaves.size(), C.LastQueried + 1) << "an empty sub-leaf does not end the walk";
  }
}

TEST(StructuredExtendedFeatureFlagsTest, MawauIsBitsSeventeenToTwentyOne) {
  struct Case {
    uint32_t Ecx;
    const char *Mawau;
    const char *Rdpid;
  };
  // The neighbouring bits 16 and 22 vary to catch a mask that is too wide: 0x00410000 sets only
  // those two and gives MAWAU 0, while 0x000A0000 >> 17 is 5.
  for (const Case &C : {Case{0x003E0000, "1F", "0"},
                        Case{0x007F0000, "1F", "1"},
                        Case{0x00410000, "0", "1"},
                        Case{0x000A0000, "5", "0"}}) {
    SCOPED_TRACE(C.Ecx);
    DumpCpu Cpu = CpuWithLimits(7, 0x80000000);
    Cpu.Set(7, 0, 0, 0, C.Ecx, 0);
    const RunResult Run = RunOn(Cpu);
    const auto Lines = ReportLines(Run, kPrefix);
    ASSERT_EQ(Lines.size(), 32u);
    // Two leading lines, 23 EBX fields and four ECX fields come before MAWAU, hence index 29.
    EXPECT_EQ(Lines[29], FieldLine("Ecx", "MAWAU", C.Mawau));
    EXPECT_EQ(Lines[30], FieldLine("Ecx", "RDPID", C.Rdpid));
  }
}

}  // namespace
