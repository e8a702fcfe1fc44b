// Leaf 0x04: deterministic cache parameters, one sub-leaf per cache.
#include "ReportLines.h"
#include "Reports.h"

void ReportCacheParams(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // A cache type of 0 (kCacheType, the row's end mark) marks the first
  // sub-leaf past the last cache. A hypervisor that never answers it would
  // otherwise keep this walk going for 2^32 sub-leaves.
  ReportSubLeavesToEndMark(Row);
}
