// The frame: banner, leaf limits, the reports of leaves 0x00 and 0x80000000.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Limits of 0 and 0x80000008 keep the basic part to leaf 0x00, so the first five lines can be
// checked by index.
TEST(FrameTest, BannerThenSignatureReportThenExtendedFunction) {
  DumpCpu Cpu = CpuWithLimits(0, 0x80000008);
  const RunResult Run = RunOn(Cpu);
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  // ASSERT rather than EXPECT: a shorter run must end the test here, or the indexing below would
  // read past the vector's end.
  ASSERT_GE(Run.Lines.size(), 5u);
  EXPECT_EQ(Run.Lines[0], "UEFI TARVIK Version 0.5");
  EXPECT_EQ(Run.Lines[1], "CPUID_SIGNATURE (Leaf 00000000)");
  EXPECT_EQ(Run.Lines[2], "  EAX:00000000  EBX:756E6547  ECX:6C65746E  EDX:49656E69");
  EXPECT_EQ(Run.Lines[3], FieldLine("Eax", "MaximumLeaf", "0"));
  // The text is read low byte first in the order EBX, EDX, ECX: 756E6547 is "Genu", 49656E69
  // "ineI", 6C65746E "ntel".
  EXPECT_EQ(Run.Lines[4], "  Signature = GenuineIntel");
  const auto Extended = ReportLines(Run, "CPUID_EXTENDED_FUNCTION ");
  ASSERT_EQ(Extended.size(), 3u);
  EXPECT_EQ(Extended[0], "CPUID_EXTENDED_FUNCTION (Leaf 80000000)");
  EXPECT_EQ(Extended[1], "  EAX:80000008  EBX:00000000  ECX:00000000  EDX:00000000");
  EXPECT_EQ(Extended[2], FieldLine("Eax", "MaximumExtendedFunction", "80000008"));
  EXPECT_EQ(Run.OutstandingPools, 0u);
  EXPECT_FALSE(Run.BadFree);
  EXPECT_EQ(Run.PrintCalls, Run.Lines.size()) << "one Print call per line";
}

// The other three registers are given nonzero answers, so zeros in the register line show that
// they were not taken from the processor.
TEST(FrameTest, ExtendedFunctionFetchesEaxOnly) {
  DumpCpu Cpu = CpuWithLimits(0, 0x80000004);
  Cpu.Set(0x80000000, 0x80000004, 0x11111111, 0x22222222, 0x33333333);
  const RunResult Run = RunOn(Cpu);
  const auto Extended = ReportLines(Run, "CPUID_EXTENDED_FUNCTION ");
  ASSERT_GE(Extended.size(), 2u);
  EXPECT_EQ(Extended[1], "  EAX:80000004  EBX:00000000  ECX:00000000  EDX:00000000");
}

// ECX and EDX still hold text, which must not appear after the NUL in EBX's third byte.
TEST(FrameTest, SignatureEndsAtAnEarlyNul) {
  DumpCpu Cpu;
  Cpu.Set(0x00, 0, 0x00006547, 0x6C65746E, 0x49656E69);  // "Ge" then NUL
  const RunResult Run = RunOn(Cpu);
  ASSERT_GE(Run.Lines.size(), 5u);
  EXPECT_EQ(Run.Lines[4], "  Signature = Ge");
}

TEST(FrameTest, SignatureControlBytesCannotForgeLines) {
  DumpCpu Cpu;
  // EBX "A\r\nB", EDX "\x1B[2J", ECX "C\x7F\x85" then NUL
  Cpu.Set(0x00, 0, 0x420A0D41, 0x00857F43, 0x4A325B1B);
  const RunResult Run = RunOn(Cpu);
  bool WellFormed = false;
  SplitCrLf(Run.Text, &WellFormed);
  EXPECT_TRUE(WellFormed);
  ASSERT_GE(Run.Lines.size(), 5u);
  // CR, LF, ESC, 0x7F and 0x85 each become one "?", while the printable "[2J" stays.
  EXPECT_EQ(Run.Lines[4], "  Signature = A??B?[2JC??");
}

TEST(FrameTest, ApplicationAlwaysReturnsSuccessEvenWhenPrintingFails) {
  DumpCpu Cpu = CpuWithLimits(0x17, 0x80000008);
  TestFirmware Firmware;
  Firmware.FailAllAllocations(true);
  const EFI_STATUS Status = RunApplication(Firmware, Cpu);
  EXPECT_EQ(Status, EFI_SUCCESS);
  EXPECT_TRUE(Firmware.Output().empty());
  // Proves that printing was attempted, so the empty output comes from the failed allocations.
  EXPECT_GT(Firmware.Allocations(), 0u);
}

}  // namespace
