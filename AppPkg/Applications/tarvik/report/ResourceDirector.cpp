// Leaves 0x0F (resource director monitoring) and 0x10 (resource director
// allocation). Both are gated on MaxBasicLeaf alone: the RDT flags of leaf
// 0x07 are not consulted and no sub-leaf is skipped for a clear capability
// bit, so a processor without the feature shows its zeros. Each row is one
// sub-leaf.
#include "ReportLines.h"
#include "Reports.h"

void ReportIntelRdtMonitoring(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(Row.Leaf, Row.FirstSubLeaf, nullptr, &Registers.Ebx, nullptr, &Registers.Edx);
  PrintReport(Row, Row.FirstSubLeaf, Registers);
}

// The walk calls this one itself, so it tests the leaf limit again.
void ReportRdtL3Monitoring(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(Row.Leaf, Row.FirstSubLeaf, nullptr, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintReport(Row, Row.FirstSubLeaf, Registers);
}

// Sub-leaf 0, then the L3 (sub-leaf 1) and L2 (sub-leaf 2) allocation rows
// after it.
void ReportIntelRdtAllocation(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  const LeafReport &L3 = CatalogueRow<CPUID_INTEL_RDT_ALLOCATION, 1>();
  const LeafReport &L2 = CatalogueRow<CPUID_INTEL_RDT_ALLOCATION, 2>();

  CpuidRegisters Registers = {};
  AsmCpuidEx(Row.Leaf, Row.FirstSubLeaf, nullptr, &Registers.Ebx, nullptr, nullptr);
  PrintReport(Row, Row.FirstSubLeaf, Registers);

  CpuidRegisters L3Registers = {};
  AsmCpuidEx(L3.Leaf, L3.FirstSubLeaf, &L3Registers.Eax, &L3Registers.Ebx, &L3Registers.Ecx, &L3Registers.Edx);
  PrintReport(L3, L3.FirstSubLeaf, L3Registers);

  CpuidRegisters L2Registers = {};
  AsmCpuidEx(L2.Leaf, L2.FirstSubLeaf, &L2Registers.Eax, &L2Registers.Ebx, nullptr, &L2Registers.Edx);
  PrintReport(L2, L2.FirstSubLeaf, L2Registers);
}
