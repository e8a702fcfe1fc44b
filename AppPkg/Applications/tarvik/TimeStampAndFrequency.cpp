// Leaves 0x15 (time stamp counter and core crystal clock) and 0x16
// (processor base, maximum and bus frequencies).
#include "ReportLines.h"
#include "Reports.h"

namespace {

// The frequencies are in MHz and printed in hexadecimal like every other
// field; bits 31:16 of each register are reserved.
constexpr Field kProcessorFrequencyFields[] = {
    Bits(Eax, "ProcessorBaseFrequency", 15, 0),
    Bits(Ebx, "MaximumFrequency", 15, 0),
    Bits(Ecx, "BusFrequency", 15, 0),
};
static_assert(AreValidFields(kProcessorFrequencyFields));

}  // namespace

// The ratio (EBX/EAX) and the crystal frequency (ECX) are shown raw in the
// register line only; no frequency is computed from them.
void ReportTimeStampCounter() {
  if (MaxBasicLeaf < CPUID_TIME_STAMP_COUNTER) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_TIME_STAMP_COUNTER, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, nullptr);
  Print(u"CPUID_TIME_STAMP_COUNTER (Leaf %08x)\n", CPUID_TIME_STAMP_COUNTER);
  PrintRegisterLine(Registers);
}

void ReportProcessorFrequency() {
  if (MaxBasicLeaf < CPUID_PROCESSOR_FREQUENCY) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_PROCESSOR_FREQUENCY, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, nullptr);
  Print(u"CPUID_PROCESSOR_FREQUENCY (Leaf %08x)\n", CPUID_PROCESSOR_FREQUENCY);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kProcessorFrequencyFields);
}
