// Leaf 0x07: structured extended feature flags, sub-leaves 0 to the maximum
// that sub-leaf 0 reports.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// The same rows decode every sub-leaf. Bits without a row (EBX 16, 17, 21,
// 22, 26 to 28, 30, 31; ECX 1, 5 to 16, 23 to 29, 31) show only in the
// register line.
constexpr Field kStructuredExtendedFeatureFlagsFields[] = {
    Flag(Ebx, "FSGSBASE", 0),
    Flag(Ebx, "IA32_TSC_ADJUST", 1),
    Flag(Ebx, "SGX", 2),
    Flag(Ebx, "BMI1", 3),
    Flag(Ebx, "HLE", 4),
    Flag(Ebx, "AVX2", 5),
    Flag(Ebx, "FDP_EXCPTN_ONLY", 6),
    Flag(Ebx, "SMEP", 7),
    Flag(Ebx, "BMI2", 8),
    Flag(Ebx, "EnhancedRepMovsbStosb", 9),
    Flag(Ebx, "INVPCID", 10),
    Flag(Ebx, "RTM", 11),
    Flag(Ebx, "RDT_M", 12),
    Flag(Ebx, "DeprecateFpuCsDs", 13),
    Flag(Ebx, "MPX", 14),
    Flag(Ebx, "RDT_A", 15),
    Flag(Ebx, "RDSEED", 18),
    Flag(Ebx, "ADX", 19),
    Flag(Ebx, "SMAP", 20),
    Flag(Ebx, "CLFLUSHOPT", 23),
    Flag(Ebx, "CLWB", 24),
    Flag(Ebx, "IntelProcessorTrace", 25),
    Flag(Ebx, "SHA", 29),
    Flag(Ecx, "PREFETCHWT1", 0),
    Flag(Ecx, "UMIP", 2),
    Flag(Ecx, "PKU", 3),
    Flag(Ecx, "OSPKE", 4),
    Bits(Ecx, "MAWAU", 21, 17),
    Flag(Ecx, "RDPID", 22),
    Flag(Ecx, "SGX_LC", 30),
};
static_assert(AreValidFields(kStructuredExtendedFeatureFlagsFields));

}  // namespace

void ReportStructuredExtendedFeatureFlags() {
  if (MaxBasicLeaf < CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS) {
    return;
  }
  // EAX of sub-leaf 0 is the highest sub-leaf. It is read once; the EAX
  // column of every sub-leaf's register line shows it.
  UINT32 MaxSubLeaf = 0;
  AsmCpuidEx(CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS, 0, &MaxSubLeaf, nullptr, nullptr, nullptr);

  // Real processors report a small maximum (0 to 2 so far); one beyond the common
  // bound (0xFFFFFFFF from a broken hypervisor) is walked only up to it,
  // which also keeps the sub-leaf counter from wrapping.
  const UINT32 LastSubLeaf = MaxSubLeaf < kMaxSubLeaf ? MaxSubLeaf : kMaxSubLeaf;
  for (UINT32 SubLeaf = 0; SubLeaf <= LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {MaxSubLeaf, 0, 0, 0};
    AsmCpuidEx(CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS, SubLeaf, nullptr, &Registers.Ebx, &Registers.Ecx, nullptr);
    // An empty sub-leaf is skipped, not taken as the end: a later one may
    // still hold flags.
    if (Registers.Ebx == 0 && Registers.Ecx == 0) {
      continue;
    }
    Print(u"CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS (Leaf %08x, Sub-Leaf %08x)\n",
          CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS, SubLeaf);
    PrintRegisterLine(Registers);
    PrintFields(Registers, kStructuredExtendedFeatureFlagsFields);
  }
}
