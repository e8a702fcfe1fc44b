#include "ReportFileName.h"

#include "Cpuid.h"
#include "ReportLines.h"
#include "Reports.h"

namespace {

bool IsNameChar(CHAR8 C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

}  // namespace

ProcessorPart ProcessorNamePart() {
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_SIGNATURE, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  CHAR8 Vendor[kVendorChars];
  StoreRegisterText(&Vendor[0], Registers.Ebx);
  StoreRegisterText(&Vendor[4], Registers.Edx);
  StoreRegisterText(&Vendor[8], Registers.Ecx);
  ProcessorPart Name = {};
  for (CHAR8 C : Vendor) {
    Name.Add(IsNameChar(C) ? C : '_');
  }
  UINT32 Signature = 0;
  // Leaf 0x00 names the highest basic leaf, as it does for the walk.
  if (Registers.Eax >= CPUID_VERSION_INFO) {
    AsmCpuid(CPUID_VERSION_INFO, &Signature, nullptr, nullptr, nullptr);
  }
  Name.Add('-');
  Name.AddHex(Signature, 8);
  Name.Add('-');
  return Name;
}
