// The leaf-0x02 descriptor table: what each one-byte cache, TLB and prefetch
// descriptor means, in the wording of the processor vendor's own table.
#pragma once
#include "Uefi.h"

struct CacheDescriptorEntry {
  UINT8 Descriptor;
  const CHAR8 *Category;     // "General", "TLB", "DTLB", "STLB", "Prefetch" or "Cache"
  const CHAR8 *Description;
};

constexpr UINTN kCacheDescriptorCount = 112;

// Sorted by ascending descriptor, each descriptor once.
extern const CacheDescriptorEntry kCacheDescriptorTable[];

// The row for a descriptor byte, or null when the table does not know it. The
// null descriptor 0x00 never yields its row: a zero byte is an unused slot.
const CacheDescriptorEntry *FindCacheDescriptor(UINT8 Descriptor);
