// The extended leaves above 0x80000000: signature and feature flags, the
// brand string, the second-level cache, the invariant TSC flag and the
// address sizes. Leaf 0x80000005 (L1 cache and TLB, AMD only) is not
// reported.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// The brand string is 48 bytes: 16 from each of the three leaves' rows.
constexpr UINTN kBrandParts = 3;
constexpr UINTN kBrandPartBytes = 16;
constexpr UINTN kBrandBytes = kBrandPartBytes * kBrandParts;
static_assert(kBrandBytes == kBrandStringLength);

}  // namespace

void ReportExtendedCpuSig(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxExtendedLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, nullptr, &Registers.Ecx, &Registers.Edx);
  PrintReport(Row, 0, Registers);
}

void ReportBrandString(const LeafReport & /*Row*/, RunContext &Run) {
  const LeafReport *const Parts[kBrandParts] = {&CatalogueRow<CPUID_BRAND_STRING1, 0>(),
                                                &CatalogueRow<CPUID_BRAND_STRING2, 0>(),
                                                &CatalogueRow<CPUID_BRAND_STRING3, 0>()};
  // Zero-filled, so that the part of a leaf above MaxExtendedLeaf adds
  // nothing: the line ends where the last queried leaf's text ends, and never
  // shows memory that no query wrote.
  CHAR8 Brand[kBrandBytes + 1] = {};
  for (UINTN Part = 0; Part < kBrandParts; ++Part) {
    const LeafReport &Leaf = *Parts[Part];
    if (Run.MaxExtendedLeaf < Leaf.Leaf) {
      continue;
    }
    CpuidRegisters Registers = {};
    AsmCpuid(Leaf.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    PrintReport(Leaf, 0, Registers);
    CHAR8 *Target = &Brand[Part * kBrandPartBytes];
    StoreRegisterText(&Target[0], Registers.Eax);
    StoreRegisterText(&Target[4], Registers.Ebx);
    StoreRegisterText(&Target[8], Registers.Ecx);
    StoreRegisterText(&Target[12], Registers.Edx);
  }
  // A processor that fills all 48 bytes leaves no NUL of its own.
  Brand[kBrandBytes] = 0;
  MaskControlBytes(Brand);
  PrintValueLine(ValueName::BrandString, Brand);
}

void ReportExtendedCacheInfo(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxExtendedLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, nullptr, nullptr, &Registers.Ecx, nullptr);
  PrintReport(Row, 0, Registers);
}

void ReportExtendedTimeStampCounter(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxExtendedLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, nullptr, nullptr, nullptr, &Registers.Edx);
  PrintReport(Row, 0, Registers);
}

void ReportVirPhyAddressSize(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxExtendedLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(Row.Leaf, &Registers.Eax, nullptr, nullptr, nullptr);
  PrintReport(Row, 0, Registers);
}
