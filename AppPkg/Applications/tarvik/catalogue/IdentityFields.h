// The fields of the walk's answers that name the logical processor itself
// rather than its kind: the processors comparison reads them as zero, so
// that two processors of one kind answer alike. One row per register of a
// leaf, beside the catalogue whose leaves they belong to.
#pragma once
#include "CpuidRegisters.h"
#include "Uefi.h"

// A row's sub-leaf when every sub-leaf of the leaf holds the field.
inline constexpr UINT32 kEverySubLeaf = 0xFFFFFFFF;

struct IdentityField {
  UINT32 Leaf;
  UINT32 SubLeaf;  // or kEverySubLeaf
  CpuidRegister Register;
  UINT32 Mask;  // the bits that name the processor
  const CHAR8 *Why;
};

extern const IdentityField kIdentityFields[];
extern const UINTN kIdentityFieldCount;
