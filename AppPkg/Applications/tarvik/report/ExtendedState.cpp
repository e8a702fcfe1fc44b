// Leaf 0x0D: processor extended state (XSAVE). Sub-leaf 0 lists the XCR0
// components and the save area sizes, sub-leaf 1 the XSAVE extensions, and
// sub-leaves 2 to 31 one state component each: the three rows of the leaf
// in the catalogue.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// Sub-leaves 2 to 31 name the state components 2 to 31 of XCR0 and
// IA32_XSS, whose low halves hold 32 bits each. Components 32 to 63 have no
// sub-leaf of this walk.
//
// The processor answers all zeros for a sub-leaf that describes no
// component; every component it supports has a non-zero size. Any non-zero
// register counts, so an odd answer is shown rather than hidden.
bool DescribesStateComponent(const CpuidRegisters &Registers) {
  return Registers.Eax != 0 || Registers.Ebx != 0 || Registers.Ecx != 0 || Registers.Edx != 0;
}

// Each of the rows' sub-leaves, the empty ones among the components left
// out.
void ReportSubLeaves(const LeafReport &Row, bool SkipEmpty) {
  for (UINT32 SubLeaf = Row.FirstSubLeaf; SubLeaf <= Row.LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(Row.Leaf, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    if (SkipEmpty && !DescribesStateComponent(Registers)) {
      continue;
    }
    PrintReport(Row, SubLeaf, Registers);
  }
}

}  // namespace

void ReportExtendedState(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // Sub-leaf 1 and the components are reported even when sub-leaf 0 is
  // empty: each makes its own query and shows what the processor says.
  ReportSubLeaves(Row, false);
  ReportSubLeaves(CatalogueRow<CPUID_EXTENDED_STATE, 1>(), false);
  ReportSubLeaves(CatalogueRow<CPUID_EXTENDED_STATE, 2>(), true);
}
