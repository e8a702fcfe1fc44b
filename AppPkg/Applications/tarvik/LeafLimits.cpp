// The reports of leaf 0x00 and leaf 0x80000000, which set the two limits
// that every other report's gate reads.
#include "ReportLines.h"
#include "Reports.h"

UINT32 MaxBasicLeaf = 0x00;
UINT32 MaxExtendedLeaf = 0x80000000;

namespace {

constexpr Field kSignatureFields[] = {
    Bits(Eax, "MaximumLeaf", 31, 0),
};
static_assert(AreValidFields(kSignatureFields));

constexpr Field kExtendedFunctionFields[] = {
    Bits(Eax, "MaximumExtendedFunction", 31, 0),
};
static_assert(AreValidFields(kExtendedFunctionFields));

}  // namespace

void ReportSignature() {
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_SIGNATURE, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  Print(u"CPUID_SIGNATURE (Leaf %08x)\n", CPUID_SIGNATURE);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kSignatureFields);

  // The vendor signature reads EBX, EDX, ECX.
  CHAR8 Signature[13];
  StoreRegisterText(&Signature[0], Registers.Ebx);
  StoreRegisterText(&Signature[4], Registers.Edx);
  StoreRegisterText(&Signature[8], Registers.Ecx);
  Signature[12] = 0;
  MaskControlBytes(Signature);
  Print(u"  Signature = %a\n", Signature);

  MaxBasicLeaf = Registers.Eax;
}

void ReportExtendedFunction() {
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_EXTENDED_FUNCTION, &Registers.Eax, nullptr, nullptr, nullptr);
  Print(u"CPUID_EXTENDED_FUNCTION (Leaf %08x)\n", CPUID_EXTENDED_FUNCTION);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kExtendedFunctionFields);

  MaxExtendedLeaf = Registers.Eax;
}
