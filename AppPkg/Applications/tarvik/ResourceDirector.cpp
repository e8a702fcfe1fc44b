// Leaves 0x0F (resource director monitoring) and 0x10 (resource director
// allocation). Both are gated on MaxBasicLeaf alone: the RDT flags of leaf
// 0x07 are not consulted and no sub-leaf is skipped for a clear capability
// bit, so a processor without the feature shows its zeros.
#include "ReportLines.h"
#include "Reports.h"

namespace {

constexpr Field kRdtMonitoringFields[] = {
    Bits(Ebx, "Maximum_RMID_Range", 31, 0),
    Flag(Edx, "L3CacheRDT_M", 1),
};
static_assert(AreValidFields(kRdtMonitoringFields));

// Sub-leaf 1 names its ECX "Maximum_RMID_Range" too: the range of the L3
// resource, where sub-leaf 0 gives it for all resources in EBX.
constexpr Field kRdtL3MonitoringFields[] = {
    Bits(Ebx, "OccupancyConversionFactor", 31, 0),
    Bits(Ecx, "Maximum_RMID_Range", 31, 0),
    Flag(Edx, "L3CacheOccupancyMonitoring", 0),
    Flag(Edx, "L3CacheTotalBandwidthMonitoring", 1),
    Flag(Edx, "L3CacheLocalBandwidthMonitoring", 2),
};
static_assert(AreValidFields(kRdtL3MonitoringFields));

constexpr Field kRdtAllocationFields[] = {
    Flag(Ebx, "L3CacheAllocation", 1),
    Flag(Ebx, "L2CacheAllocation", 2),
};
static_assert(AreValidFields(kRdtAllocationFields));

constexpr Field kRdtL3AllocationFields[] = {
    Bits(Eax, "CapacityLength", 4, 0),
    Bits(Ebx, "AllocationUnitBitMap", 31, 0),
    Flag(Ecx, "CosUpdatesInfrequent", 1),
    Flag(Ecx, "CodeDataPrioritization", 2),
    Bits(Edx, "HighestCosNumber", 15, 0),
};
static_assert(AreValidFields(kRdtL3AllocationFields));

constexpr Field kRdtL2AllocationFields[] = {
    Bits(Eax, "CapacityLength", 4, 0),
    Bits(Ebx, "AllocationUnitBitMap", 31, 0),
    Bits(Edx, "HighestCosNumber", 15, 0),
};
static_assert(AreValidFields(kRdtL2AllocationFields));

void PrintMonitoringHeader(UINT32 SubLeaf) {
  Print(u"CPUID_INTEL_RDT_MONITORING (Leaf %08x, Sub-Leaf %08x)\n", CPUID_INTEL_RDT_MONITORING, SubLeaf);
}

void PrintAllocationHeader(UINT32 SubLeaf) {
  Print(u"CPUID_INTEL_RDT_ALLOCATION (Leaf %08x, Sub-Leaf %08x)\n", CPUID_INTEL_RDT_ALLOCATION, SubLeaf);
}

}  // namespace

void ReportIntelRdtMonitoring() {
  if (MaxBasicLeaf < CPUID_INTEL_RDT_MONITORING) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_INTEL_RDT_MONITORING, 0, nullptr, &Registers.Ebx, nullptr, &Registers.Edx);
  PrintMonitoringHeader(0);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kRdtMonitoringFields);
}

// The walk calls this one itself, so it tests the leaf limit again.
void ReportRdtL3Monitoring() {
  if (MaxBasicLeaf < CPUID_INTEL_RDT_MONITORING) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_INTEL_RDT_MONITORING, 1, nullptr, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintMonitoringHeader(1);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kRdtL3MonitoringFields);
}

void ReportIntelRdtAllocation() {
  if (MaxBasicLeaf < CPUID_INTEL_RDT_ALLOCATION) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_INTEL_RDT_ALLOCATION, 0, nullptr, &Registers.Ebx, nullptr, nullptr);
  PrintAllocationHeader(0);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kRdtAllocationFields);

  ReportRdtL3Allocation();
  ReportRdtL2Allocation();
}

void ReportRdtL3Allocation() {
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_INTEL_RDT_ALLOCATION, 1, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintAllocationHeader(1);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kRdtL3AllocationFields);
}

void ReportRdtL2Allocation() {
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_INTEL_RDT_ALLOCATION, 2, &Registers.Eax, &Registers.Ebx, nullptr, &Registers.Edx);
  PrintAllocationHeader(2);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kRdtL2AllocationFields);
}
