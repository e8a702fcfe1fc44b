// Leaf 0x12, SGX: enclave support (sub-leaf 0), enclave attributes (sub-leaf
// 1) and one sub-leaf per EPC section from sub-leaf 2 on; the three rows of
// the leaf in the catalogue.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// A sub-leaf of this type (kSubLeafType) describes an EPC section; any
// other type ends the list (processors end it with type 0).
constexpr UINT32 kEpcSectionType = 1;

}  // namespace

void ReportIntelSgx(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  // The flag (kSgxFlag) is asked of leaf 0x07 again here: reports keep
  // nothing for each other. Without it leaf 0x12 is reserved. Nothing of
  // this query is printed.
  CpuidRegisters FeatureFlags = {};
  AsmCpuidEx(CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS, 0, nullptr, &FeatureFlags.Ebx, nullptr, nullptr);
  if (FieldValue(FeatureFlags, kSgxFlag) == 0) {
    return;
  }
  const LeafReport &Attributes = CatalogueRow<CPUID_INTEL_SGX, 1>();
  const LeafReport &EpcSections = CatalogueRow<CPUID_INTEL_SGX, 2>();

  CpuidRegisters Registers = {};
  AsmCpuidEx(Row.Leaf, Row.FirstSubLeaf, &Registers.Eax, &Registers.Ebx, nullptr, &Registers.Edx);
  PrintReport(Row, Row.FirstSubLeaf, Registers);

  CpuidRegisters AttributeRegisters = {};
  AsmCpuidEx(Attributes.Leaf,
             Attributes.FirstSubLeaf,
             &AttributeRegisters.Eax,
             &AttributeRegisters.Ebx,
             &AttributeRegisters.Ecx,
             &AttributeRegisters.Edx);
  PrintReport(Attributes, Attributes.FirstSubLeaf, AttributeRegisters);

  // A processor or hypervisor that answers every sub-leaf with an EPC
  // section would keep this going for ever; real ones have a handful.
  for (UINT32 SubLeaf = EpcSections.FirstSubLeaf; SubLeaf <= EpcSections.LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Section = {};
    AsmCpuidEx(EpcSections.Leaf, SubLeaf, &Section.Eax, &Section.Ebx, &Section.Ecx, &Section.Edx);
    if (FieldValue(Section, kSubLeafType) != kEpcSectionType) {
      return;
    }
    PrintReport(EpcSections, SubLeaf, Section);
  }
}
