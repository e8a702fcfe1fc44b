// The extended leaves above 0x80000000: signature and feature flags, the
// brand string, the second-level cache, the invariant TSC flag and the
// address sizes. Leaf 0x80000005 (L1 cache and TLB, AMD only) is not
// reported.
#include "ReportLines.h"
#include "Reports.h"

namespace {

constexpr Field kExtendedCpuSigFields[] = {
    Flag(Ecx, "LAHF_SAHF", 0),
    Flag(Ecx, "LZCNT", 5),
    Flag(Ecx, "PREFETCHW", 8),
    Flag(Edx, "SYSCALL_SYSRET", 11),
    Flag(Edx, "NX", 20),
    Flag(Edx, "Page1GB", 26),
    Flag(Edx, "RDTSCP", 27),
    Flag(Edx, "LM", 29),
};
static_assert(AreValidFields(kExtendedCpuSigFields));

// Bits 11:8 of ECX are reserved.
constexpr Field kExtendedCacheInfoFields[] = {
    Bits(Ecx, "CacheLineSize", 7, 0),
    Bits(Ecx, "L2Associativity", 15, 12),
    Bits(Ecx, "CacheSize", 31, 16),
};
static_assert(AreValidFields(kExtendedCacheInfoFields));

constexpr Field kExtendedTimeStampCounterFields[] = {
    Flag(Edx, "InvariantTsc", 8),
};
static_assert(AreValidFields(kExtendedTimeStampCounterFields));

constexpr Field kVirPhyAddressSizeFields[] = {
    Bits(Eax, "PhysicalAddressBits", 7, 0),
    Bits(Eax, "LinearAddressBits", 15, 8),
};
static_assert(AreValidFields(kVirPhyAddressSizeFields));

// The brand string is 48 bytes: 16 from each of three leaves.
struct BrandStringLeaf {
  UINT32 Leaf;
  const CHAR16 *Header;
};
constexpr BrandStringLeaf kBrandStringLeaves[] = {
    {CPUID_BRAND_STRING1, u"CPUID_BRAND_STRING1 (Leaf %08x)\n"},
    {CPUID_BRAND_STRING2, u"CPUID_BRAND_STRING2 (Leaf %08x)\n"},
    {CPUID_BRAND_STRING3, u"CPUID_BRAND_STRING3 (Leaf %08x)\n"},
};
constexpr UINTN kBrandPartBytes = 16;
constexpr UINTN kBrandBytes = kBrandPartBytes * (sizeof(kBrandStringLeaves) / sizeof(kBrandStringLeaves[0]));
static_assert(kBrandBytes == 48);

}  // namespace

void ReportExtendedCpuSig() {
  if (MaxExtendedLeaf < CPUID_EXTENDED_CPU_SIG) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_EXTENDED_CPU_SIG, &Registers.Eax, nullptr, &Registers.Ecx, &Registers.Edx);
  Print(u"CPUID_EXTENDED_CPU_SIG (Leaf %08x)\n", CPUID_EXTENDED_CPU_SIG);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kExtendedCpuSigFields);
}

void ReportBrandString() {
  // Zero-filled, so that the part of a leaf above MaxExtendedLeaf adds
  // nothing: the line ends where the last queried leaf's text ends, and never
  // shows memory that no query wrote.
  CHAR8 Brand[kBrandBytes + 1] = {};
  for (UINTN Part = 0; Part < sizeof(kBrandStringLeaves) / sizeof(kBrandStringLeaves[0]); ++Part) {
    const BrandStringLeaf &Leaf = kBrandStringLeaves[Part];
    if (MaxExtendedLeaf < Leaf.Leaf) {
      continue;
    }
    CpuidRegisters Registers = {};
    AsmCpuid(Leaf.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    Print(Leaf.Header, Leaf.Leaf);
    PrintRegisterLine(Registers);
    CHAR8 *Target = &Brand[Part * kBrandPartBytes];
    StoreRegisterText(&Target[0], Registers.Eax);
    StoreRegisterText(&Target[4], Registers.Ebx);
    StoreRegisterText(&Target[8], Registers.Ecx);
    StoreRegisterText(&Target[12], Registers.Edx);
  }
  // A processor that fills all 48 bytes leaves no NUL of its own.
  Brand[kBrandBytes] = 0;
  MaskControlBytes(Brand);
  Print(u"Brand String = %a\n", Brand);
}

void ReportExtendedCacheInfo() {
  if (MaxExtendedLeaf < CPUID_EXTENDED_CACHE_INFO) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_EXTENDED_CACHE_INFO, nullptr, nullptr, &Registers.Ecx, nullptr);
  Print(u"CPUID_EXTENDED_CACHE_INFO (Leaf %08x)\n", CPUID_EXTENDED_CACHE_INFO);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kExtendedCacheInfoFields);
}

void ReportExtendedTimeStampCounter() {
  if (MaxExtendedLeaf < CPUID_EXTENDED_TIME_STAMP_COUNTER) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_EXTENDED_TIME_STAMP_COUNTER, nullptr, nullptr, nullptr, &Registers.Edx);
  Print(u"CPUID_EXTENDED_TIME_STAMP_COUNTER (Leaf %08x)\n", CPUID_EXTENDED_TIME_STAMP_COUNTER);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kExtendedTimeStampCounterFields);
}

void ReportVirPhyAddressSize() {
  if (MaxExtendedLeaf < CPUID_VIR_PHY_ADDRESS_SIZE) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_VIR_PHY_ADDRESS_SIZE, &Registers.Eax, nullptr, nullptr, nullptr);
  Print(u"CPUID_VIR_PHY_ADDRESS_SIZE (Leaf %08x)\n", CPUID_VIR_PHY_ADDRESS_SIZE);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kVirPhyAddressSizeFields);
}
