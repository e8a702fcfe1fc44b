// The differences of two reports, field by field: the one diff that the
// stick prints after its report ("Changed since ...") and the Linux tool's
// --diff prints, from the same code.
//
// A report is read from its text as the images print it and the stick
// saves it: its blocks (a header, the register line, the lines after it),
// then its sections (the logical processors, the check, the machine state,
// the speculation verdicts, the Raw answers). The lines written:
//
//   only in NAME: HEADER               a block only one side has
//   HEADER                             a block that differs, then for each
//     LABEL: BEFORE -> AFTER           register, field, value or line that differs
//                                      ("(none)" for the side without it)
//   Raw answers (Leaf L, Sub-Leaf S)   a query that no block shows, when both
//     EAX: BEFORE -> AFTER             sides carry the Raw answers section
//   Machine state                      the machine state section, then the
//     Microcode revision: A -> B       revision, each MSR and field that differs
//   Logical processors                 the processors section: count and kinds,
//     Kind 2: A -> B                   which processors each kind holds
//   Not compared: TITLE (only in NAME) a section only one side has
//
// Where both sides carry the Raw answers section, each block is compared
// on the running processor's answer to its query (every register, also
// what no line shows), with the fields that name the processor itself
// (kIdentityFields: its APIC IDs) left out: their bits read as zero in the
// registers shown, and their field lines (and the serial number's) are not
// compared. A side without it is compared on its lines.
//
// A report's lines are 8-bit text: the processor's own strings may hold
// the characters 0xA0 to 0xFF, which the lines written keep as they are.
#pragma once
#include "LineForms.h"
#include "Uefi.h"

struct DiffSide {
  // A report as the stick saves it (without its BOM) or the tool renders
  // it: its lines, CR LF or LF, its sections, optionally its Raw answers.
  const CHAR16 *Text;
  UINTN Length;  // characters
  // Named in the lines that say what only this side has ("\tarvik\NAME",
  // "this boot", a file name).
  const CHAR8 *Name;
};

struct DiffResult {
  enum Kind {
    kSame,        // no difference (a "Not compared" line may still be written)
    kChanged,     // at least one difference
    kUnreadable,  // a side does not read as a report: nothing was written
    kNoMemory,    // the pool could not be had: nothing was written
  } Outcome;
  UINTN BadSide;  // kUnreadable: 0 for Before, 1 for After
  UINTN BadLine;  // kUnreadable: its 1-based line ("does not read as a report (line N)")
  UINTN Lines;    // lines written
};

// Each line, without its line end, goes to Sink; a line that names a block
// or section (not a change line, which has its own two spaces) after
// Indent ("" for the tool, "  " under the stick's "Changed since" line).
DiffResult DiffReports(const DiffSide &Before, const DiffSide &After, const CHAR8 *Indent, const LineSink &Sink);

// The same differences as data, for a view that writes them otherwise
// (the tool's JSON): one event per line DiffReports would write.
struct DiffValue {
  BOOLEAN Present;  // false: the side has no such line
  LineText Text;    // as printed; a register's 8 hex digits
  BOOLEAN Numeric;  // a field's or the family line's value: Number is Text's
  UINT32 Number;
};

enum class DiffEventKind : UINT8 {
  OnlyIn,       // a block only Side has: Title, Block
  Block,        // a block that differs, before its changes: Title, Block
  Section,      // a section that differs, before its changes: Title (its name)
  Change,       // Label, Values
  NotCompared,  // a section only Side has: Title (its name)
};

struct DiffEvent {
  DiffEventKind Kind;
  UINTN Side;  // OnlyIn, NotCompared: 0 for Before, 1 for After
  // The header line, a raw query's title or a section's name; for a
  // Change the heading it stands under in a section ("Kind 2"), or empty.
  LineText Title;
  // OnlyIn, Block: the header's parts (a raw query's named kRawAnswersTitle).
  const HeaderLine *Block;
  LineText Label;
  DiffValue Values[2];  // Before's, After's
};

struct DiffVisitor {
  void (*Visit)(VOID *Context, const DiffEvent &Event);
  VOID *Context;
};

// Calls Visitor for every difference, in the order of DiffReports' lines;
// Lines in the result counts the events.
DiffResult VisitReportDifferences(const DiffSide &Before, const DiffSide &After, const DiffVisitor &Visitor);
