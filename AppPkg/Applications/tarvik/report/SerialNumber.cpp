// Leaf 0x03: the processor serial number of the Pentium III.
#include "ReportLines.h"
#include "Reports.h"

// Leaf 0x01 EDX bit 18 (kPsnFlag): the serial number is present and
// enabled. Without it leaf 0x03 holds no serial number (later processors
// reserve the leaf), so it is not queried at all.
void ReportSerialNumber(const LeafReport &Row, RunContext &Run) {
  // The header comes before the gate: every run shows this line, so a
  // processor without the feature still says so in the report.
  PrintReportHeader(Row, 0);
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }

  CpuidRegisters VersionInfo = {};
  AsmCpuid(CPUID_VERSION_INFO, nullptr, nullptr, nullptr, &VersionInfo.Edx);
  if (FieldValue(VersionInfo, kPsnFlag) == 0) {
    PrintNotSupported();
    return;
  }

  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, nullptr, nullptr, &Registers.Ecx, &Registers.Edx);
  PrintRegisterLine(Registers);
  // The 96-bit number's top 32 bits are the processor signature (EAX of
  // leaf 0x01); this line shows them as zeros and the lower 64 bits as the
  // processor holds them, EDX first.
  PrintSerialNumberLine(0, Registers.Edx, Registers.Ecx);
}
