// Leaf 0x05: MONITOR/MWAIT line sizes and the C-state sub-states.
#include "ReportLines.h"
#include "Reports.h"

void ReportMonitorMwait(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintReport(Row, 0, Registers);
}
