// Leaves 0x15 (time stamp counter) and 0x16 (processor frequency).
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

const std::string kTimeStampCounter = "CPUID_TIME_STAMP_COUNTER";
const std::string kFrequency = "CPUID_PROCESSOR_FREQUENCY";

// Both leaves take no sub-leaf (AsmCpuid) and leave EDX unfetched; the
// frequency fields are bits 15:0 of their registers, the register line
// shows the whole value.
TEST(TimeStampAndFrequencyTest, UnfetchedEdxAndSixteenBitFrequencies) {
  DumpCpu Cpu = CpuWithLimits(0x16, 0x80000000);
  Cpu.Set(0x15, 0x11111111, 0x22222222, 0x33333333, 0x44444444);
  Cpu.Set(0x16, 0xABCD0A28, 0xFFFF0C1C, 0x00010064, 0xFFFFFFFF);
  const RunResult Run = RunOn(Cpu);
  EXPECT_EQ(ReportLines(Run, kTimeStampCounter + " "),
            (std::vector<std::string>{LeafHeader(kTimeStampCounter, 0x15),
                                      RegisterLine(0x11111111, 0x22222222, 0x33333333, 0)}));
  EXPECT_EQ(ReportLines(Run, kFrequency + " "),
            (std::vector<std::string>{LeafHeader(kFrequency, 0x16),
                                      RegisterLine(0xABCD0A28, 0xFFFF0C1C, 0x00010064, 0),
                                      FieldLine("Eax", "ProcessorBaseFrequency", "A28"),
                                      FieldLine("Ebx", "MaximumFrequency", "C1C"),
                                      FieldLine("Ecx", "BusFrequency", "64")}));
  for (const CpuidQuery &Q : Run.Queries) {
    if (Q.Leaf == 0x15 || Q.Leaf == 0x16) {
      EXPECT_FALSE(Q.HasSubLeaf) << "leaf " << Q.Leaf;
    }
  }
}

// Leaves 0x15 and 0x16 of a Core i7-6500U (Skylake client, highest basic
// leaf 0x16): ratio 0xD8/2, base 2600 MHz, maximum 3100 MHz, bus 100 MHz.
TEST(TimeStampAndFrequencyTest, SkylakeDump) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump("GenuineIntel00406E3_Skylake_CPUID.txt", Cpu, Error)) << Error;
  const RunResult Run = RunOn(Cpu);
  EXPECT_EQ(ReportLines(Run, kTimeStampCounter + " "),
            (std::vector<std::string>{"CPUID_TIME_STAMP_COUNTER (Leaf 00000015)",
                                      "  EAX:00000002  EBX:000000D8  ECX:00000000  EDX:00000000"}));
  EXPECT_EQ(ReportLines(Run, kFrequency + " "),
            (std::vector<std::string>{"CPUID_PROCESSOR_FREQUENCY (Leaf 00000016)",
                                      "  EAX:00000A28  EBX:00000C1C  ECX:00000064  EDX:00000000",
                                      "  Eax                    ProcessorBaseFrequency: A28",
                                      "  Ebx                          MaximumFrequency: C1C",
                                      "  Ecx                              BusFrequency: 64"}));
  EXPECT_FALSE(Queried(Run, 0x17));
}

}  // namespace
