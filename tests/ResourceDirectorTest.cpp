// Leaves 0x0F and 0x10: resource director monitoring and allocation.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Checks the report for leaves 0x0F and 0x10 on simulated processors that answer all zeros, all
// ones or the values of a recorded dump. Each test fills a DumpCpu, runs the report with RunOn and
// cuts out the lines of the two leaves by the names held here. Zeros show that the set of
// sub-leaves is fixed, ones show which registers are fetched and how wide each field is, and the
// dump shows that real values reach the right lines. The two leaves are independent sections, so
// they are compared separately.
const std::string kMonitoring = "CPUID_INTEL_RDT_MONITORING";
const std::string kAllocation = "CPUID_INTEL_RDT_ALLOCATION";

// A processor without resource director technology still gets every
// sub-leaf, each all zeros.
TEST(RdtTest, ProcessorWithoutRdtShowsEverySubLeafAsZeros) {
  // A limit of 0x10 is the lowest that admits both leaves. Nothing else is set, so their registers
  // answer zero.
  DumpCpu Cpu = CpuWithLimits(0x10, 0x80000000);
  const RunResult Run = RunOn(Cpu);
  const std::string Zeros = RegisterLine(0, 0, 0, 0);
  const std::vector<std::string> Monitoring = {
      SubLeafHeader(kMonitoring, 0x0F, 0),
      Zeros,
      FieldLine("Ebx", "Maximum_RMID_Range", "0"),
      FieldLine("Edx", "L3CacheRDT_M", "0"),
      SubLeafHeader(kMonitoring, 0x0F, 1),
      Zeros,
      FieldLine("Ebx", "OccupancyConversionFactor", "0"),
      FieldLine("Ecx", "Maximum_RMID_Range", "0"),
      FieldLine("Edx", "L3CacheOccupancyMonitoring", "0"),
      FieldLine("Edx", "L3CacheTotalBandwidthMonitoring", "0"),
      FieldLine("Edx", "L3CacheLocalBandwidthMonitoring", "0"),
  };
  // Sub-leaves 1 and 2 differ in form: the two Ecx fields belong to sub-leaf 1 alone.
  const std::vector<std::string> Allocation = {
      SubLeafHeader(kAllocation, 0x10, 0),
      Zeros,
      FieldLine("Ebx", "L3CacheAllocation", "0"),
      FieldLine("Ebx", "L2CacheAllocation", "0"),
      SubLeafHeader(kAllocation, 0x10, 1),
      Zeros,
      FieldLine("Eax", "CapacityLength", "0"),
      FieldLine("Ebx", "AllocationUnitBitMap", "0"),
      FieldLine("Ecx", "CosUpdatesInfrequent", "0"),
      FieldLine("Ecx", "CodeDataPrioritization", "0"),
      FieldLine("Edx", "HighestCosNumber", "0"),
      SubLeafHeader(kAllocation, 0x10, 2),
      Zeros,
      FieldLine("Eax", "CapacityLength", "0"),
      FieldLine("Ebx", "AllocationUnitBitMap", "0"),
      FieldLine("Edx", "HighestCosNumber", "0"),
  };
  // Whole lists are compared, so an extra line, a missing one or a changed order fails as well as
  // a wrong value.
  EXPECT_EQ(ReportLines(Run, kMonitoring + " "), Monitoring);
  EXPECT_EQ(ReportLines(Run, kAllocation + " "), Allocation);
}

// Every register all ones: the registers a sub-leaf does not fetch show 0,
// and each field shows only its own bits.
TEST(RdtTest, UnfetchedRegistersShowZeroAndFieldsTheirOwnBits) {
  DumpCpu Cpu = CpuWithLimits(0x10, 0x80000000);
  // The answer is the same for all sub-leaves, so a zero in the output can only come from the
  // report leaving a register out.
  Cpu.SetAllSubLeaves(0x0F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  Cpu.SetAllSubLeaves(0x10, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  const RunResult Run = RunOn(Cpu);
  // Sub-leaf 0 uses EBX and EDX, so EAX and ECX show 0 although the processor answers ones.
  // Sub-leaf 1 adds ECX.
  const std::vector<std::string> Monitoring = {
      SubLeafHeader(kMonitoring, 0x0F, 0),
      RegisterLine(0, 0xFFFFFFFF, 0, 0xFFFFFFFF),
      FieldLine("Ebx", "Maximum_RMID_Range", "FFFFFFFF"),
      FieldLine("Edx", "L3CacheRDT_M", "1"),
      SubLeafHeader(kMonitoring, 0x0F, 1),
      RegisterLine(0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
      FieldLine("Ebx", "OccupancyConversionFactor", "FFFFFFFF"),
      FieldLine("Ecx", "Maximum_RMID_Range", "FFFFFFFF"),
      FieldLine("Edx", "L3CacheOccupancyMonitoring", "1"),
      FieldLine("Edx", "L3CacheTotalBandwidthMonitoring", "1"),
      FieldLine("Edx", "L3CacheLocalBandwidthMonitoring", "1"),
  };
  // The values give the field widths: 1F is five bits, FFFF sixteen and FFFFFFFF the whole
  // register. Sub-leaf 0 fetches EBX only, sub-leaf 1 all four registers, and sub-leaf 2 all but
  // ECX, which is why its register line has a 0 there.
  const std::vector<std::string> Allocation = {
      SubLeafHeader(kAllocation, 0x10, 0),
      RegisterLine(0, 0xFFFFFFFF, 0, 0),
      FieldLine("Ebx", "L3CacheAllocation", "1"),
      FieldLine("Ebx", "L2CacheAllocation", "1"),
      SubLeafHeader(kAllocation, 0x10, 1),
      RegisterLine(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF),
      FieldLine("Eax", "CapacityLength", "1F"),
      FieldLine("Ebx", "AllocationUnitBitMap", "FFFFFFFF"),
      FieldLine("Ecx", "CosUpdatesInfrequent", "1"),
      FieldLine("Ecx", "CodeDataPrioritization", "1"),
      FieldLine("Edx", "HighestCosNumber", "FFFF"),
      SubLeafHeader(kAllocation, 0x10, 2),
      RegisterLine(0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF),
      FieldLine("Eax", "CapacityLength", "1F"),
      FieldLine("Ebx", "AllocationUnitBitMap", "FFFFFFFF"),
      FieldLine("Edx", "HighestCosNumber", "FFFF"),
  };
  EXPECT_EQ(ReportLines(Run, kMonitoring + " "), Monitoring);
  EXPECT_EQ(ReportLines(Run, kAllocation + " "), Allocation);
}

// A Skylake Xeon, whose dump lists sub-leaf 0 of leaves 0x0F and 0x10 and
// nothing else (the other sub-leaves answered zeros): each value lands in
// its own field, and sub-leaves 1 and 2 are still reported.
TEST(RdtTest, SkylakeXeonDumpValuesLandInTheirFields) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump("GenuineIntel0050654_SkylakeXeon_CPUID.txt", Cpu, Error)) << Error;
  const RunResult Run = RunOn(Cpu);
  const auto Monitoring = ReportLines(Run, kMonitoring + " ");
  // The size is asserted before the lines are indexed. Sub-leaf 0 takes 4 lines, header, registers
  // and 2 fields; sub-leaf 1 takes 7, with 5 fields.
  ASSERT_EQ(Monitoring.size(), 11u);
  EXPECT_EQ(Monitoring[1], RegisterLine(0, 0x8F, 0, 2));
  EXPECT_EQ(Monitoring[2], FieldLine("Ebx", "Maximum_RMID_Range", "8F"));
  // EDX is 2, so the flag is bit 1, and it is shown as 1 and not as the register's value.
  EXPECT_EQ(Monitoring[3], FieldLine("Edx", "L3CacheRDT_M", "1"));
  EXPECT_EQ(Monitoring[5], RegisterLine(0, 0, 0, 0));
  const auto Allocation = ReportLines(Run, kAllocation + " ");
  // Three sub-leaves of 4, 7 and 5 lines make 16.
  ASSERT_EQ(Allocation.size(), 16u);
  EXPECT_EQ(Allocation[1], RegisterLine(0, 0x0A, 0, 0));
  // EBX 0x0A has bits 1 and 3 set. Bit 1 is this flag and bit 2, the one for L2, is clear. Bit 3
  // has no field line and shows only in the register line.
  EXPECT_EQ(Allocation[2], FieldLine("Ebx", "L3CacheAllocation", "1"));
  EXPECT_EQ(Allocation[3], FieldLine("Ebx", "L2CacheAllocation", "0"));
  // The 4 lines of sub-leaf 0 and the 7 of sub-leaf 1 come first, so the header of sub-leaf 2 is
  // at index 11.
  EXPECT_EQ(Allocation[11], SubLeafHeader(kAllocation, 0x10, 2));
  // Sub-leaf 3 (memory bandwidth allocation) is not one this report shows.
  EXPECT_FALSE(Queried(Run, 0x10, 3));
}

}  // namespace
