// Leaf 0x0B: extended topology, one sub-leaf per level (SMT, core, ...).
#include "ReportLines.h"
#include "Reports.h"

void ReportExtendedTopology(const LeafReport &Row) {
  if (MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // The walk ends at the first level with a zero shift (kApicIdShift),
  // whatever its level type says: the shift is what the processor defines
  // as the end. Real processors report a few levels; a hypervisor that
  // never reports a zero shift is stopped at the row's bound.
  for (UINT32 SubLeaf = Row.FirstSubLeaf; SubLeaf <= Row.LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(Row.Leaf, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    if (FieldValue(Registers, kApicIdShift) == 0) {
      return;
    }
    PrintReport(Row, SubLeaf, Registers);
  }
}
