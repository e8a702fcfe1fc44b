// The walk's steps for leaves 0x0F to 0x17: in leaf order, after the report
// of leaf 0x0D and before that of leaf 0x80000000, each exactly once.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

TEST(WalkOrderTest, Leaves0FTo17InOrderOnce) {
  DumpCpu Cpu = CpuWithLimits(0x17, 0x80000008);
  Cpu.Set(0x07, 0, 0, 1u << 2, 0, 0);  // SGX
  Cpu.Set(0x14, 0, 1, 0, 0, 0);        // one encodings sub-leaf
  Cpu.Set(0x17, 0, 3, 0, 0, 0);        // a vendor brand string
  const RunResult Run = RunOn(Cpu);

  // Every header line after the last one of leaf 0x0D, up to that of leaf
  // 0x80000000.
  const std::vector<std::string> All = LinesStartingWith(Run, "CPUID_");
  size_t First = All.size();
  for (size_t I = 0; I < All.size(); ++I) {
    if (All[I].find("(Leaf 0000000D") != std::string::npos) {
      First = I + 1;
    }
  }
  ASSERT_LT(First, All.size()) << "no report of leaf 0x0D before these";
  std::vector<std::string> Headers;
  for (size_t I = First; I < All.size(); ++I) {
    Headers.push_back(All[I]);
    if (All[I].find("(Leaf 80000000") != std::string::npos) {
      break;
    }
  }
  const std::vector<std::string> Late = {
      SubLeafHeader("CPUID_INTEL_RDT_MONITORING", 0x0F, 0),
      SubLeafHeader("CPUID_INTEL_RDT_MONITORING", 0x0F, 1),
      SubLeafHeader("CPUID_INTEL_RDT_ALLOCATION", 0x10, 0),
      SubLeafHeader("CPUID_INTEL_RDT_ALLOCATION", 0x10, 1),
      SubLeafHeader("CPUID_INTEL_RDT_ALLOCATION", 0x10, 2),
      SubLeafHeader("CPUID_INTEL_SGX", 0x12, 0),
      SubLeafHeader("CPUID_INTEL_SGX", 0x12, 1),
      SubLeafHeader("CPUID_INTEL_PROCESSOR_TRACE", 0x14, 0),
      SubLeafHeader("CPUID_INTEL_PROCESSOR_TRACE", 0x14, 1),
      LeafHeader("CPUID_TIME_STAMP_COUNTER", 0x15),
      LeafHeader("CPUID_PROCESSOR_FREQUENCY", 0x16),
      SubLeafHeader("CPUID_SOC_VENDOR", 0x17, 0),
      SubLeafHeader("CPUID_SOC_VENDOR", 0x17, 1),
      SubLeafHeader("CPUID_SOC_VENDOR", 0x17, 2),
      SubLeafHeader("CPUID_SOC_VENDOR", 0x17, 3),
      LeafHeader("CPUID_EXTENDED_FUNCTION", 0x80000000),
  };
  EXPECT_EQ(Headers, Late);
  // The brand string line closes the report of leaf 0x17, right before the
  // report of leaf 0x80000000.
  const auto Soc = ReportLines(Run, "CPUID_SOC_VENDOR ");
  ASSERT_FALSE(Soc.empty());
  EXPECT_EQ(Soc.back(), "Vendor Brand String = ");
  for (uint32_t Leaf : {0x0Eu, 0x11u, 0x13u, 0x18u}) {
    EXPECT_FALSE(Queried(Run, Leaf)) << Leaf;
  }
  EXPECT_EQ(Run.OutstandingPools, 0u);
}

}  // namespace
