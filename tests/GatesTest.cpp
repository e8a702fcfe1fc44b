// The gate of every report at every limit that matters: below, at and above
// its leaf, and at the limits that break unsigned comparisons (0x7FFFFFFF,
// 0x80000000, 0xFFFFFFFF). A report whose gate holds prints all its lines,
// even on a processor that answers zeros; one whose gate fails prints none
// and asks nothing. Leaves the walk has no report for are never asked.
#include <gtest/gtest.h>

#include <set>

#include "TestSupport.h"

namespace {

struct Gate {
  const char *Header;  // the report's header name, followed by " ("
  uint32_t Leaf;       // the leaf the gate compares the limit with
  size_t LinesOpen;    // the report's lines when the gate holds
  bool QueriedOpen;    // whether Leaf itself is asked when the gate holds
};

// On GateCpu: zeros everywhere but one cache, one flag of leaf 0x07 (with
// the SGX flag), one topology level; leaf 0x03's serial number flag clear.
const Gate kGates[] = {
    {"CPUID_VERSION_INFO", 0x01, 2 + 1 + 68, true},
    {"CPUID_CACHE_INFO", 0x02, 2, true},
    {"CPUID_SERIAL_NUMBER", 0x03, 2, false},  // header, not-supported line; 0x01 asked
    {"CPUID_CACHE_PARAMS", 0x04, 2 + 13, true},
    {"CPUID_MONITOR_MWAIT", 0x05, 2 + 12, true},
    {"CPUID_THERMAL_POWER_MANAGEMENT", 0x06, 2 + 15, true},
    {"CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS", 0x07, 2 + 30, true},
    {"CPUID_DIRECT_CACHE_ACCESS_INFO", 0x09, 2, true},
    {"CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING", 0x0A, 2 + 13, true},
    {"CPUID_EXTENDED_TOPOLOGY", 0x0B, 2 + 5, true},
    {"CPUID_EXTENDED_STATE", 0x0D, (2 + 10) + (2 + 9), true},
    {"CPUID_INTEL_RDT_MONITORING", 0x0F, (2 + 2) + (2 + 5), true},
    {"CPUID_INTEL_RDT_ALLOCATION", 0x10, (2 + 2) + (2 + 5) + (2 + 3), true},
    {"CPUID_INTEL_SGX", 0x12, (2 + 4) + 2, true},
    {"CPUID_INTEL_PROCESSOR_TRACE", 0x14, 2 + 12, true},
    {"CPUID_TIME_STAMP_COUNTER", 0x15, 2, true},
    {"CPUID_PROCESSOR_FREQUENCY", 0x16, 2 + 3, true},
    {"CPUID_SOC_VENDOR", 0x17, 3, true},  // header, registers, not-supported line
    {"CPUID_EXTENDED_CPU_SIG", 0x80000001, 2 + 8, true},
    {"CPUID_BRAND_STRING1", 0x80000002, 2, true},
    {"CPUID_BRAND_STRING2", 0x80000003, 2, true},
    {"CPUID_BRAND_STRING3", 0x80000004, 2, true},
    {"CPUID_EXTENDED_CACHE_INFO", 0x80000006, 2 + 3, true},
    {"CPUID_EXTENDED_TIME_STAMP_COUNTER", 0x80000007, 2 + 1, true},
    {"CPUID_VIR_PHY_ADDRESS_SIZE", 0x80000008, 2 + 2, true},
};

constexpr uint32_t kNeverAsked[] = {0x08, 0x0C, 0x0E, 0x11, 0x13, 0x18, 0x80000005, 0x80000009};

DumpCpu GateCpu(uint32_t MaxBasic, uint32_t MaxExtended) {
  DumpCpu Cpu = CpuWithLimits(MaxBasic, MaxExtended);
  Cpu.Set(0x04, 0, 0x121, 0, 0, 0);    // one cache, then type 0
  Cpu.Set(0x07, 0, 0, 1u << 2, 0, 0);  // maximum sub-leaf 0, the SGX flag
  Cpu.Set(0x0B, 0, 1, 1, 0x100, 0);    // one level, then shift 0
  return Cpu;
}

// Every limit that opens or closes a gate, and the unsigned edges.
std::set<uint32_t> Limits(bool Extended) {
  std::set<uint32_t> Out = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  for (const Gate &G : kGates) {
    if ((G.Leaf >= 0x80000000) != Extended) {
      continue;
    }
    Out.insert(G.Leaf - 1);
    Out.insert(G.Leaf);
    Out.insert(G.Leaf + 1);
  }
  return Out;
}

void CheckGates(uint32_t MaxBasic, uint32_t MaxExtended) {
  DumpCpu Cpu = GateCpu(MaxBasic, MaxExtended);
  const RunResult Run = RunOn(Cpu);
  for (const Gate &G : kGates) {
    SCOPED_TRACE(G.Header);
    const bool Open = (G.Leaf < 0x80000000 ? MaxBasic : MaxExtended) >= G.Leaf;
    // Leaf 0x03's header stands before its gate.
    const size_t Closed = G.Leaf == 0x03 ? 1 : 0;
    EXPECT_EQ(ReportLines(Run, std::string(G.Header) + " (").size(), Open ? G.LinesOpen : Closed);
    EXPECT_EQ(Queried(Run, G.Leaf), Open && G.QueriedOpen);
  }
  for (uint32_t Leaf : kNeverAsked) {
    EXPECT_FALSE(Queried(Run, Leaf)) << std::hex << Leaf;
  }
  EXPECT_EQ(LinesStartingWith(Run, "Brand String = ").size(), 1u) << "every run has one brand string line";
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
}

TEST(GatesTest, BasicLeavesAtEveryLimit) {
  for (uint32_t Limit : Limits(false)) {
    SCOPED_TRACE(testing::Message() << "MaxBasicLeaf " << std::hex << Limit);
    CheckGates(Limit, 0x80000008);
  }
}

TEST(GatesTest, ExtendedLeavesAtEveryLimit) {
  for (uint32_t Limit : Limits(true)) {
    SCOPED_TRACE(testing::Message() << "MaxExtendedLeaf " << std::hex << Limit);
    CheckGates(0x17, Limit);
  }
}

}  // namespace
