// The speculation section's facts as data (third_party/cpuid-checks/
// speculation.csv): the row types of the tables generated into
// SpeculationRules.inc (scripts/generate_speculation_rules.py) and their
// compile-time checks. The verdicts over them are views/Speculation.cpp's.
#pragma once
#include "CheckRules.h"
#include "CpuidRegisters.h"
#include "Uefi.h"

struct SpeculationQuery {
  UINT32 Leaf;
  UINT32 SubLeaf;
};
// Where a bit is read: a CPUID answer, or IA32_ARCH_CAPABILITIES (MSR
// 0x10A), whose Bit is 0 to 63 and whose Query and Register mean nothing.
enum class SpeculationSource : UINT8 { Cpuid, ArchCapabilities };
struct SpeculationBit {
  const CHAR8 *Name;
  SpeculationSource Source;
  UINT8 Query;  // index into kSpeculationQueries
  CpuidRegister Register;
  UINT8 Bit;
};
// A term of a rule: its bit (kSpeculationBits) set, or with Clear its bit
// clear. An alternative is a run of terms up to the one marked Last.
struct SpeculationTerm {
  UINT8 Bit;
  BOOLEAN Clear;
  BOOLEAN Last;
};
// Count entries of a table from First.
struct SpeculationSpan {
  UINT16 First;
  UINT16 Count;
};
// Whose processors a class row concerns: Amd covers AuthenticAMD and
// HygonGenuine; Both every vendor.
enum class SpeculationVendor : UINT8 { Intel, Amd, Both };
struct SpeculationClass {
  const CHAR8 *Id;
  SpeculationVendor Vendor;
  SpeculationSpan NotAffected;  // terms (kSpeculationTerms); none: no bits prove it
  SpeculationSpan Affected;     // terms
  SpeculationSpan Controls;     // bits (kSpeculationControls)
};

#include "SpeculationRules.inc"

constexpr UINTN kSpeculationQueryCount = CountOf(kSpeculationQueries);
constexpr UINTN kSpeculationBitCount = CountOf(kSpeculationBits);
constexpr UINTN kSpeculationClassCount = CountOf(kSpeculationClasses);

// Every row names a query, bit and term that exist; the queries are in
// leaf order (leaf 7's sub-leaf 0, which gives its last sub-leaf, first);
// the alternatives end where their span does.
constexpr bool IsRuleSpan(SpeculationSpan S) {
  return S.First + S.Count <= CountOf(kSpeculationTerms) &&
         (S.Count == 0 || kSpeculationTerms[S.First + S.Count - 1].Last);
}
constexpr bool AreSpeculationRulesWellFormed() {
  for (const SpeculationBit &B : kSpeculationBits) {
    if (B.Source == SpeculationSource::Cpuid ? (B.Query >= kSpeculationQueryCount || B.Bit > 31) : B.Bit > 63) {
      return false;
    }
  }
  if (!AreInLeafOrder(kSpeculationQueries)) {
    return false;
  }
  for (const SpeculationTerm &T : kSpeculationTerms) {
    if (T.Bit >= kSpeculationBitCount) {
      return false;
    }
  }
  for (const UINT8 Bit : kSpeculationControls) {
    if (Bit >= kSpeculationBitCount) {
      return false;
    }
  }
  for (const SpeculationClass &C : kSpeculationClasses) {
    if (!IsRuleSpan(C.NotAffected) || !IsRuleSpan(C.Affected) ||
        C.Controls.First + C.Controls.Count > CountOf(kSpeculationControls)) {
      return false;
    }
  }
  return kSpeculationArchCapabilities < kSpeculationBitCount &&
         kSpeculationBits[kSpeculationArchCapabilities].Source == SpeculationSource::Cpuid &&
         kSpeculationGuestStatus.Query < kSpeculationQueryCount && kSpeculationBitCount < 256;
}
static_assert(AreSpeculationRulesWellFormed(), "a speculation table names a query, bit or term that does not exist");
