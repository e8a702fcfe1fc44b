// The check's rules as data (third_party/cpuid-checks): the row types of
// the tables generated into CheckRules.inc (scripts/generate_check_rules.py),
// their counts, and the facts of the topology rule, the one rule written as
// a walk (views/Check.cpp).
#pragma once
#include "CpuidRegisters.h"
#include "Uefi.h"

struct CheckQuery {
  UINT32 Leaf;
  UINT32 SubLeaf;
};
// A one-bit feature: its short name, the query (index into kCheckQueries),
// the register and the bit.
struct CheckBit {
  const CHAR8 *Name;
  UINT8 Query;
  CpuidRegister Register;
  UINT8 Bit;
};
struct CheckLevelRow {
  UINT8 Level;  // 1 = kCheckLevelNames[0]
  UINT8 Bit;    // index into kCheckBits
};
struct CheckRequiresRow {
  UINT8 Feature;
  UINT8 Requires;
};
enum class XsaveRegister : UINT8 { Xcr0, Xss };
struct CheckXsaveRow {
  UINT8 Feature;
  XsaveRegister Register;
  UINT8 Component;
};
struct CheckUniformRow {
  UINT8 Query;
  CpuidRegister Register;
  UINT32 LeftOut;  // bits not compared
};

#include "CheckRules.inc"

template <typename T, UINTN N>
constexpr UINTN CountOf(const T (&)[N]) {
  return N;
}
// A rule table's queries (the check's, the speculation section's) stand in
// leaf order, each once: they are asked in that order, so leaf 7's sub-leaf
// 0, which gives its last sub-leaf, comes before the sub-leaves it limits.
template <typename Query, UINTN N>
constexpr bool AreInLeafOrder(const Query (&Queries)[N]) {
  for (UINTN I = 1; I < N; ++I) {
    const Query &A = Queries[I - 1];
    const Query &B = Queries[I];
    if (A.Leaf > B.Leaf || (A.Leaf == B.Leaf && A.SubLeaf >= B.SubLeaf)) {
      return false;
    }
  }
  return true;
}
constexpr UINTN kCheckLevelCount = CountOf(kCheckLevelNames);
constexpr UINTN kCheckBitCount = CountOf(kCheckBits);
constexpr UINTN kCheckRequiresCount = CountOf(kCheckRequires);
constexpr UINTN kCheckXsaveCount = CountOf(kCheckXsave);
constexpr UINTN kCheckUniformCount = CountOf(kCheckUniform);
constexpr UINTN BitWords(UINTN Bits) { return (Bits + 31) / 32; }

// The topology rule's leaves, walked in this order, and its bound.
inline constexpr UINT32 kTopologyLeaves[] = {0x0B, 0x1F};
constexpr UINTN kTopologyLeafCount = CountOf(kTopologyLeaves);
constexpr UINT32 kMaxTopologySubLeaves = 64;

// The problems of a topology level, in the order they are tested.
enum class TopologyProblem : UINT8 { None, LevelNumber, LevelType, LevelOrder, Shift, NoProcessors, X2ApicId };
inline constexpr const CHAR8 *kTopologyProblemNames[] = {
    "", "level number", "level type", "level order", "shift", "no processors", "x2apic id"};
