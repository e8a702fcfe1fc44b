// Leaf 0x04: deterministic cache parameters, one sub-leaf per cache.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// A cache type of 0 marks the first sub-leaf past the last cache.
constexpr Field kCacheType = Bits(Eax, "CacheType", 4, 0);

// Counts the processor stores as "minus one" (ways, sets, IDs) print raw.
constexpr Field kCacheParamsFields[] = {
    kCacheType,
    Bits(Eax, "CacheLevel", 7, 5),
    Flag(Eax, "SelfInitializingCache", 8),
    Flag(Eax, "FullyAssociativeCache", 9),
    Bits(Eax, "MaximumAddressableIdsForLogicalProcessors", 25, 14),
    Bits(Eax, "MaximumAddressableIdsForProcessorCores", 31, 26),
    Bits(Ebx, "LineSize", 11, 0),
    Bits(Ebx, "LinePartitions", 21, 12),
    Bits(Ebx, "Ways", 31, 22),
    Bits(Ecx, "NumberOfSets", 31, 0),
    Flag(Edx, "Invalidate", 0),
    Flag(Edx, "CacheInclusiveness", 1),
    Flag(Edx, "ComplexCacheIndexing", 2),
};
static_assert(AreValidFields(kCacheParamsFields));

}  // namespace

void ReportCacheParams() {
  if (MaxBasicLeaf < CPUID_CACHE_PARAMS) {
    return;
  }
  // A hypervisor that never answers cache type 0 would otherwise keep this
  // walk going for 2^32 sub-leaves.
  for (UINT32 SubLeaf = 0; SubLeaf <= kMaxSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(CPUID_CACHE_PARAMS, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    if (FieldValue(Registers, kCacheType) == 0) {
      return;
    }
    Print(u"CPUID_CACHE_PARAMS (Leaf %08x, Sub-Leaf %08x)\n", CPUID_CACHE_PARAMS, SubLeaf);
    PrintRegisterLine(Registers);
    PrintFields(Registers, kCacheParamsFields);
  }
}
