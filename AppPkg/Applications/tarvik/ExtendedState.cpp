// Leaf 0x0D: processor extended state (XSAVE). Sub-leaf 0 lists the XCR0
// components and the save area sizes, sub-leaf 1 the XSAVE extensions, and
// sub-leaves 2 to 31 one state component each.
#include "ReportLines.h"
#include "Reports.h"

namespace {

constexpr Field kExtendedStateFields[] = {
    Flag(Eax, "x87", 0),
    Flag(Eax, "SSE", 1),
    Flag(Eax, "AVX", 2),
    Bits(Eax, "MPX", 4, 3),
    Bits(Eax, "AVX_512", 7, 5),
    Flag(Eax, "IA32_XSS", 8),
    Flag(Eax, "PKRU", 9),
    Bits(Ebx, "EnabledSaveStateSize", 31, 0),
    Bits(Ecx, "SupportedSaveStateSize", 31, 0),
    Bits(Edx, "XCR0_Supported_32_63", 31, 0),
};
static_assert(AreValidFields(kExtendedStateFields));

constexpr Field kXsaveExtensionsFields[] = {
    Flag(Eax, "XSAVEOPT", 0),
    Flag(Eax, "XSAVEC", 1),
    Flag(Eax, "XGETBV", 2),
    Flag(Eax, "XSAVES", 3),
    Bits(Ebx, "EnabledSaveStateSize_XCR0_IA32_XSS", 31, 0),
    Bits(Ecx, "XCR0", 7, 0),
    Flag(Ecx, "PT", 8),
    Flag(Ecx, "XCR0_1", 9),
    Bits(Edx, "IA32_XSS_Supported_32_63", 31, 0),
};
static_assert(AreValidFields(kXsaveExtensionsFields));

constexpr Field kStateComponentFields[] = {
    Bits(Eax, "FeatureSaveStateSize", 31, 0),
    Bits(Ebx, "FeatureSaveStateOffset", 31, 0),
    Flag(Ecx, "XSS", 0),
    Flag(Ecx, "Compacted", 1),
};
static_assert(AreValidFields(kStateComponentFields));

// Sub-leaves 2 to 31 name the state components 2 to 31 of XCR0 and
// IA32_XSS, whose low halves hold 32 bits each. Components 32 to 63 have no
// sub-leaf of this walk.
constexpr UINT32 kFirstStateComponent = 2;
constexpr UINT32 kLastStateComponent = 31;
static_assert(kLastStateComponent <= kMaxSubLeaf);

// The processor answers all zeros for a sub-leaf that describes no
// component; every component it supports has a non-zero size. Any non-zero
// register counts, so an odd answer is shown rather than hidden.
bool DescribesStateComponent(const CpuidRegisters &Registers) {
  return Registers.Eax != 0 || Registers.Ebx != 0 || Registers.Ecx != 0 || Registers.Edx != 0;
}

}  // namespace

void ReportExtendedState() {
  if (MaxBasicLeaf < CPUID_EXTENDED_STATE) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_EXTENDED_STATE, 0, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  Print(u"CPUID_EXTENDED_STATE (Leaf %08x, Sub-Leaf %08x)\n", CPUID_EXTENDED_STATE, 0u);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kExtendedStateFields);

  // Sub-leaf 1 and the components are reported even when sub-leaf 0 is
  // empty: each makes its own query and shows what the processor says.
  ReportXsaveExtensions();
  ReportStateComponents();
}

void ReportXsaveExtensions() {
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_EXTENDED_STATE, 1, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  Print(u"CPUID_EXTENDED_STATE (Leaf %08x, Sub-Leaf %08x)\n", CPUID_EXTENDED_STATE, 1u);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kXsaveExtensionsFields);
}

void ReportStateComponents() {
  for (UINT32 SubLeaf = kFirstStateComponent; SubLeaf <= kLastStateComponent; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(CPUID_EXTENDED_STATE, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    if (!DescribesStateComponent(Registers)) {
      continue;
    }
    Print(u"CPUID_EXTENDED_STATE (Leaf %08x, Sub-Leaf %08x)\n", CPUID_EXTENDED_STATE, SubLeaf);
    PrintRegisterLine(Registers);
    PrintFields(Registers, kStateComponentFields);
  }
}
