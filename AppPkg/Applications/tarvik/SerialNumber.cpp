// Leaf 0x03: the processor serial number of the Pentium III.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// Leaf 0x01 EDX bit 18: the serial number is present and enabled. Without
// it leaf 0x03 holds no serial number (later processors reserve the leaf),
// so it is not queried at all.
constexpr Field kPsnFlag = Flag(Edx, "PSN", 18);
static_assert(IsValidField(kPsnFlag));

}  // namespace

void ReportSerialNumber() {
  // The header comes before the gate: every run shows this line, so a
  // processor without the feature still says so in the report.
  Print(u"CPUID_SERIAL_NUMBER (Leaf %08x)\n", CPUID_SERIAL_NUMBER);
  if (MaxBasicLeaf < CPUID_SERIAL_NUMBER) {
    return;
  }

  CpuidRegisters VersionInfo = {};
  AsmCpuid(CPUID_VERSION_INFO, nullptr, nullptr, nullptr, &VersionInfo.Edx);
  if (FieldValue(VersionInfo, kPsnFlag) == 0) {
    PrintNotSupported();
    return;
  }

  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_SERIAL_NUMBER, nullptr, nullptr, &Registers.Ecx, &Registers.Edx);
  PrintRegisterLine(Registers);
  // The 96-bit number's top 32 bits are the processor signature (EAX of
  // leaf 0x01); this line shows them as zeros and the lower 64 bits as the
  // processor holds them, EDX first.
  Print(u"  Processor Serial Number = %08x%08x%08x\n", 0u, Registers.Edx, Registers.Ecx);
}
