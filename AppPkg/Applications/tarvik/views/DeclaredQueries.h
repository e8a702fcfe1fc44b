// The queries of a rule table (the check's, the speculation section's),
// asked of the running processor where it declares them: a basic leaf up
// to leaf 0's EAX, an extended leaf when leaf 0x80000000's EAX is at least
// 0x80000000 and the leaf, a sub-leaf of leaf 7 up to leaf 7 sub-leaf 0's
// EAX. Any other query is not asked and reads as zeros, as the tables'
// rules say. The tables list their queries in leaf order, so leaf 7
// sub-leaf 0 is asked before the sub-leaves it limits.
#pragma once
#include "Cpuid.h"
#include "CpuidRegisters.h"
#include "Reports.h"

// Query is a table row with Leaf and SubLeaf. Answers has Count rows;
// Asked, where not null, says which queries were asked. Returns leaf 0's
// EAX, the highest basic leaf.
template <class Query>
UINT32 AskDeclaredQueries(const Query *Queries, UINTN Count, CpuidRegisters *Answers, BOOLEAN *Asked) {
  UINT32 MaxBasic = 0;
  UINT32 MaxExtended = 0;
  UINT32 MaxLeaf7SubLeaf = 0;
  AsmCpuid(CPUID_SIGNATURE, &MaxBasic, nullptr, nullptr, nullptr);
  AsmCpuid(CPUID_EXTENDED_FUNCTION, &MaxExtended, nullptr, nullptr, nullptr);
  for (UINTN I = 0; I < Count; ++I) {
    const Query &Q = Queries[I];
    const BOOLEAN Declared =
        Q.Leaf >= CPUID_EXTENDED_FUNCTION
            ? MaxExtended >= CPUID_EXTENDED_FUNCTION && Q.Leaf <= MaxExtended
            : Q.Leaf <= MaxBasic && (Q.Leaf != CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS || Q.SubLeaf <= MaxLeaf7SubLeaf);
    if (!Declared) {
      continue;
    }
    if (Asked != nullptr) {
      Asked[I] = true;
    }
    CpuidRegisters &R = Answers[I];
    AsmCpuidEx(Q.Leaf, Q.SubLeaf, &R.Eax, &R.Ebx, &R.Ecx, &R.Edx);
    if (Q.Leaf == CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS && Q.SubLeaf == 0) {
      MaxLeaf7SubLeaf = R.Eax;
    }
  }
  return MaxBasic;
}
