// Leaf 0x0B: one report per topology level, ended by the first zero shift
// or by the common sub-leaf bound.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

const std::string kPrefix = "CPUID_EXTENDED_TOPOLOGY (";

std::string Header(uint32_t SubLeaf) { return SubLeafHeader("CPUID_EXTENDED_TOPOLOGY", 0x0B, SubLeaf); }

TEST(ExtendedTopologyTest, TwoLevels) {
  DumpCpu Cpu = CpuWithLimits(0x0B, 0x80000000);
  // The Skylake dump's two levels: SMT (shift 1, 2 threads), core (shift 4).
  Cpu.Set(0x0B, 0, 0x00000001, 0x00000002, 0x00000100, 0x00000000);
  // ECX 0x201 holds the level number 1 in its low byte and the level type 2 in the next.
  Cpu.Set(0x0B, 1, 0x00000004, 0x00000004, 0x00000201, 0x00000000);
  const RunResult Run = RunOn(Cpu);
  const std::vector<std::string> Expected = {
      Header(0),
      "  EAX:00000001  EBX:00000002  ECX:00000100  EDX:00000000",
      FieldLine("Eax", "ApicIdShift", "1"),
      FieldLine("Ebx", "LogicalProcessors", "2"),
      FieldLine("Ecx", "LevelNumber", "0"),
      FieldLine("Ecx", "LevelType", "1"),
      FieldLine("Edx", "x2APIC_ID", "0"),
      Header(1),
      "  EAX:00000004  EBX:00000004  ECX:00000201  EDX:00000000",
      FieldLine("Eax", "ApicIdShift", "4"),
      FieldLine("Ebx", "LogicalProcessors", "4"),
      FieldLine("Ecx", "LevelNumber", "1"),
      FieldLine("Ecx", "LevelType", "2"),
      FieldLine("Edx", "x2APIC_ID", "0"),
  };
  EXPECT_EQ(ReportLines(Run, kPrefix), Expected);
  // Sub-leaf 2 is asked for because only its zero shift tells the walk that the levels have ended;
  // it is not printed.
  EXPECT_EQ(QueriedSubLeaves(Run, 0x0B), (std::set<uint32_t>{0, 1, 2}));
}

TEST(ExtendedTopologyTest, FieldsTakeOnlyTheirBits) {
  DumpCpu Cpu = CpuWithLimits(0x0B, 0x80000000);
  // Shift 0x1F under unnamed EAX bits; EBX bits 16 and 3 give 8 processors;
  // ECX bits above 15 are unnamed; EDX shows whole.
  Cpu.Set(0x0B, 0, 0xFFFFFFFF, 0x00010008, 0xFFFF0305, 0x80000007);
  const RunResult Run = RunOn(Cpu);
  const std::vector<std::string> Expected = {
      Header(0),
      "  EAX:FFFFFFFF  EBX:00010008  ECX:FFFF0305  EDX:80000007",
      FieldLine("Eax", "ApicIdShift", "1F"),
      FieldLine("Ebx", "LogicalProcessors", "8"),
      FieldLine("Ecx", "LevelNumber", "5"),
      FieldLine("Ecx", "LevelType", "3"),
      FieldLine("Edx", "x2APIC_ID", "80000007"),
  };
  EXPECT_EQ(ReportLines(Run, kPrefix), Expected);
}

struct WalkCase {
  const char *Name;
  // The position in the list is the sub-leaf number.
  std::vector<CpuidAnswer> SubLeaves;
  bool Endless;
  uint32_t Printed;
  // When a zero shift ends the walk this equals Printed, since the ending sub-leaf is queried but
  // not shown. At the bound it is one less: 64 reports, last sub-leaf 0x3F.
  uint32_t LastQueried;
};

TEST(ExtendedTopologyTest, WalkEndsAtZeroShiftOrAtTheBound) {
  // The first row has a zero shift beside a non-zero count and level type, so it is the shift
  // alone that ends the walk. In the second, 0xFFFFFFE0 has its low five bits clear and counts as
  // zero.
  const std::vector<WalkCase> Cases = {
      {"zero shift at sub-leaf 0, level type 1", {{0, 1, 0x100, 0}}, false, 0, 0},
      {"zero shift under other EAX bits", {{1, 2, 0x100, 0}, {0xFFFFFFE0, 4, 0x201, 0}}, false, 1, 1},
      {"no levels", {}, false, 0, 0},
      {"never a zero shift", {}, true, 64, 0x3F},
  };
  for (const WalkCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    DumpCpu Cpu = CpuWithLimits(0x0B, 0x80000000);
    if (C.Endless) {
      Cpu.SetAllSubLeaves(0x0B, 1, 1, 0x100, 0);
    }
    for (uint32_t I = 0; I < C.SubLeaves.size(); ++I) {
      const CpuidAnswer &A = C.SubLeaves[I];
      Cpu.Set(0x0B, I, A.Eax, A.Ebx, A.Ecx, A.Edx);
    }
    const RunResult Run = RunOn(Cpu);
    const auto Headers = LinesStartingWith(Run, kPrefix);
    // Must stop the case on a mismatch, as the loop below indexes Headers up to Printed.
    ASSERT_EQ(Headers.size(), C.Printed);
    for (uint32_t I = 0; I < C.Printed; ++I) {
      EXPECT_EQ(Headers[I], Header(I));
    }
    // Each level takes a header, a register line and five fields.
    EXPECT_EQ(ReportLines(Run, kPrefix).size(), 7u * C.Printed);
    const auto SubLeaves = QueriedSubLeaves(Run, 0x0B);
    // Reading the last element of an empty set would be undefined.
    ASSERT_FALSE(SubLeaves.empty());
    EXPECT_EQ(*SubLeaves.rbegin(), C.LastQueried);
    // With the highest sub-leaf known, a size of one more means that every sub-leaf from 0 up to
    // it was asked for, with no gap.
    EXPECT_EQ(SubLeaves.size(), C.LastQueried + 1);
    // 0x40 is the first sub-leaf past the bound.
    EXPECT_FALSE(Queried(Run, 0x0B, 0x40));
  }
}

}  // namespace
