// Leaf 0x14, Intel Processor Trace: the capabilities in sub-leaf 0, whose EAX
// names the highest sub-leaf, and the encodings in sub-leaves 1 up to it
// (the leaf's row of sub-leaf 1). Gated on MaxBasicLeaf alone; the
// processor-trace flag of leaf 0x07 is not consulted.
#include "ReportLines.h"
#include "Reports.h"

void ReportIntelProcessorTrace(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(Row.Leaf, Row.FirstSubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, nullptr);
  PrintReport(Row, Row.FirstSubLeaf, Registers);

  // Real processors name one or two sub-leaves. Capping the walk at the
  // row's bound also keeps a MaximumSubLeaf of 0xFFFFFFFF from wrapping the
  // counter round to 0.
  const LeafReport &Encodings = CatalogueRow<CPUID_INTEL_PROCESSOR_TRACE, 1>();
  const UINT32 MaximumSubLeaf = Registers.Eax;
  const UINT32 LastSubLeaf = MaximumSubLeaf < Encodings.LastSubLeaf ? MaximumSubLeaf : Encodings.LastSubLeaf;
  for (UINT32 SubLeaf = Encodings.FirstSubLeaf; SubLeaf <= LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Encoding = {};
    AsmCpuidEx(Encodings.Leaf, SubLeaf, &Encoding.Eax, &Encoding.Ebx, nullptr, nullptr);
    PrintReport(Encodings, SubLeaf, Encoding);
  }
}
