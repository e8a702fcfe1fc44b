// Leaf 0x0A: architectural performance monitoring.
#include "ReportLines.h"
#include "Reports.h"

void ReportArchitecturalPerformanceMonitoring(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // ECX is not decoded here, so it is left unfetched.
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, nullptr, &Registers.Edx);
  PrintReport(Row, 0, Registers);
}
