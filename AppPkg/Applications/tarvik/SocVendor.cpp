// Leaf 0x17, system-on-chip vendor: the vendor attributes in sub-leaf 0 and
// the vendor brand string in sub-leaves 1 to 3.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// Sub-leaves 1 to 3 hold the brand string; a MaxSOCID_Index below 3 means
// the processor has none of them, and sub-leaves above 3 are never asked.
constexpr UINT32 kLastBrandStringSubLeaf = 3;

constexpr Field kSocVendorFields[] = {
    Bits(Eax, "MaxSOCID_Index", 31, 0),
    Bits(Ebx, "SocVendorId", 15, 0),
    Flag(Ebx, "IsVendorScheme", 16),
    Bits(Ecx, "ProjectID", 31, 0),
    Bits(Edx, "SteppingID", 31, 0),
};
static_assert(AreValidFields(kSocVendorFields));

void PrintSocVendorHeader(UINT32 SubLeaf) {
  Print(u"CPUID_SOC_VENDOR (Leaf %08x, Sub-Leaf %08x)\n", CPUID_SOC_VENDOR, SubLeaf);
}

}  // namespace

void ReportSocVendor() {
  if (MaxBasicLeaf < CPUID_SOC_VENDOR) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_SOC_VENDOR, 0, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintSocVendorHeader(0);
  PrintRegisterLine(Registers);
  if (Registers.Eax < kLastBrandStringSubLeaf) {
    PrintNotSupported();
    return;
  }
  PrintFields(Registers, kSocVendorFields);
  ReportSocBrandString();
}

void ReportSocBrandString() {
  // Twelve register values of 4 bytes each, lowest byte first (the order
  // x86 keeps them in memory), then a zero word that ends a text filling all
  // 48 bytes.
  constexpr UINT32 kBrandWords = 4 * kLastBrandStringSubLeaf;
  UINT32 Words[kBrandWords + 1];
  for (UINT32 SubLeaf = 1; SubLeaf <= kLastBrandStringSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(CPUID_SOC_VENDOR, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    PrintSocVendorHeader(SubLeaf);
    PrintRegisterLine(Registers);
    UINT32 *Target = &Words[4 * (SubLeaf - 1)];
    Target[0] = Registers.Eax;
    Target[1] = Registers.Ebx;
    Target[2] = Registers.Ecx;
    Target[3] = Registers.Edx;
  }
  Words[kBrandWords] = 0;

  CHAR8 *Text = reinterpret_cast<CHAR8 *>(Words);
  MaskControlBytes(Text);
  Print(u"Vendor Brand String = %a\n", Text);
}
