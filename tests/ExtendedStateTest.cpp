// Leaf 0x0D: sub-leaf 0 and sub-leaf 1 always, then the state components
// of sub-leaves 2 to 31 that the processor describes.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// The opening parenthesis keeps the prefix from matching a report whose name merely begins the
// same way.
const std::string kPrefix = "CPUID_EXTENDED_STATE (";

std::string Header(uint32_t SubLeaf) { return SubLeafHeader("CPUID_EXTENDED_STATE", 0x0D, SubLeaf); }

// Reads the sub-leaf numbers back from the printed headers, in printed order and with any repeats,
// so a comparison with a list checks all of that.
std::vector<uint32_t> PrintedSubLeaves(const RunResult &Run) {
  std::vector<uint32_t> Out;
  for (const std::string &Line : LinesStartingWith(Run, kPrefix)) {
    // Takes the eight hex digits before the last character, so a header ending in "0000001F)"
    // gives 31. A line is never too short for this, because the prefix alone has 22 characters.
    Out.push_back(static_cast<uint32_t>(std::stoul(Line.substr(Line.size() - 9, 8), nullptr, 16)));
  }
  return Out;
}

TEST(ExtendedStateTest, AllZeroProcessorStillShowsSubLeavesZeroAndOne) {
  // Leaf 0x0D gets no values of its own, so every sub-leaf of it answers with zeros.
  DumpCpu Cpu = CpuWithLimits(0x0D, 0x80000000);
  const RunResult Run = RunOn(Cpu);
  const std::string Zeros = "  EAX:00000000  EBX:00000000  ECX:00000000  EDX:00000000";
  const std::vector<std::string> Expected = {
      Header(0),
      Zeros,
      FieldLine("Eax", "x87", "0"),
      FieldLine("Eax", "SSE", "0"),
      FieldLine("Eax", "AVX", "0"),
      FieldLine("Eax", "MPX", "0"),
      FieldLine("Eax", "AVX_512", "0"),
      FieldLine("Eax", "IA32_XSS", "0"),
      FieldLine("Eax", "PKRU", "0"),
      FieldLine("Ebx", "EnabledSaveStateSize", "0"),
      FieldLine("Ecx", "SupportedSaveStateSize", "0"),
      FieldLine("Edx", "XCR0_Supported_32_63", "0"),
      Header(1),
      Zeros,
      FieldLine("Eax", "XSAVEOPT", "0"),
      FieldLine("Eax", "XSAVEC", "0"),
      FieldLine("Eax", "XGETBV", "0"),
      FieldLine("Eax", "XSAVES", "0"),
      FieldLine("Ebx", "EnabledSaveStateSize_XCR0_IA32_XSS", "0"),
      FieldLine("Ecx", "XCR0", "0"),
      FieldLine("Ecx", "PT", "0"),
      FieldLine("Ecx", "XCR0_1", "0"),
      FieldLine("Edx", "IA32_XSS_Supported_32_63", "0"),
  };
  // The list ends with sub-leaf 1, so this also shows that no all-zero component is printed.
  EXPECT_EQ(ReportLines(Run, kPrefix), Expected);
  // Every component sub-leaf is asked, even with nothing to show.
  std::set<uint32_t> All;
  for (uint32_t I = 0; I <= 31; ++I) {
    All.insert(I);
  }
  EXPECT_EQ(QueriedSubLeaves(Run, 0x0D), All);
}

TEST(ExtendedStateTest, SubLeafZeroAndOneFields) {
  struct Case {
    uint32_t SubLeaf;
    CpuidAnswer Registers;
    // Index 0 is the header and 1 the register line, so fields start at 2. In sub-leaf 1 that puts
    // PT at 8.
    size_t Line;  // index within that sub-leaf's lines
    std::string Expected;
  };
  // Most rows pair a field with bits beside it. ECX 0xFFFFFCFF clears only bits 8 and 9, so XCR0
  // still reads FF; EAX 0xFFFFFFF8 sets bit 3 but not bit 2, so XSAVES is 1 and XGETBV 0.
  const std::vector<Case> Cases = {
      // 0xE7: x87, SSE, AVX and the three AVX-512 components, no MPX.
      {0, {0xE7, 0, 0, 0}, 5, FieldLine("Eax", "MPX", "0")},
      {0, {0xE7, 0, 0, 0}, 6, FieldLine("Eax", "AVX_512", "7")},
      {0, {0x18, 0, 0, 0}, 5, FieldLine("Eax", "MPX", "3")},
      {0, {0xFFFFFE00, 0, 0, 0}, 8, FieldLine("Eax", "PKRU", "1")},
      {0, {0, 0, 0, 0x80000000}, 11, FieldLine("Edx", "XCR0_Supported_32_63", "80000000")},
      {1, {0, 0, 0x100, 0}, 7, FieldLine("Ecx", "XCR0", "0")},
      {1, {0, 0, 0x100, 0}, 8, FieldLine("Ecx", "PT", "1")},
      {1, {0, 0, 0x100, 0}, 9, FieldLine("Ecx", "XCR0_1", "0")},
      {1, {0, 0, 0x200, 0}, 8, FieldLine("Ecx", "PT", "0")},
      {1, {0, 0, 0x200, 0}, 9, FieldLine("Ecx", "XCR0_1", "1")},
      {1, {0, 0, 0xFFFFFCFF, 0}, 7, FieldLine("Ecx", "XCR0", "FF")},
      {1, {0xFFFFFFF8, 0, 0, 0}, 5, FieldLine("Eax", "XSAVES", "1")},
      {1, {0xFFFFFFF8, 0, 0, 0}, 4, FieldLine("Eax", "XGETBV", "0")},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Expected);
    DumpCpu Cpu = CpuWithLimits(0x0D, 0x80000000);
    Cpu.Set(0x0D, C.SubLeaf, C.Registers.Eax, C.Registers.Ebx, C.Registers.Ecx, C.Registers.Edx);
    const RunResult Run = RunOn(Cpu);
    const auto Lines = ReportLines(Run, kPrefix);
    // Twelve lines for sub-leaf 0 and eleven for sub-leaf 1. The sub-leaf that a case does not set
    // is printed all the same, with zeros, and no component follows.
    ASSERT_EQ(Lines.size(), 12u + 11u);
    // Sub-leaf 1 starts after the twelve lines of sub-leaf 0, so its PT line is Lines[20].
    const size_t First = C.SubLeaf == 0 ? 0 : 12;
    EXPECT_EQ(Lines[First], Header(C.SubLeaf));
    EXPECT_EQ(Lines[First + 1], RegisterLine(C.Registers.Eax, C.Registers.Ebx, C.Registers.Ecx, C.Registers.Edx));
    EXPECT_EQ(Lines[First + C.Line], C.Expected);
  }
}

TEST(ExtendedStateTest, ComponentsAreTheNonZeroSubLeavesOfTwoToThirtyOne) {
  DumpCpu Cpu = CpuWithLimits(0x0D, 0x80000000);
  // The Skylake dump's sub-leaves 0 to 4, then components that show one
  // register only, and sub-leaves past 31 that the walk must not reach even
  // though sub-leaf 0 EDX and sub-leaf 1 EDX claim components up there.
  Cpu.Set(0x0D, 0, 0x0000001F, 0x00000440, 0x00000440, 0xFFFFFFFF);
  Cpu.Set(0x0D, 1, 0x0000000F, 0x000003C0, 0x00000100, 0xFFFFFFFF);
  Cpu.Set(0x0D, 2, 0x00000100, 0x00000240, 0x00000000, 0x00000000);
  Cpu.Set(0x0D, 3, 0x00000040, 0x000003C0, 0x00000000, 0x00000000);
  Cpu.Set(0x0D, 4, 0x00000040, 0x00000400, 0x00000000, 0x00000000);
  // Size and offset are both 0 here; a non-zero ECX alone must be enough to print the component.
  Cpu.Set(0x0D, 8, 0x00000000, 0x00000000, 0x00000001, 0x00000000);
  // EDX has no field in a component's report, yet a value there counts as well, so the test for an
  // empty sub-leaf has to look at all four registers.
  Cpu.Set(0x0D, 17, 0x00000000, 0x00000000, 0x00000000, 0x00000001);
  // The last sub-leaf of the range, which catches a walk that stops one short.
  Cpu.Set(0x0D, 31, 0x00000008, 0x00000000, 0x00000003, 0x00000000);
  // This and sub-leaf 63 hold a plausible size and offset, so they would be printed if the walk
  // got to them.
  Cpu.Set(0x0D, 32, 0x00000040, 0x00000A80, 0x00000000, 0x00000000);
  Cpu.Set(0x0D, 63, 0x00000040, 0x00000A80, 0x00000000, 0x00000000);
  const RunResult Run = RunOn(Cpu);
  // Gaps such as 5 to 7 are passed over and do not end the walk.
  EXPECT_EQ(PrintedSubLeaves(Run), (std::vector<uint32_t>{0, 1, 2, 3, 4, 8, 17, 31}));
  const auto Lines = ReportLines(Run, kPrefix);
  // Six components of six lines each: a header, a register line and four fields. With the 23 lines
  // before them that makes 59.
  ASSERT_EQ(Lines.size(), 12u + 11u + 6u * 6u);
  const std::vector<std::string> AvxComponent(Lines.begin() + 23, Lines.begin() + 29);
  EXPECT_EQ(AvxComponent,
            (std::vector<std::string>{
                Header(2),
                "  EAX:00000100  EBX:00000240  ECX:00000000  EDX:00000000",
                FieldLine("Eax", "FeatureSaveStateSize", "100"),
                FieldLine("Ebx", "FeatureSaveStateOffset", "240"),
                FieldLine("Ecx", "XSS", "0"),
                FieldLine("Ecx", "Compacted", "0"),
            }));
  const std::vector<std::string> LastComponent(Lines.end() - 6, Lines.end());
  EXPECT_EQ(LastComponent,
            (std::vector<std::string>{
                Header(31),
                "  EAX:00000008  EBX:00000000  ECX:00000003  EDX:00000000",
                FieldLine("Eax", "FeatureSaveStateSize", "8"),
                FieldLine("Ebx", "FeatureSaveStateOffset", "0"),
                FieldLine("Ecx", "XSS", "1"),
                FieldLine("Ecx", "Compacted", "1"),
            }));
  // The set is sorted, so its last element is the highest sub-leaf asked for. The printed list
  // alone would not show a query past 31 that was then dropped.
  EXPECT_EQ(*QueriedSubLeaves(Run, 0x0D).rbegin(), 31u);
}

}  // namespace
