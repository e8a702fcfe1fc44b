// Leaf 0x01: the processor signature, the EBX identification fields and the
// two registers of basic feature flags, with the family line between the
// register line and the fields.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// The signature fields that the family line combines.
constexpr Field kSteppingId = Bits(Eax, "SteppingId", 3, 0);
constexpr Field kModel = Bits(Eax, "Model", 7, 4);
constexpr Field kFamilyId = Bits(Eax, "FamilyId", 11, 8);
constexpr Field kExtendedModelId = Bits(Eax, "ExtendedModelId", 19, 16);
constexpr Field kExtendedFamilyId = Bits(Eax, "ExtendedFamilyId", 27, 20);

constexpr Field kVersionInfoFields[] = {
    kSteppingId,
    kModel,
    kFamilyId,
    Bits(Eax, "ProcessorType", 13, 12),
    kExtendedModelId,
    kExtendedFamilyId,

    Bits(Ebx, "BrandIndex", 7, 0),
    Bits(Ebx, "CacheLineSize", 15, 8),
    Bits(Ebx, "MaximumAddressableIdsForLogicalProcessors", 23, 16),
    Bits(Ebx, "InitialLocalApicId", 31, 24),

    // ECX bits 7 (enhanced SpeedStep), 16 and 31 get no field line; they show
    // in the register line only.
    Flag(Ecx, "SSE3", 0),
    Flag(Ecx, "PCLMULQDQ", 1),
    Flag(Ecx, "DTES64", 2),
    Flag(Ecx, "MONITOR", 3),
    Flag(Ecx, "DS_CPL", 4),
    Flag(Ecx, "VMX", 5),
    Flag(Ecx, "SMX", 6),
    Flag(Ecx, "TM2", 8),
    Flag(Ecx, "SSSE3", 9),
    Flag(Ecx, "CNXT_ID", 10),
    Flag(Ecx, "SDBG", 11),
    Flag(Ecx, "FMA", 12),
    Flag(Ecx, "CMPXCHG16B", 13),
    Flag(Ecx, "xTPR_Update_Control", 14),
    Flag(Ecx, "PDCM", 15),
    Flag(Ecx, "PCID", 17),
    Flag(Ecx, "DCA", 18),
    Flag(Ecx, "SSE4_1", 19),
    Flag(Ecx, "SSE4_2", 20),
    Flag(Ecx, "x2APIC", 21),
    Flag(Ecx, "MOVBE", 22),
    Flag(Ecx, "POPCNT", 23),
    Flag(Ecx, "TSC_Deadline", 24),
    Flag(Ecx, "AESNI", 25),
    Flag(Ecx, "XSAVE", 26),
    Flag(Ecx, "OSXSAVE", 27),
    Flag(Ecx, "AVX", 28),
    Flag(Ecx, "F16C", 29),
    Flag(Ecx, "RDRAND", 30),

    // EDX bits 10, 20 and 30 are reserved.
    Flag(Edx, "FPU", 0),
    Flag(Edx, "VME", 1),
    Flag(Edx, "DE", 2),
    Flag(Edx, "PSE", 3),
    Flag(Edx, "TSC", 4),
    Flag(Edx, "MSR", 5),
    Flag(Edx, "PAE", 6),
    Flag(Edx, "MCE", 7),
    Flag(Edx, "CX8", 8),
    Flag(Edx, "APIC", 9),
    Flag(Edx, "SEP", 11),
    Flag(Edx, "MTRR", 12),
    Flag(Edx, "PGE", 13),
    Flag(Edx, "MCA", 14),
    Flag(Edx, "CMOV", 15),
    Flag(Edx, "PAT", 16),
    Flag(Edx, "PSE_36", 17),
    Flag(Edx, "PSN", 18),
    Flag(Edx, "CLFSH", 19),
    Flag(Edx, "DS", 21),
    Flag(Edx, "ACPI", 22),
    Flag(Edx, "MMX", 23),
    Flag(Edx, "FXSR", 24),
    Flag(Edx, "SSE", 25),
    Flag(Edx, "SSE2", 26),
    Flag(Edx, "SS", 27),
    Flag(Edx, "HTT", 28),
    Flag(Edx, "TM", 29),
    Flag(Edx, "PBE", 31),
};
static_assert(AreValidFields(kVersionInfoFields));
static_assert(sizeof(kVersionInfoFields) / sizeof(kVersionInfoFields[0]) == 68);

// Family 0x0F processors extend the family by ExtendedFamilyId; families
// 0x06 and 0x0F take ExtendedModelId as the model's high digit. Both tests
// look at the 4-bit base family, never at the combined one.
constexpr UINT32 kExtendedFamilyBase = 0x0F;
constexpr UINT32 kExtendedModelFamily = 0x06;

}  // namespace

void ReportVersionInfo() {
  if (MaxBasicLeaf < CPUID_VERSION_INFO) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_VERSION_INFO, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  Print(u"CPUID_VERSION_INFO (Leaf %08x)\n", CPUID_VERSION_INFO);
  PrintRegisterLine(Registers);

  const UINT32 FamilyId = FieldValue(Registers, kFamilyId);
  UINT32 Family = FamilyId;
  UINT32 Model = FieldValue(Registers, kModel);
  if (FamilyId == kExtendedFamilyBase) {
    Family += FieldValue(Registers, kExtendedFamilyId);
  }
  if (FamilyId == kExtendedModelFamily || FamilyId == kExtendedFamilyBase) {
    Model += FieldValue(Registers, kExtendedModelId) << 4;
  }
  Print(u"  Family = %x  Model = %x  Stepping = %x\n", Family, Model, FieldValue(Registers, kSteppingId));

  PrintFields(Registers, kVersionInfoFields);
}
