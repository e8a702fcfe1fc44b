// Leaf 0x0A: architectural performance monitoring.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// The EBX event flags print as the processor stores them (a set bit means
// the event is NOT available), and the EDX counters whatever the version in
// EAX says, although EDX is reserved before version 2.
constexpr Field kArchitecturalPerformanceMonitoringFields[] = {
    Bits(Eax, "ArchPerfMonVerID", 7, 0),
    Bits(Eax, "PerformanceMonitorCounters", 15, 8),
    Bits(Eax, "PerformanceMonitorCounterWidth", 23, 16),
    Bits(Eax, "EbxBitVectorLength", 31, 24),
    Flag(Ebx, "UnhaltedCoreCycles", 0),
    Flag(Ebx, "InstructionsRetired", 1),
    Flag(Ebx, "UnhaltedReferenceCycles", 2),
    Flag(Ebx, "LastLevelCacheReferences", 3),
    Flag(Ebx, "LastLevelCacheMisses", 4),
    Flag(Ebx, "BranchInstructionsRetired", 5),
    Flag(Ebx, "AllBranchMispredictRetired", 6),
    Bits(Edx, "FixedFunctionPerformanceCounters", 4, 0),
    Bits(Edx, "FixedFunctionPerformanceCounterWidth", 12, 5),
};
static_assert(AreValidFields(kArchitecturalPerformanceMonitoringFields));

}  // namespace

void ReportArchitecturalPerformanceMonitoring() {
  if (MaxBasicLeaf < CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING) {
    return;
  }
  // ECX is not decoded here, so it is left unfetched.
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING, &Registers.Eax, &Registers.Ebx, nullptr, &Registers.Edx);
  Print(u"CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING (Leaf %08x)\n", CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kArchitecturalPerformanceMonitoringFields);
}
