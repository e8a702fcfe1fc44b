// The one report of the further leaves, whose catalogue rows and field
// tables are generated (scripts/generate_further_leaves.py) from
// third_party/x86-cpuid-db/cpuid-fields.csv: edit the table or the
// generator's names, never the generated files.
#include "LeafCatalogue.h"
#include "ReportLines.h"
#include "Reports.h"

namespace {

// Leaf 0x01 ECX bit 31: a hypervisor runs this processor and answers leaf
// 0x40000000 with its signature.
constexpr Field kHypervisorPresent = Flag(Ecx, "HypervisorPresent", 31);

bool InRange(const RunContext &Run, UINT32 Leaf) {
  if (VendorLeafRange(Leaf) != 0) {
    CpuidRegisters First = {};
    AsmCpuid(VendorLeafRange(Leaf), &First.Eax, nullptr, nullptr, nullptr);
    return IsInVendorRange(Leaf, First.Eax);
  }
  if (Leaf >= CPUID_EXTENDED_FUNCTION) {
    return Leaf <= Run.MaxExtendedLeaf;
  }
  if (Leaf >= kFirstHypervisorLeaf) {
    // The flag is read from leaf 0x01 only where the processor has one.
    if (Run.MaxBasicLeaf < CPUID_VERSION_INFO) {
      return false;
    }
    CpuidRegisters Registers = {};
    AsmCpuid(CPUID_VERSION_INFO, nullptr, nullptr, &Registers.Ecx, nullptr);
    return FieldValue(Registers, kHypervisorPresent) != 0;
  }
  return Leaf <= Run.MaxBasicLeaf;
}

}  // namespace

void ReportFurtherLeaf(const LeafReport &Row, RunContext &Run) {
  if ((Run.Options & kOptionAllLeaves) == 0 || !InRange(Run, Row.Leaf)) {
    return;
  }
  for (UINT32 SubLeaf = Row.FirstSubLeaf; SubLeaf <= Row.LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    if (Row.Form == HeaderForm::SubLeaf) {
      AsmCpuidEx(Row.Leaf, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    } else {
      AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    }
    // A sub-leaf that the processor does not implement answers zeros.
    if ((Registers.Eax | Registers.Ebx | Registers.Ecx | Registers.Edx) == 0) {
      continue;
    }
    PrintReport(Row, SubLeaf, Registers);
  }
}
