// Leaf 0x04: one report per cache, ended by cache type 0 or by the common
// sub-leaf bound.
#include <gtest/gtest.h>

#include "DumpReader.h"
#include "TestSupport.h"

namespace {

// Checks the leaf 0x04 section: how one cache's registers are split into fields, and where the
// walk over sub-leaves stops. Each test runs the report on a DumpCpu and compares the printed
// blocks with the sub-leaves the run recorded as asked. A block is 15 lines, a header, a register
// line and 13 fields, and the tests use that number to find and count blocks. A sub-leaf of type 0
// is asked but has no block, so the two views differ by one unless the bound ends the walk.
const std::string kPrefix = "CPUID_CACHE_PARAMS (";

std::string Header(uint32_t SubLeaf) { return SubLeafHeader("CPUID_CACHE_PARAMS", 4, SubLeaf); }

TEST(CacheParamsTest, SkylakeDumpFourCaches) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel00406E3_Skylake_CPUID.txt", Cpu, Error))
      << Error;
  const RunResult Run = RunOn(Cpu);
  const auto Lines = ReportLines(Run, kPrefix);
  ASSERT_EQ(Lines.size(), 4u * 15u);

  // Sub-leaf 0, the L1 data cache: 1C004121-01C0003F-0000003F-00000000.
  const std::vector<std::string> L1Data = {
      Header(0),
      "  EAX:1C004121  EBX:01C0003F  ECX:0000003F  EDX:00000000",
      FieldLine("Eax", "CacheType", "1"),
      FieldLine("Eax", "CacheLevel", "1"),
      FieldLine("Eax", "SelfInitializingCache", "1"),
      FieldLine("Eax", "FullyAssociativeCache", "0"),
      FieldLine("Eax", "MaximumAddressableIdsForLogicalProcessors", "1"),
      FieldLine("Eax", "MaximumAddressableIdsForProcessorCores", "7"),
      FieldLine("Ebx", "LineSize", "3F"),
      FieldLine("Ebx", "LinePartitions", "0"),
      FieldLine("Ebx", "Ways", "7"),
      FieldLine("Ecx", "NumberOfSets", "3F"),
      FieldLine("Edx", "Invalidate", "0"),
      FieldLine("Edx", "CacheInclusiveness", "0"),
      FieldLine("Edx", "ComplexCacheIndexing", "0"),
  };
  // Fields print as raw hex, without the one that the encoding leaves off sizes. EBX 01C0003F
  // gives LineSize 3F, LinePartitions 0 and Ways 7, which stand for 64 bytes, 1 partition and 8
  // ways; with 3F for 64 sets that is 32 KBytes.
  EXPECT_EQ(std::vector<std::string>(Lines.begin(), Lines.begin() + 15), L1Data);

  // Sub-leaf 3, the shared L3: 1C03C163-03C0003F-00000FFF-00000006.
  const std::vector<std::string> L3 = {
      Header(3),
      "  EAX:1C03C163  EBX:03C0003F  ECX:00000FFF  EDX:00000006",
      FieldLine("Eax", "CacheType", "3"),
      FieldLine("Eax", "CacheLevel", "3"),
      FieldLine("Eax", "SelfInitializingCache", "1"),
      FieldLine("Eax", "FullyAssociativeCache", "0"),
      FieldLine("Eax", "MaximumAddressableIdsForLogicalProcessors", "F"),
      FieldLine("Eax", "MaximumAddressableIdsForProcessorCores", "7"),
      FieldLine("Ebx", "LineSize", "3F"),
      FieldLine("Ebx", "LinePartitions", "0"),
      FieldLine("Ebx", "Ways", "F"),
      FieldLine("Ecx", "NumberOfSets", "FFF"),
      FieldLine("Edx", "Invalidate", "0"),
      FieldLine("Edx", "CacheInclusiveness", "1"),
      FieldLine("Edx", "ComplexCacheIndexing", "1"),
  };
  EXPECT_EQ(std::vector<std::string>(Lines.begin() + 45, Lines.end()), L3);

  EXPECT_EQ(LinesStartingWith(Run, kPrefix), (std::vector<std::string>{Header(0), Header(1), Header(2), Header(3)}));
  // Sub-leaf 4 (type 0) ends the walk: asked, not shown, nothing after it.
  EXPECT_EQ(QueriedSubLeaves(Run, 4), (std::set<uint32_t>{0, 1, 2, 3, 4}));
}

struct WalkCase {
  const char *Name;
  std::vector<CpuidAnswer> SubLeaves;  // sub-leaf 0, 1, ...; the rest zeros
  bool Endless;                        // every other sub-leaf answers a cache too
  uint32_t PrintedCaches;
  // Equals PrintedCaches when a type 0 sub-leaf ends the walk, since that one is asked too. At the
  // bound no such sub-leaf is reached, so 64 caches end with 0x3F.
  uint32_t LastQueried;
};

TEST(CacheParamsTest, WalkEndsAtCacheTypeZeroOrAtTheBound) {
  // The type is the low five bits of EAX. 0xFFFFFFE0 has them all clear and ends the walk despite
  // its other bits, while the reserved type 0x1F still prints a block.
  const std::vector<WalkCase> Cases = {
      {"type 0 at sub-leaf 0", {}, false, 0, 0},
      {"type bits 0 with other bits set", {{0xFFFFFFE0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}}, false, 0, 0},
      {"one reserved type", {{0x0000001F, 0, 0, 0}}, false, 1, 1},
      {"four caches", {{0x121, 0, 0, 0}, {0x122, 0, 0, 0}, {0x143, 0, 0, 0}, {0x163, 0, 0, 0}}, false, 4, 4},
      {"never type 0", {}, true, 64, 0x3F},
  };
  for (const WalkCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    DumpCpu Cpu = CpuWithLimits(4, 0x80000000);
    if (C.Endless) {
      Cpu.SetAllSubLeaves(4, 0x00000121, 0x01C0003F, 0x3F, 0);
    }
    for (uint32_t I = 0; I < C.SubLeaves.size(); ++I) {
      const CpuidAnswer &A = C.SubLeaves[I];
      Cpu.Set(4, I, A.Eax, A.Ebx, A.Ecx, A.Edx);
    }
    const RunResult Run = RunOn(Cpu);
    const auto Headers = LinesStartingWith(Run, kPrefix);
    // Must hold before the loop indexes Headers.
    ASSERT_EQ(Headers.size(), C.PrintedCaches);
    for (uint32_t I = 0; I < C.PrintedCaches; ++I) {
      EXPECT_EQ(Headers[I], Header(I));
    }
    EXPECT_EQ(ReportLines(Run, kPrefix).size(), 15u * C.PrintedCaches);
    const auto SubLeaves = QueriedSubLeaves(Run, 4);
    ASSERT_FALSE(SubLeaves.empty());
    // The highest sub-leaf asked is LastQueried and there are LastQueried + 1 of them, so the walk
    // covered 0 to LastQueried without a gap.
    EXPECT_EQ(*SubLeaves.rbegin(), C.LastQueried);
    EXPECT_EQ(SubLeaves.size(), C.LastQueried + 1) << "no sub-leaf skipped or asked twice";
    // 0x40 is the first sub-leaf past the bound of 64.
    EXPECT_FALSE(Queried(Run, 4, 0x40));
  }
}

}  // namespace
