// Leaf 0x04: deterministic cache parameters, one sub-leaf per cache.
#include "ReportLines.h"
#include "Reports.h"

void ReportCacheParams(const LeafReport &Row) {
  if (MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // A cache type of 0 (kCacheType) marks the first sub-leaf past the last
  // cache. A hypervisor that never answers it would otherwise keep this walk
  // going for 2^32 sub-leaves.
  for (UINT32 SubLeaf = Row.FirstSubLeaf; SubLeaf <= Row.LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(Row.Leaf, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    if (FieldValue(Registers, kCacheType) == 0) {
      return;
    }
    PrintReport(Row, SubLeaf, Registers);
  }
}
