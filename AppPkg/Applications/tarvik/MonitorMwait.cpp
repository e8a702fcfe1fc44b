// Leaf 0x05: MONITOR/MWAIT line sizes and the C-state sub-states.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// Each EDX nibble counts the MWAIT sub-states of one C-state.
constexpr Field kMonitorMwaitFields[] = {
    Bits(Eax, "SmallestMonitorLineSize", 15, 0),
    Bits(Ebx, "LargestMonitorLineSize", 15, 0),
    Flag(Ecx, "ExtensionsSupported", 0),
    Flag(Ecx, "InterruptAsBreak", 1),
    Bits(Edx, "C0States", 3, 0),
    Bits(Edx, "C1States", 7, 4),
    Bits(Edx, "C2States", 11, 8),
    Bits(Edx, "C3States", 15, 12),
    Bits(Edx, "C4States", 19, 16),
    Bits(Edx, "C5States", 23, 20),
    Bits(Edx, "C6States", 27, 24),
    Bits(Edx, "C7States", 31, 28),
};
static_assert(AreValidFields(kMonitorMwaitFields));

}  // namespace

void ReportMonitorMwait() {
  if (MaxBasicLeaf < CPUID_MONITOR_MWAIT) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_MONITOR_MWAIT, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  Print(u"CPUID_MONITOR_MWAIT (Leaf %08x)\n", CPUID_MONITOR_MWAIT);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kMonitorMwaitFields);
}
