// Leaf 0x09: direct cache access. EAX holds the value of the platform's
// DCA capability MSR; no field of it is decoded.
#include "ReportLines.h"
#include "Reports.h"

void ReportDirectCacheAccessInfo(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, nullptr, nullptr, nullptr);
  PrintReport(Row, 0, Registers);
}
