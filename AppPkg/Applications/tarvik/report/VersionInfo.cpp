// Leaf 0x01: the processor signature, the EBX identification fields and the
// two registers of basic feature flags, with the family line between the
// register line and the fields.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// Family 0x0F processors extend the family by ExtendedFamilyId; families
// 0x06 and 0x0F take ExtendedModelId as the model's high digit. Both tests
// look at the 4-bit base family, never at the combined one.
constexpr UINT32 kExtendedFamilyBase = 0x0F;
constexpr UINT32 kExtendedModelFamily = 0x06;

}  // namespace

FamilyModel FamilyModelOf(const CpuidRegisters &Leaf1) {
  const UINT32 FamilyId = FieldValue(Leaf1, kFamilyId);
  FamilyModel Out = {FamilyId, FieldValue(Leaf1, kModel), FieldValue(Leaf1, kSteppingId)};
  if (FamilyId == kExtendedFamilyBase) {
    Out.Family += FieldValue(Leaf1, kExtendedFamilyId);
  }
  if (FamilyId == kExtendedModelFamily || FamilyId == kExtendedFamilyBase) {
    Out.Model += FieldValue(Leaf1, kExtendedModelId) << 4;
  }
  return Out;
}

void ReportVersionInfo(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintReportHeader(Row, 0);
  PrintRegisterLine(Registers);

  const FamilyModel Version = FamilyModelOf(Registers);
  PrintFamilyLine(Version.Family, Version.Model, Version.Stepping);

  PrintFields(Registers, Row);
}
