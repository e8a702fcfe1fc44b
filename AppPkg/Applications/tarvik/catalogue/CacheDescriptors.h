// The leaf-0x02 descriptor table: what each one-byte cache, TLB and prefetch
// descriptor means, in the wording of the processor vendor's own table.
#pragma once
#include "Uefi.h"

// The type column of the vendor's table.
enum class CacheDescriptorCategory : UINT8 { General, Tlb, Dtlb, Stlb, Prefetch, Cache };

struct CacheDescriptorEntry {
  UINT8 Descriptor;
  CacheDescriptorCategory Category;
  const CHAR8 *Description;
};

// The category as the descriptor line prints it: "General", "TLB", "DTLB",
// "STLB", "Prefetch" or "Cache".
const CHAR8 *CacheDescriptorCategoryName(CacheDescriptorCategory Category);

constexpr UINTN kCacheDescriptorCount = 112;

// Sorted by ascending descriptor, each descriptor once.
extern const CacheDescriptorEntry kCacheDescriptorTable[];

// The row for a descriptor byte, or null when the table does not know it. The
// null descriptor 0x00 never yields its row: a zero byte is an unused slot.
const CacheDescriptorEntry *FindCacheDescriptor(UINT8 Descriptor);
