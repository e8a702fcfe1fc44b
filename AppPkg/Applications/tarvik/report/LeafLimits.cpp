// The reports of leaf 0x00 and leaf 0x80000000, which set the two limits
// that every other report's gate reads.
#include "ReportLines.h"
#include "Reports.h"

void ReportSignature(const LeafReport &Row, RunContext &Run) {
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintReport(Row, 0, Registers);

  // The vendor signature reads EBX, EDX, ECX.
  CHAR8 Signature[kSignatureLength + 1];
  StoreRegisterText(&Signature[0], Registers.Ebx);
  StoreRegisterText(&Signature[4], Registers.Edx);
  StoreRegisterText(&Signature[8], Registers.Ecx);
  Signature[kSignatureLength] = 0;
  MaskControlBytes(Signature);
  PrintValueLine(ValueName::Signature, Signature);

  Run.MaxBasicLeaf = Registers.Eax;
}

void ReportExtendedFunction(const LeafReport &Row, RunContext &Run) {
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, nullptr, nullptr, nullptr);
  PrintReport(Row, 0, Registers);

  Run.MaxExtendedLeaf = Registers.Eax;
}
