// Leaves 0x15 (time stamp counter and core crystal clock) and 0x16
// (processor base, maximum and bus frequencies).
#include "ReportLines.h"
#include "Reports.h"

// The ratio (EBX/EAX) and the crystal frequency (ECX) are shown raw in the
// register line only; no frequency is computed from them.
void ReportTimeStampCounter(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, nullptr);
  PrintReport(Row, 0, Registers);
}

void ReportProcessorFrequency(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, nullptr);
  PrintReport(Row, 0, Registers);
}
