// Leaf 0x12, SGX: enclave support (sub-leaf 0), enclave attributes (sub-leaf
// 1) and one sub-leaf per EPC section from sub-leaf 2 on.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// Bit 2 of EBX of leaf 0x07 sub-leaf 0: without it leaf 0x12 is reserved.
constexpr UINT32 kSgxFlag = 1u << 2;

// A sub-leaf of this type describes an EPC section; any other type ends the
// list (processors end it with type 0).
constexpr Field kSubLeafType = Bits(Eax, "SubLeafType", 3, 0);
constexpr UINT32 kEpcSectionType = 1;

// EBX is shown in the register line only: its MISCSELECT bits have no names.
constexpr Field kSgxEnclaveSupportFields[] = {
    Flag(Eax, "SGX1", 0),
    Flag(Eax, "SGX2", 1),
    Bits(Edx, "MaxEnclaveSize_Not64", 7, 0),
    Bits(Edx, "MaxEnclaveSize_64", 15, 8),
};
static_assert(AreValidFields(kSgxEnclaveSupportFields));

// The base address and the size each come in two pieces, printed as they
// stand: bits 31:12 shifted down to a 20-bit number, and bits 51:32.
constexpr Field kSgxEpcSectionFields[] = {
    kSubLeafType,
    Bits(Eax, "LowAddressOfEpcSection", 31, 12),
    Bits(Ebx, "HighAddressOfEpcSection", 19, 0),
    Bits(Ecx, "EpcSection", 3, 0),
    Bits(Ecx, "LowSizeOfEpcSection", 31, 12),
    Bits(Edx, "HighSizeOfEpcSection", 19, 0),
};
static_assert(AreValidFields(kSgxEpcSectionFields));

void PrintSgxHeader(UINT32 SubLeaf) {
  Print(u"CPUID_INTEL_SGX (Leaf %08x, Sub-Leaf %08x)\n", CPUID_INTEL_SGX, SubLeaf);
}

}  // namespace

void ReportIntelSgx() {
  if (MaxBasicLeaf < CPUID_INTEL_SGX) {
    return;
  }
  // The flag is asked of leaf 0x07 again here: reports keep nothing for
  // each other. Nothing of this query is printed.
  UINT32 FeatureFlags = 0;
  AsmCpuidEx(CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS, 0, nullptr, &FeatureFlags, nullptr, nullptr);
  if ((FeatureFlags & kSgxFlag) == 0) {
    return;
  }
  ReportSgxEnclaveSupport();
  ReportSgxAttributes();
  ReportSgxEpcSections();
}

void ReportSgxEnclaveSupport() {
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_INTEL_SGX, 0, &Registers.Eax, &Registers.Ebx, nullptr, &Registers.Edx);
  PrintSgxHeader(0);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kSgxEnclaveSupportFields);
}

void ReportSgxAttributes() {
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_INTEL_SGX, 1, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintSgxHeader(1);
  PrintRegisterLine(Registers);
}

void ReportSgxEpcSections() {
  // A processor or hypervisor that answers every sub-leaf with an EPC
  // section would keep this going for ever; real ones have a handful.
  for (UINT32 SubLeaf = 2; SubLeaf <= kMaxSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(CPUID_INTEL_SGX, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    if (FieldValue(Registers, kSubLeafType) != kEpcSectionType) {
      return;
    }
    PrintSgxHeader(SubLeaf);
    PrintRegisterLine(Registers);
    PrintFields(Registers, kSgxEpcSectionFields);
  }
}
