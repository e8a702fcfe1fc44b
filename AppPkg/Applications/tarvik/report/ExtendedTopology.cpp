// Leaf 0x0B: extended topology, one sub-leaf per level (SMT, core, ...).
#include "ReportLines.h"
#include "Reports.h"

void ReportExtendedTopology(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // The walk ends at the first level with a zero shift (kApicIdShift, the
  // row's end mark), whatever its level type says: the shift is what the
  // processor defines as the end. Real processors report a few levels; a
  // hypervisor that never reports a zero shift is stopped at the row's
  // bound.
  ReportSubLeavesToEndMark(Row);
}
