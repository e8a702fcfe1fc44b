// The leaf catalogue: one row for every report the walk can print, in walk
// order. A row names a leaf, its header, the header's form, the sub-leaves
// it may print and the field table that decodes them; the report operation
// on the row is what the walk calls. Everything else that needs to know the
// walk (the header printer, the dump readers, the worst-case bounds, the
// walk checker, the firmware checker through `tarvik --catalogue`) reads it
// from these rows.
//
// A leaf whose sub-leaves take different field tables has one row per table,
// in sub-leaf order, all with the same name. The walk calls the operation of
// every row that has one; a row without one is printed by the operation of
// an earlier row of the same report, which asks the catalogue for it by
// leaf and sub-leaf (CatalogueRow; the brand string report prints the rows
// of all three of its leaves).
//
// After the walk's own rows come the further leaves': the leaves of the
// x86-cpuid-db field table (third_party/x86-cpuid-db) that the walk does not
// report, in leaf and sub-leaf order again. Their rows and field tables are
// generated from that table at build time, they are printed only with -l,
// and one operation, ReportFurtherLeaf, prints them all.
#pragma once
#include "Fields.h"
#include "RowNames.h"
#include "Uefi.h"

struct LeafReport;
struct RunContext;  // report/RunContext.h: what the run carries down to each report
using ReportOperation = void (*)(const LeafReport &Row, RunContext &Run);

// The most text lines a report prints of its own (leaf 0x02's descriptors),
// and the bits that hold them.
inline constexpr UINT8 kMaxExtraLines = 15;
inline constexpr UINT8 kExtraLinesBits = 4;
static_assert(kMaxExtraLines < (1u << kExtraLinesBits) && kMaxExtraLines >= (1u << (kExtraLinesBits - 1)),
              "ExtraLines is as wide as its largest value needs");

struct LeafReport {
  const CHAR8 *Name;
  const Field *Fields;     // null when no field is decoded
  ReportOperation Report;  // null: printed by the report of the row before
  // The field whose value 0 marks the first sub-leaf past the last, or
  // null. Such a leaf is walked sub-leaf by sub-leaf from the row's first,
  // in order and without gaps, so a dump that does not tag its sub-leaves
  // lists them in that order.
  const Field *EndMark;
  UINT32 Leaf;
  UINT8 FieldCount;
  UINT8 FirstSubLeaf;  // the sub-leaves this row may print, First to Last;
  UINT8 LastSubLeaf;   // Last is the bound of the row's sub-leaf walk
  HeaderForm Form : 1;
  // EAX of sub-leaf 0 names the leaf's last sub-leaf, and every sub-leaf's
  // register line shows that EAX, not its own.
  UINT8 LimitInEax : 1;
  // What the worst-case bounds add to the row's header, register and field
  // lines: queries of other leaves or of the sub-leaf limit, and text lines
  // of the report's own (the signature, the family line, the descriptors of
  // leaf 0x02, ...).
  UINT8 ExtraQueries : 2;
  UINT8 ExtraLines : kExtraLinesBits;
  // The header may stand without its register line: the report prints it
  // before its gate (leaf 0x03, whose processor may have no serial number).
  UINT8 HeaderAlone : 1;
};

// Fields that a report reads for its own logic as well as printing them in
// its table.
inline constexpr Field kSteppingId = Bits(Eax, "SteppingId", 3, 0);  // leaf 0x01, the family line
inline constexpr Field kModel = Bits(Eax, "Model", 7, 4);
inline constexpr Field kFamilyId = Bits(Eax, "FamilyId", 11, 8);
inline constexpr Field kExtendedModelId = Bits(Eax, "ExtendedModelId", 19, 16);
inline constexpr Field kExtendedFamilyId = Bits(Eax, "ExtendedFamilyId", 27, 20);
inline constexpr Field kPsnFlag = Flag(Edx, "PSN", 18);                // leaf 0x01, gates leaf 0x03
inline constexpr Field kVmxFlag = Flag(Ecx, "VMX", 5);                 // leaf 0x01, gates IA32_FEATURE_CONTROL
inline constexpr Field kSmxFlag = Flag(Ecx, "SMX", 6);                 // with VMX
inline constexpr Field kApicFlag = Flag(Edx, "APIC", 9);               // leaf 0x01, gates IA32_APIC_BASE
inline constexpr Field kSgxFlag = Flag(Ebx, "SGX", 2);                 // leaf 0x07 sub-leaf 0, gates leaf 0x12
inline constexpr Field kCacheType = Bits(Eax, "CacheType", 4, 0);      // leaf 0x04, 0 ends the walk
inline constexpr Field kApicIdShift = Bits(Eax, "ApicIdShift", 4, 0);  // leaf 0x0B, 0 ends the walk
inline constexpr Field kSubLeafType = Bits(Eax, "SubLeafType", 3, 0);  // leaf 0x12, EPC section or end

// The rows, in walk order.
extern const LeafReport kLeafCatalogue[];
extern const UINTN kLeafCatalogueRows;

// The row that prints (Leaf, SubLeaf), for a report that prints more rows
// than its own. The pairs the reports ask for are instantiated at the end of
// LeafCatalogue.cpp, which checks at compile time that the catalogue has
// such a row: a reordered table still hands over the right row, a missing
// row fails the build and a pair not instantiated fails the link.
template <UINT32 Leaf, UINT32 SubLeaf>
const LeafReport &CatalogueRow();

// The report of every further leaf's row: with -l, when the leaf is in
// range (a basic leaf up to MaxBasicLeaf, an extended one up to
// MaxExtendedLeaf, the hypervisor's when leaf 0x01 flags one), each of the
// row's sub-leaves whose four registers are not all zero.
void ReportFurtherLeaf(const LeafReport &Row, RunContext &Run);
constexpr bool IsFurtherLeaf(const LeafReport &Row) { return Row.Report == ReportFurtherLeaf; }

// For host code (the images do not use these).
// The field table's version, as its header names it ("x86-cpuid-db v1.0").
const CHAR8 *FieldTableVersion();
inline const LeafReport *LeafCatalogueEnd() { return kLeafCatalogue + kLeafCatalogueRows; }

// Every row, in walk order: for (const LeafReport &Row : LeafCatalogueRows()).
struct LeafCatalogueRange {
  const LeafReport *begin() const { return kLeafCatalogue; }
  const LeafReport *end() const { return LeafCatalogueEnd(); }
};
inline LeafCatalogueRange LeafCatalogueRows() { return {}; }

// The row that prints this (leaf, sub-leaf), or null. A leaf in the leaf
// form answers for sub-leaf 0 only.
inline const LeafReport *FindLeafReport(UINT32 Leaf, UINT32 SubLeaf) {
  for (const LeafReport *Row = kLeafCatalogue; Row != LeafCatalogueEnd(); ++Row) {
    if (Row->Leaf == Leaf && SubLeaf >= Row->FirstSubLeaf && SubLeaf <= Row->LastSubLeaf) {
      return Row;
    }
  }
  return nullptr;
}

// The first row with this header name (a leaf's rows share one name and
// form), or null. Name need not be NUL-terminated: Length characters are
// compared.
inline const LeafReport *FindLeafReportByName(const CHAR8 *Name, UINTN Length) {
  for (const LeafReport *Row = kLeafCatalogue; Row != LeafCatalogueEnd(); ++Row) {
    UINTN I = 0;
    while (I < Length && Row->Name[I] != 0 && Row->Name[I] == Name[I]) {
      ++I;
    }
    if (I == Length && Row->Name[I] == 0) {
      return Row;
    }
  }
  return nullptr;
}
