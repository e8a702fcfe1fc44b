// Leaf 0x06: thermal sensor, turbo, HWP and energy-bias capabilities.
#include "ReportLines.h"
#include "Reports.h"

void ReportThermalPowerManagement(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // EDX holds nothing this report decodes, so it is left unfetched.
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, nullptr);
  PrintReport(Row, 0, Registers);
}
