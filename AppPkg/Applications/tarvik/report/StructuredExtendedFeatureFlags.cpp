// Leaf 0x07: structured extended feature flags, sub-leaves 0 to the maximum
// that sub-leaf 0 reports.
#include "ReportLines.h"
#include "Reports.h"

void ReportStructuredExtendedFeatureFlags(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // EAX of sub-leaf 0 is the highest sub-leaf. It is read once; the EAX
  // column of every sub-leaf's register line shows it.
  UINT32 MaxSubLeaf = 0;
  AsmCpuidEx(Row.Leaf, 0, &MaxSubLeaf, nullptr, nullptr, nullptr);

  // Real processors report a small maximum (0 to 2 so far); one beyond the
  // row's bound (0xFFFFFFFF from a broken hypervisor) is walked only up to
  // it, which also keeps the sub-leaf counter from wrapping.
  const UINT32 LastSubLeaf = MaxSubLeaf < Row.LastSubLeaf ? MaxSubLeaf : Row.LastSubLeaf;
  for (UINT32 SubLeaf = Row.FirstSubLeaf; SubLeaf <= LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {MaxSubLeaf, 0, 0, 0};
    AsmCpuidEx(Row.Leaf, SubLeaf, nullptr, &Registers.Ebx, &Registers.Ecx, nullptr);
    // An empty sub-leaf is skipped, not taken as the end: a later one may
    // still hold flags.
    if (Registers.Ebx == 0 && Registers.Ecx == 0) {
      continue;
    }
    PrintReport(Row, SubLeaf, Registers);
  }
}
