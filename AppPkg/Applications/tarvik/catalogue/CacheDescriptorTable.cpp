// The leaf-0x02 descriptor encodings, as Intel's table of CPUID leaf 2
// descriptors lists them: its type column as the category, its description
// column as the text, in plain ASCII (the trace-cache rows spell the micro
// sign as "u"). The vendor's irregular spacing and hyphenation are kept on
// purpose: the report prints each description exactly as published.
//
// Keeping the table in order: insert a new row at the place of its
// descriptor value, so that the values stay strictly ascending, and raise
// kCacheDescriptorCount and the per-category count below. The checks at the
// end of this file reject an unsorted or duplicated row, a wrong count, an
// over-long category name and a description that is not printable ASCII,
// when the image is built.
#include "CacheDescriptors.h"
#include "Print.h"

namespace {

// The categories, named as the type column writes them.
constexpr CacheDescriptorCategory General = CacheDescriptorCategory::General;
// These aliases, private to this file, let a row of the table read like the published one.
constexpr CacheDescriptorCategory TLB = CacheDescriptorCategory::Tlb;
// The alias follows the type column, not the description: row 0x03 describes a data TLB yet is
// typed TLB, while 0xA0 is typed DTLB. Choosing by the text would upset the counts checked below.
constexpr CacheDescriptorCategory DTLB = CacheDescriptorCategory::Dtlb;
constexpr CacheDescriptorCategory STLB = CacheDescriptorCategory::Stlb;
constexpr CacheDescriptorCategory Prefetch = CacheDescriptorCategory::Prefetch;
// Cache is the last enumerator, and HasShortCategoryNames relies on that: it takes Cache + 1 as
// the number of categories. A category added after it needs that expression changed too.
constexpr CacheDescriptorCategory Cache = CacheDescriptorCategory::Cache;

// In the order of CacheDescriptorCategory.
constexpr const CHAR8 *kCategoryNames[] = {"General", "TLB", "DTLB", "STLB", "Prefetch", "Cache"};

}  // namespace

// Uses the enumerator's value as an index, so Category must be one of the six enumerators; there
// is no range test at run time. The result points at a string literal, which the caller neither
// frees nor changes.
const CHAR8 *CacheDescriptorCategoryName(CacheDescriptorCategory Category) {
  // For example, Stlb has the value 3 and picks the fourth name, "STLB". Reordering the
  // enumeration without the names would give a category another one's label.
  return kCategoryNames[static_cast<UINT8>(Category)];
}

// The table stands outside the unnamed namespaces because other files reach it through the extern
// declaration in CacheDescriptors.h; that earlier declaration also gives this constexpr array
// external linkage. Being constexpr, it can be read by the checks below during the build. A row's
// index is not its descriptor: 0x07 has no row, so 0x08 sits at index 7. A lookup therefore has to
// compare the Descriptor field.
constexpr CacheDescriptorEntry kCacheDescriptorTable[] = {
    {0x00, General, "Null descriptor, this byte contains no information"},
    {0x01, TLB, "Instruction TLB: 4 KByte pages, 4-way set associative, 32 entries"},
    {0x02, TLB, "Instruction TLB: 4 MByte pages, fully associative, 2 entries"},
    {0x03, TLB, "Data TLB: 4 KByte pages, 4-way set associative, 64 entries"},
    {0x04, TLB, "Data TLB: 4 MByte pages, 4-way set associative, 8 entries"},
    {0x05, TLB, "Data TLB1: 4 MByte pages, 4-way set associative, 32 entries"},
    {0x06, Cache, "1st-level instruction cache: 8 KBytes, 4-way set associative, 32 byte line size"},
    {0x08, Cache, "1st-level instruction cache: 16 KBytes, 4-way set associative, 32 byte line size"},
    {0x09, Cache, "1st-level instruction cache: 32KBytes, 4-way set associative, 64 byte line size"},
    {0x0A, Cache, "1st-level data cache: 8 KBytes, 2-way set associative, 32 byte line size"},
    {0x0B, TLB, "Instruction TLB: 4 MByte pages, 4-way set associative, 4 entries"},
    {0x0C, Cache, "1st-level data cache: 16 KBytes, 4-way set associative, 32 byte line size"},
    {0x0D, Cache, "1st-level data cache: 16 KBytes, 4-way set associative, 64 byte line size"},
    {0x0E, Cache, "1st-level data cache: 24 KBytes, 6-way set associative, 64 byte line size"},
    {0x1D, Cache, "2nd-level cache: 128 KBytes, 2-way set associative, 64 byte line size"},
    {0x21, Cache, "2nd-level cache: 256 KBytes, 8-way set associative, 64 byte line size"},
    {0x22, Cache, "3rd-level cache: 512 KBytes, 4-way set associative, 64 byte line size, 2 lines per sector"},
    {0x23, Cache, "3rd-level cache: 1 MBytes, 8-way set associative, 64 byte line size, 2 lines per sector"},
    {0x24, Cache, "2nd-level cache: 1 MBytes, 16-way set associative, 64 byte line size"},
    {0x25, Cache, "3rd-level cache: 2 MBytes, 8-way set associative, 64 byte line size, 2 lines per sector"},
    {0x29, Cache, "3rd-level cache: 4 MBytes, 8-way set associative, 64 byte line size, 2 lines per sector"},
    {0x2C, Cache, "1st-level data cache: 32 KBytes, 8-way set associative, 64 byte line size"},
    {0x30, Cache, "1st-level instruction cache: 32 KBytes, 8-way set associative, 64 byte line size"},
    {0x40, Cache, "No 2nd-level cache or, if processor contains a valid 2nd-level cache, no 3rd-level cache"},
    {0x41, Cache, "2nd-level cache: 128 KBytes, 4-way set associative, 32 byte line size"},
    {0x42, Cache, "2nd-level cache: 256 KBytes, 4-way set associative, 32 byte line size"},
    {0x43, Cache, "2nd-level cache: 512 KBytes, 4-way set associative, 32 byte line size"},
    {0x44, Cache, "2nd-level cache: 1 MByte, 4-way set associative, 32 byte line size"},
    {0x45, Cache, "2nd-level cache: 2 MByte, 4-way set associative, 32 byte line size"},
    {0x46, Cache, "3rd-level cache: 4 MByte, 4-way set associative, 64 byte line size"},
    {0x47, Cache, "3rd-level cache: 8 MByte, 8-way set associative, 64 byte line size"},
    {0x48, Cache, "2nd-level cache: 3MByte, 12-way set associative, 64 byte line size"},
    {0x49,
     Cache,
     "3rd-level cache: 4MB, 16-way set associative, 64-byte line size (Intel Xeon processor MP, Family 0FH, "
     "Model 06H). 2nd-level cache: 4 MByte, 16-way set associative, 64 byte line size"},
    {0x4A, Cache, "3rd-level cache: 6MByte, 12-way set associative, 64 byte line size"},
    {0x4B, Cache, "3rd-level cache: 8MByte, 16-way set associative, 64 byte line size"},
    {0x4C, Cache, "3rd-level cache: 12MByte, 12-way set associative, 64 byte line size"},
    {0x4D, Cache, "3rd-level cache: 16MByte, 16-way set associative, 64 byte line size"},
    {0x4E, Cache, "2nd-level cache: 6MByte, 24-way set associative, 64 byte line size"},
    {0x4F, TLB, "Instruction TLB: 4 KByte pages, 32 entries"},
    {0x50, TLB, "Instruction TLB: 4 KByte and 2-MByte or 4-MByte pages, 64 entries"},
    {0x51, TLB, "Instruction TLB: 4 KByte and 2-MByte or 4-MByte pages, 128 entries"},
    {0x52, TLB, "Instruction TLB: 4 KByte and 2-MByte or 4-MByte pages, 256 entries"},
    {0x55, TLB, "Instruction TLB: 2-MByte or 4-MByte pages, fully associative, 7 entries"},
    {0x56, TLB, "Data TLB0: 4 MByte pages, 4-way set associative, 16 entries"},
    {0x57, TLB, "Data TLB0: 4 KByte pages, 4-way associative, 16 entries"},
    {0x59, TLB, "Data TLB0: 4 KByte pages, fully associative, 16 entries"},
    {0x5A, TLB, "Data TLB0: 2 MByte or 4 MByte pages, 4-way set associative, 32 entries"},
    {0x5B, TLB, "Data TLB: 4 KByte and 4 MByte pages, 64 entries"},
    {0x5C, TLB, "Data TLB: 4 KByte and 4 MByte pages,128 entries"},
    {0x5D, TLB, "Data TLB: 4 KByte and 4 MByte pages,256 entries"},
    {0x60, Cache, "1st-level data cache: 16 KByte, 8-way set associative, 64 byte line size"},
    {0x61, TLB, "Instruction TLB: 4 KByte pages, fully associative, 48 entries"},
    {0x63,
     TLB,
     "Data TLB: 2 MByte or 4 MByte pages, 4-way set associative, 32 entries and a separate array with 1 GByte "
     "pages, 4-way set associative, 4 entries"},
    {0x64, TLB, "Data TLB: 4 KByte pages, 4-way set associative, 512 entries"},
    {0x66, Cache, "1st-level data cache: 8 KByte, 4-way set associative, 64 byte line size"},
    {0x67, Cache, "1st-level data cache: 16 KByte, 4-way set associative, 64 byte line size"},
    {0x68, Cache, "1st-level data cache: 32 KByte, 4-way set associative, 64 byte line size"},
    // Published with the type "Cache" although they describe TLBs.
    {0x6A, Cache, "uTLB: 4 KByte pages, 8-way set associative, 64 entries"},
    {0x6B, Cache, "DTLB: 4 KByte pages, 8-way set associative, 256 entries"},
    {0x6C, Cache, "DTLB: 2M/4M pages, 8-way set associative, 128 entries"},
    {0x6D, Cache, "DTLB: 1 GByte pages, fully associative, 16 entries"},
    {0x70, Cache, "Trace cache: 12 K-uop, 8-way set associative"},
    {0x71, Cache, "Trace cache: 16 K-uop, 8-way set associative"},
    {0x72, Cache, "Trace cache: 32 K-uop, 8-way set associative"},
    {0x76, TLB, "Instruction TLB: 2M/4M pages, fully associative, 8 entries"},
    {0x78, Cache, "2nd-level cache: 1 MByte, 4-way set associative, 64byte line size"},
    {0x79, Cache, "2nd-level cache: 128 KByte, 8-way set associative, 64 byte line size, 2 lines per sector"},
    {0x7A, Cache, "2nd-level cache: 256 KByte, 8-way set associative, 64 byte line size, 2 lines per sector"},
    {0x7B, Cache, "2nd-level cache: 512 KByte, 8-way set associative, 64 byte line size, 2 lines per sector"},
    {0x7C, Cache, "2nd-level cache: 1 MByte, 8-way set associative, 64 byte line size, 2 lines per sector"},
    {0x7D, Cache, "2nd-level cache: 2 MByte, 8-way set associative, 64byte line size"},
    {0x7F, Cache, "2nd-level cache: 512 KByte, 2-way set associative, 64-byte line size"},
    {0x80, Cache, "2nd-level cache: 512 KByte, 8-way set associative, 64-byte line size"},
    {0x82, Cache, "2nd-level cache: 256 KByte, 8-way set associative, 32 byte line size"},
    {0x83, Cache, "2nd-level cache: 512 KByte, 8-way set associative, 32 byte line size"},
    {0x84, Cache, "2nd-level cache: 1 MByte, 8-way set associative, 32 byte line size"},
    {0x85, Cache, "2nd-level cache: 2 MByte, 8-way set associative, 32 byte line size"},
    {0x86, Cache, "2nd-level cache: 512 KByte, 4-way set associative, 64 byte line size"},
    {0x87, Cache, "2nd-level cache: 1 MByte, 8-way set associative, 64 byte line size"},
    {0xA0, DTLB, "DTLB: 4k pages, fully associative, 32 entries"},
    {0xB0, TLB, "Instruction TLB: 4 KByte pages, 4-way set associative, 128 entries"},
    {0xB1, TLB, "Instruction TLB: 2M pages, 4-way, 8 entries or 4M pages, 4-way, 4 entries"},
    {0xB2, TLB, "Instruction TLB: 4KByte pages, 4-way set associative, 64 entries"},
    {0xB3, TLB, "Data TLB: 4 KByte pages, 4-way set associative, 128 entries"},
    {0xB4, TLB, "Data TLB1: 4 KByte pages, 4-way associative, 256 entries"},
    {0xB5, TLB, "Instruction TLB: 4KByte pages, 8-way set associative, 64 entries"},
    {0xB6, TLB, "Instruction TLB: 4KByte pages, 8-way set associative, 128 entries"},
    {0xBA, TLB, "Data TLB1: 4 KByte pages, 4-way associative, 64 entries"},
    {0xC0, TLB, "Data TLB: 4 KByte and 4 MByte pages, 4-way associative, 8 entries"},
    {0xC1, STLB, "Shared 2nd-Level TLB: 4 KByte/2MByte pages, 8-way associative, 1024 entries"},
    {0xC2, DTLB, "DTLB: 4 KByte/2 MByte pages, 4-way associative, 16 entries"},
    {0xC3,
     STLB,
     "Shared 2nd-Level TLB: 4 KByte /2 MByte pages, 6-way associative, 1536 entries. Also 1GBbyte pages, 4-way, "
     "16 entries."},
    {0xC4, DTLB, "DTLB: 2M/4M Byte pages, 4-way associative, 32 entries"},
    {0xCA, STLB, "Shared 2nd-Level TLB: 4 KByte pages, 4-way associative, 512 entries"},
    {0xD0, Cache, "3rd-level cache: 512 KByte, 4-way set associative, 64 byte line size"},
    {0xD1, Cache, "3rd-level cache: 1 MByte, 4-way set associative, 64 byte line size"},
    {0xD2, Cache, "3rd-level cache: 2 MByte, 4-way set associative, 64 byte line size"},
    {0xD6, Cache, "3rd-level cache: 1 MByte, 8-way set associative, 64 byte line size"},
    {0xD7, Cache, "3rd-level cache: 2 MByte, 8-way set associative, 64 byte line size"},
    {0xD8, Cache, "3rd-level cache: 4 MByte, 8-way set associative, 64 byte line size"},
    {0xDC, Cache, "3rd-level cache: 1.5 MByte, 12-way set associative, 64 byte line size"},
    {0xDD, Cache, "3rd-level cache: 3 MByte, 12-way set associative, 64 byte line size"},
    {0xDE, Cache, "3rd-level cache: 6 MByte, 12-way set associative, 64 byte line size"},
    {0xE2, Cache, "3rd-level cache: 2 MByte, 16-way set associative, 64 byte line size"},
    {0xE3, Cache, "3rd-level cache: 4 MByte, 16-way set associative, 64 byte line size"},
    {0xE4, Cache, "3rd-level cache: 8 MByte, 16-way set associative, 64 byte line size"},
    {0xEA, Cache, "3rd-level cache: 12MByte, 24-way set associative, 64 byte line size"},
    {0xEB, Cache, "3rd-level cache: 18MByte, 24-way set associative, 64 byte line size"},
    {0xEC, Cache, "3rd-level cache: 24MByte, 24-way set associative, 64 byte line size"},
    {0xF0, Prefetch, "64-Byte prefetching"},
    {0xF1, Prefetch, "128-Byte prefetching"},
    {0xFF,
     General,
     "CPUID leaf 2 does not report cache descriptor information, use CPUID leaf 4 to query cache parameters"},
};

namespace {

// The descriptor line pads the category to eight columns; a longer one would
// shift its description out of line with every other.
constexpr UINTN kMaxCategoryLength = 8;

// Compares each row with the one before it. As the order is transitive, strictly rising neighbours
// prove that the whole table is sorted and that no descriptor occurs twice. Taking the array by
// reference lets N be deduced, so the row count cannot be passed wrongly.
template <UINTN N>
constexpr bool IsStrictlyAscending(const CacheDescriptorEntry (&Table)[N]) {
  // Starts at 1 because each step looks back at row I - 1; a table of one row passes without a
  // comparison.
  for (UINTN I = 1; I < N; ++I) {
    // Equality fails as well, which is what catches duplicates: a second 0x0A row gives 0x0A >=
    // 0x0A. A 0x07 row placed after 0x08 fails too, since 0x08 >= 0x07.
    if (Table[I - 1].Descriptor >= Table[I].Descriptor) {
      return false;
    }
  }
  return true;
}

// Checks both the width of the names and their number, since CacheDescriptorCategoryName indexes
// the array without a test of its own. It does not compare the order of the names with the
// enumeration; whoever edits either list has to keep them in step.
constexpr bool HasShortCategoryNames() {
  for (const CHAR8 *Name : kCategoryNames) {
    // "Prefetch" has exactly eight characters and so just fits. A longer name needs
    // kMaxCategoryLength and the padding of the descriptor line widened together.
    if (TextLength(Name) == 0 || TextLength(Name) > kMaxCategoryLength) {
      return false;
    }
  }
  // The array takes its size from its initialisers, so a forgotten name would shorten it silently.
  // Here six names must equal Cache, which is 5, plus 1.
  return sizeof(kCategoryNames) / sizeof(kCategoryNames[0]) == static_cast<UINTN>(Cache) + 1;
}

// Descriptions go to the console byte for byte, so they hold nothing but
// printable ASCII (no micro sign, no control byte).
template <UINTN N>
constexpr bool HasPrintableDescriptions(const CacheDescriptorEntry (&Table)[N]) {
  // Walks the rows themselves rather than a separate count, so a newly inserted row is covered
  // without a change here.
  for (const CacheDescriptorEntry &Row : Table) {
    // The null test has to come first, because the second operand reads through the pointer. A row
    // written without its description has a null pointer there and is rejected, as is an empty
    // string.
    if (Row.Description == nullptr || Row.Description[0] == 0) {
      return false;
    }
    // Stops at the terminating zero, which is therefore never held against the lower bound below.
    for (const CHAR8 *C = Row.Description; *C != 0; ++C) {
      // Space (0x20) and tilde (0x7E) are the outermost characters accepted. Bytes of 0x80 and
      // above fail whether CHAR8 is signed or not: the first UTF-8 byte of a micro sign, 0xC2,
      // reads as -62 and falls below 0x20, or as 194 and exceeds 0x7E.
      if (*C < 0x20 || *C > 0x7E) {
        return false;
      }
    }
  }
  return true;
}

// Counts by the category column alone, so rows 0x6A to 0x6D count as Cache although their text
// describes TLBs. A category without rows gives 0.
template <UINTN N>
constexpr UINTN CountCategory(const CacheDescriptorEntry (&Table)[N], CacheDescriptorCategory Category) {
  UINTN Count = 0;
  for (const CacheDescriptorEntry &Row : Table) {
    if (Row.Category == Category) {
      ++Count;
    }
  }
  return Count;
}

// Derived from the table itself, so it can be held against the count written by hand in the
// header.
constexpr UINTN kRows = sizeof(kCacheDescriptorTable) / sizeof(kCacheDescriptorTable[0]);
// Other files see the table declared without a size and cannot apply sizeof to it, so
// kCacheDescriptorCount is the bound they have. If it were too large, a loop over the table would
// run past the end; if too small, the last rows would be missed.
static_assert(kRows == kCacheDescriptorCount);
// Guards the promise made in CacheDescriptors.h, that the rows ascend and each descriptor occurs
// once.
static_assert(IsStrictlyAscending(kCacheDescriptorTable));
static_assert(HasShortCategoryNames());
static_assert(HasPrintableDescriptions(kCacheDescriptorTable));
// The two General rows are the ends of the table, 0x00 and 0xFF.
static_assert(CountCategory(kCacheDescriptorTable, General) == 2);
// The per-category counts catch a mistyped category, which leaves the total unchanged. Adding a
// TLB row means raising 31 to 32 both here and in the sum below, and kCacheDescriptorCount from
// 112 to 113.
static_assert(CountCategory(kCacheDescriptorTable, TLB) == 31);
static_assert(CountCategory(kCacheDescriptorTable, DTLB) == 3);
static_assert(CountCategory(kCacheDescriptorTable, STLB) == 3);
static_assert(CountCategory(kCacheDescriptorTable, Prefetch) == 2);
// Includes the four rows 0x6A to 0x6D. Retyping one of them as TLB would make this 70 and the TLB
// count 32, while the sum stayed at 112.
static_assert(CountCategory(kCacheDescriptorTable, Cache) == 71);
// The six counts sum to the whole table.
static_assert(2 + 31 + 3 + 3 + 2 + 71 == kCacheDescriptorCount);
// Together with the ascending order this pins both ends: new rows go between index 0 and index
// 111, the present last one. Nothing can follow 0xFF, the largest value a UINT8 descriptor holds.
static_assert(kCacheDescriptorTable[0].Descriptor == 0x00 && kCacheDescriptorTable[kRows - 1].Descriptor == 0xFF);

}  // namespace
