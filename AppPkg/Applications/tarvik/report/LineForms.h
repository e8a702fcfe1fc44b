// The line forms of a report, each written here once: the banner, the
// header line (leaf and sub-leaf form), the register line, the field line,
// the value lines, leaf 0x02's descriptor line, the machine state's and the
// Raw answers section's lines. The images print through these functions; every reader of a report
// (the dump reader and the report model of the Linux tool, the processors
// comparison, the walk checker of the tests) parses through them, and the
// build writes their patterns to line-forms.json for the Python harness.
//
// Parsing is freestanding like printing: the processors comparison of the
// images reads its own report lines back.
#pragma once
#include "CpuidRegisters.h"
#include "Print.h"
#include "RowNames.h"
#include "Uefi.h"

// A piece of a line: Length characters from Start, not NUL-terminated.
struct LineText {
  const CHAR8 *Start;
  UINTN Length;
};

// Where lines go, one at a time, without their line ends, for a writer of
// lines that are not printed (the Raw answers section, a diff's lines).
struct LineSink {
  void (*Put)(VOID *Context, const CHAR8 *Line);
  VOID *Context;
};

// White space as a capture may pad a line with (no line end).
constexpr BOOLEAN IsLineSpace(CHAR8 C) { return C == ' ' || C == '\t' || C == '\v' || C == '\f'; }
constexpr BOOLEAN IsHexText(CHAR8 C) {
  return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f');
}

// The text without the white space around it.
LineText StripLine(LineText Text);
BOOLEAN StartsWith(LineText Text, const CHAR8 *Prefix);
// Text is Literal, whole.
BOOLEAN SameText(LineText Text, const CHAR8 *Literal);
BOOLEAN SameLineText(LineText A, LineText B);
// Where Literal first stands in Text from From on; Text.Length if nowhere.
UINTN FindText(LineText Text, const CHAR8 *Literal, UINTN From);

// ------------------------------------------------------------------ banner
//
// The first line of every report. It is fixed: a reader of reports keys on
// it, so a new version of the package does not change it.
inline constexpr CHAR8 kBanner[] = "UEFI TARVIK Version 0.5";

// A banner of any version: its text up to the version number.
constexpr UINTN BannerStemLength() {
  UINTN Stem = 0;
  for (UINTN I = 0; kBanner[I] != 0; ++I) {
    if (kBanner[I] == ' ') {
      Stem = I + 1;
    }
  }
  return Stem;
}
inline constexpr UINTN kBannerStemLength = BannerStemLength();
static_assert(kBannerStemLength == sizeof("UEFI TARVIK Version ") - 1);

void PrintBanner();
// True for a line that starts with the banner's words (any version).
BOOLEAN IsBannerLine(LineText Line);

// ------------------------------------------------------------- header line
//
// "NAME (Leaf %08x)" or "NAME (Leaf %08x, Sub-Leaf %08x)", the name and
// form as the catalogue's rows give them (RowNames.h).

// What opens the numbers after the name; a reader that looks for a header
// before parsing it keys on its words, " (Leaf".
inline constexpr CHAR8 kHeaderLeafOpen[] = " (Leaf ";
inline constexpr UINTN kHeaderLeafWordsLength = sizeof(kHeaderLeafOpen) - 2;

// The numbers after the name, " (Leaf 00000004, Sub-Leaf 00000001)".
inline constexpr UINTN kHeaderNumbersSize = sizeof(" (Leaf 00000000, Sub-Leaf 00000000)");
// The longest name the catalogue lets a row have, with its numbers, is one
// line of Print.
static_assert(kMaxHeaderNameLength + kHeaderNumbersSize - 1 <= kPrintMaxChars, "a header line past one Print");
void FormatHeaderNumbers(UINT32 Leaf, HeaderForm Form, UINT32 SubLeaf, CHAR8 (&Out)[kHeaderNumbersSize]);
void PrintHeaderLine(const CHAR8 *Name, UINT32 Leaf, HeaderForm Form, UINT32 SubLeaf);

struct HeaderLine {
  LineText Name;
  UINT32 Leaf;
  HeaderForm Form;
  UINT32 SubLeaf;  // 0 in the leaf form
};

// What is wrong with a line parsed as a header, in the order it is looked
// for: no "(Leaf" at all, the leaf's digits, the sub-leaf's digits, text
// after the ')', a name of other characters than A-Z, 0-9 and _.
enum class HeaderFault : UINT8 { None, NotAHeader, Leaf, SubLeaf, End, Name };

// Reads Line as a whole (the caller strips what a capture padded it with).
// Hex digits of either case are taken, as a hand-edited report may have.
HeaderFault ParseHeaderLine(LineText Line, HeaderLine &Out);

// ----------------------------------------------------------- register line
//
// "  EAX:%08x  EBX:%08x  ECX:%08x  EDX:%08x": each register's label, a
// colon and 8 hex digits, after the separator.
inline constexpr const CHAR8 *kRegisterLineLabels[kCpuidRegisterCount] = {"EAX", "EBX", "ECX", "EDX"};
inline constexpr CHAR8 kRegisterLineSeparator[] = "  ";
inline constexpr UINTN kRegisterLineSize = sizeof("  EAX:00000000  EBX:00000000  ECX:00000000  EDX:00000000");

void FormatRegisterLine(const CpuidRegisters &Registers, CHAR8 (&Out)[kRegisterLineSize]);
void PrintRegisterLine(const CpuidRegisters &Registers);

// What is wrong with a line parsed as a register line: it ends before a
// register, a register does not follow white space, a label is not the
// register's, its digits are not 8, or text follows EDX's.
enum class RegisterLineFault : UINT8 { None, EndsBefore, NoSpaceBefore, Label, Digits, TextAfter };

struct RegisterLine {
  CpuidRegisters Registers;
  RegisterLineFault Fault;
  UINT8 Register;  // of the fault: the register it is at
  UINTN FaultAt;   // of the fault: where the text it is about starts
  // The line is the form as printed: one separator before each register
  // and nothing after the last (either case of hex digits).
  BOOLEAN Exact;
};

// The registers are read with any white space between them; Exact tells
// the printed form from a padded one.
RegisterLine ParseRegisterLine(LineText Line);

// -------------------------------------------------------------- field line
//
// "%5a%42a: %x": the register's name right-aligned in 5 columns, the field
// label right-aligned in 42, ": " and the value in upper-case hexadecimal.
inline constexpr const CHAR8 *kFieldRegisterNames[kCpuidRegisterCount] = {"Eax", "Ebx", "Ecx", "Edx"};
inline constexpr UINTN kFieldRegisterColumns = 5;
// The label column holds the separator's colon after the label (the
// longest the catalogue lets a label be); a longer label would push its
// colon out of line with every other field line.
inline constexpr UINTN kFieldLabelColumns = kMaxFieldLabelLength + 1;
inline constexpr CHAR8 kFieldSeparator[] = ": ";

inline constexpr UINTN kFieldLineSize = kFieldRegisterColumns + kFieldLabelColumns + sizeof(kFieldSeparator) + 8;

// Label is at most kMaxFieldLabelLength long, as the catalogue checks.
void FormatFieldLine(CpuidRegister Register, const CHAR8 *Label, UINT32 Value, CHAR8 (&Out)[kFieldLineSize]);
void PrintFieldLine(CpuidRegister Register, const CHAR8 *Label, UINT32 Value);

struct FieldLine {
  CpuidRegister Register;
  LineText Label;
  LineText Value;  // as it stands, 1 to 8 hex digits
  UINT32 Number;
};

// The label and value at their columns; padding of any white space, hex
// digits of either case.
BOOLEAN ParseFieldLine(LineText Line, FieldLine &Out);

// ------------------------------------------------------- machine state lines
//
// The section of -m (MachineState.h):
//
//   Machine state
//     Microcode revision: %08x         (or "not read on this processor",
//                                        or "not readable")
//     NAME (MSR %08x): %016x           (or "not readable")
//          ... its fields: the field line with a blank register column
//     MSRs: not readable (REASON)       (no MSR was tried: why)
inline constexpr CHAR8 kMachineStateTitle[] = "Machine state";
inline constexpr CHAR8 kMachineLineIndent[] = "  ";
inline constexpr CHAR8 kMicrocodeRevisionLead[] = "  Microcode revision: ";
// A read that raised #GP, for the revision and for an MSR; also the
// revision that could not be read safely (no #GP guard).
inline constexpr CHAR8 kMachineValueRefused[] = "not readable";
inline constexpr CHAR8 kMicrocodeRevisionNotRead[] = "not read on this processor";
inline constexpr CHAR8 kMsrOpen[] = " (MSR ";
inline constexpr CHAR8 kMsrClose[] = "): ";
// A reader keys on its words up to "not readable"; the reason in
// parentheses after them is a few words of printable ASCII that say why
// and what to do ("no #GP guard: EFI_NOT_FOUND", "permission denied: run
// as root"), cut to kMaxMsrsReasonLength.
inline constexpr CHAR8 kMsrsUnreachableLead[] = "  MSRs: not readable";
inline constexpr CHAR8 kMsrsReasonOpen[] = " (";
inline constexpr CHAR8 kMsrsReasonClose[] = ")";
inline constexpr UINTN kMaxMsrsReasonLength = 64;
// The one reason the Linux tool gave before each case named its own: a
// JSON document without "msrs_reason" was written with it.
inline constexpr CHAR8 kMsrsFormerReason[] = "needs root and the msr module";

// What a machine state value line holds (MachineState.h reads it as
// MsrReading).
enum class MachineValue : UINT8 {
  NotRead,  // its gate does not hold on this processor
  Read,     // the value
  Refused,  // the processor raised #GP under the guard, or there was no guard to read under
};

void PrintMachineStateTitle();

inline constexpr UINTN kMicrocodeRevisionLineSize =
    sizeof(kMicrocodeRevisionLead) + sizeof(kMicrocodeRevisionNotRead) - 1;
void FormatMicrocodeRevisionLine(MachineValue State, UINT32 Revision, CHAR8 (&Out)[kMicrocodeRevisionLineSize]);
void PrintMicrocodeRevisionLine(MachineValue State, UINT32 Revision);

// Name is a header name's characters (A-Z, 0-9, _), at most
// kMaxHeaderNameLength long. An MSR whose gate did not hold has no line.
inline constexpr UINTN kMsrLineSize =
    sizeof(kMachineLineIndent) - 1 + kMaxHeaderNameLength + sizeof(kMsrOpen) - 1 + 8 + sizeof(kMsrClose) + 16;
void FormatMsrLine(const CHAR8 *Name, UINT32 Index, MachineValue State, UINT64 Value, CHAR8 (&Out)[kMsrLineSize]);
void PrintMsrLine(const CHAR8 *Name, UINT32 Index, MachineValue State, UINT64 Value);

// The field line of a 64-bit register (an MSR): the register column left
// blank, the value up to 16 digits.
inline constexpr UINTN kMsrFieldLineSize = kFieldRegisterColumns + kFieldLabelColumns + sizeof(kFieldSeparator) + 16;
void FormatMsrFieldLine(const CHAR8 *Label, UINT64 Value, CHAR8 (&Out)[kMsrFieldLineSize]);
void PrintMsrFieldLine(const CHAR8 *Label, UINT64 Value);

// Reason null or empty: the lead alone.
inline constexpr UINTN kMsrsUnreachableLineSize =
    sizeof(kMsrsUnreachableLead) - 1 + sizeof(kMsrsReasonOpen) - 1 + kMaxMsrsReasonLength + sizeof(kMsrsReasonClose);
void FormatMsrsUnreachableLine(const CHAR8 *Reason, CHAR8 (&Out)[kMsrsUnreachableLineSize]);
void PrintMsrsUnreachableLine(const CHAR8 *Reason);

enum class MachineLineKind : UINT8 {
  Revision,     // the microcode revision line (its value, or not readable, or not read)
  Msr,          // an MSR's line (its value, or not readable)
  Field,        // a field line of the MSR above
  Unreachable,  // the MSRs could not be reached
  Other,        // no line of the section
};

// What is wrong with a line that starts as a line of the section's kind
// does: the revision's value is not 8 hex digits, "not readable" or "not
// read on this processor"; an MSR line's number is not 8 hex digits
// between " (MSR " and "): ", its name is missing or holds other
// characters than A-Z, 0-9 and _, its value is not 16 hex digits or "not
// readable"; the unreachable line goes on with other than " (REASON)"; a
// field line's label or value is not in its columns or its value is not 1
// to 16 hex digits.
enum class MachineLineFault : UINT8 { None, RevisionValue, MsrNumber, MsrName, MsrValue, Unreachable, Field };

struct MachineLine {
  MachineLineKind Kind;
  MachineLineFault Fault;
  BOOLEAN HasValue;  // Revision, Msr and Field: a value was printed
  BOOLEAN Refused;   // Revision and Msr: "not readable"
  UINT32 Index;      // Msr
  LineText Name;     // Msr: its name; Field: its label; Unreachable: the reason in its parentheses
  UINT64 Value;
};

// Line without its line end; a capture's trailing spaces and CRs are
// taken. Hex digits of either case, as a hand-edited report may have.
// Kind is that of the form the line starts as, also when Fault says that
// the rest of it is wrong.
MachineLine ParseMachineLine(LineText Line);

// ----------------------------------------------------------- section titles
//
// The sections after the report each start with a title at the left
// margin: the logical processors' ("Logical processors: 4 (2 kinds)"), the
// check's ("Check: LEVEL, N findings"), the machine state's, the
// speculation verdicts' and the Raw answers'. A reader tells the report's
// end and each section by them.
inline constexpr CHAR8 kProcessorsTitleLead[] = "Logical processors: ";
inline constexpr CHAR8 kCheckTitleLead[] = "Check: ";
// The processors section's own lines at the left margin, each a group of
// processors: "Kind 2: 16 logical processors: 16-31", "No answer: ...",
// "Disabled: ...".
inline constexpr CHAR8 kKindTitleLead[] = "Kind ";
inline constexpr CHAR8 kNoAnswerTitle[] = "No answer";
inline constexpr CHAR8 kDisabledTitle[] = "Disabled";

// -------------------------------------------------------- raw answer lines
//
// The Raw answers section that ends the boot stick's saved file (after the
// lines the console shows; its writer is views/RawAnswers.h): the
// processors' answers in the line form of cpuid -r, so that a report read
// back from it is read from what the processors answered, not from what
// the report shows of it.
//
//   Raw answers
//     Note: No MP Services protocol: only the running processor is listed
//   CPU 0:
//      0x00000000 0x00: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69
//     Microcode revision: 01000065         (the machine state lines, -m)
//     IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900
//   CPU 1:
//     Other answers as CPU 0
//     APIC ID: 0x00000001
//      0x00000001 0x00: eax=...
//   CPU 2:
//     No answer                           (or "Disabled")
inline constexpr CHAR8 kRawAnswersTitle[] = "Raw answers";
inline constexpr CHAR8 kRawProcessorLead[] = "CPU ";
inline constexpr CHAR8 kRawAnswerIndent[] = "   ";
inline constexpr const CHAR8 *kRawRegisterNames[kCpuidRegisterCount] = {"eax", "ebx", "ecx", "edx"};
inline constexpr CHAR8 kRawNoteLead[] = "  Note: ";
inline constexpr CHAR8 kRawOtherAnswersLead[] = "  Other answers as CPU ";
inline constexpr CHAR8 kRawApicIdLead[] = "  APIC ID: ";
inline constexpr CHAR8 kRawNoAnswerLine[] = "  No answer";
inline constexpr CHAR8 kRawDisabledLine[] = "  Disabled";
// The longest raw line: an answer line with an eight-digit sub-leaf (a
// note is cut to it).
inline constexpr UINTN kRawLineSize =
    sizeof("   0x00000000 0x00000000: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x00000000");

enum class RawLineKind : UINT8 {
  Processor,       // "CPU n:", which starts a processor's lines
  Answer,          // one query and its four registers
  Note,            // what the firmware's listing of the processors said
  OtherAnswersAs,  // the queries not listed are answered as that processor's
  ApicId,          // the APIC ID, where the processor's answers do not give it
  NoAnswer,        // the processor was asked and did not answer
  Disabled,        // the firmware lists it as disabled
  Other,           // any other line (the machine state's lines among them)
};

struct RawLine {
  RawLineKind Kind;
  UINT32 Number;  // Processor, OtherAnswersAs: the CPU; ApicId: the ID
  UINT32 Leaf;    // Answer
  UINT32 SubLeaf;
  CpuidRegisters Registers;
  LineText Text;  // Note: its text
};

void FormatRawProcessorLine(UINT32 Number, CHAR8 (&Out)[kRawLineSize]);
void FormatRawAnswerLine(UINT32 Leaf, UINT32 SubLeaf, const CpuidRegisters &Registers, CHAR8 (&Out)[kRawLineSize]);
// Kind is ApicId or OtherAnswersAs.
void FormatRawNumberLine(RawLineKind Kind, UINT32 Number, CHAR8 (&Out)[kRawLineSize]);
void FormatRawNoteLine(const CHAR8 *Note, CHAR8 (&Out)[kRawLineSize]);

// Line without its line end (a capture's trailing white space and CR are
// taken); hex digits of either case.
RawLine ParseRawLine(LineText Line);
// -------------------------------------------------------------- value lines
//
// "  NAME = VALUE": a name of words (letters, one space between words), " = "
// and the value. The brand strings stand at the left margin, the other
// value lines two columns in. The family line is several value lines on
// one, two spaces apart, each value a number in the field lines' hex:
//
//     Signature = GenuineIntel
//     Family = 6  Model = 4E  Stepping = 3
//     Processor Serial Number = 000000000000000000000000
//   Brand String = Intel(R) Core(TM) i7 CPU
//   Vendor Brand String = ...
inline constexpr CHAR8 kValueLineIndent[] = "  ";
inline constexpr CHAR8 kValueSeparator[] = " = ";
inline constexpr CHAR8 kValuePairGap[] = "  ";
enum class ValueMargin : UINT8 { Indented, Left };
enum class ValueName : UINT8 { Signature, SerialNumber, BrandString, VendorBrandString, Family, Model, Stepping };
struct ValueForm {
  const CHAR8 *Name;
  ValueMargin Margin;
};
// In the order of ValueName. Model and Stepping stand after the family
// line's gaps, never at a line's start.
inline constexpr ValueForm kValueForms[] = {
    {"Signature", ValueMargin::Indented},
    {"Processor Serial Number", ValueMargin::Indented},
    {"Brand String", ValueMargin::Left},
    {"Vendor Brand String", ValueMargin::Left},
    {"Family", ValueMargin::Indented},
    {"Model", ValueMargin::Left},
    {"Stepping", ValueMargin::Left},
};
constexpr const ValueForm &FormOf(ValueName Name) { return kValueForms[static_cast<UINT8>(Name)]; }
static_assert(sizeof(kValueForms) / sizeof(kValueForms[0]) == static_cast<UINT8>(ValueName::Stepping) + 1);

// The vendor signature is 12 bytes, a brand string 48, the serial number
// three registers of 8 digits.
inline constexpr UINTN kSignatureLength = 12;
inline constexpr UINTN kBrandStringLength = 48;
inline constexpr UINTN kSerialNumberWords = 3;

// Value is printable text (the reports mask control bytes first).
void PrintValueLine(ValueName Name, const CHAR8 *Value);
// The serial number's three registers, 8 digits each, the highest first.
void PrintSerialNumberLine(UINT32 High, UINT32 Middle, UINT32 Low);
void PrintFamilyLine(UINT32 Family, UINT32 Model, UINT32 Stepping);

struct ValueLine {
  LineText Name;
  LineText Value;  // the rest of the line, as it stands
  LineText Text;   // from the name to the line's end
  // The line is two or more "NAME = HEX" pairs two spaces apart (1 to 8
  // digits of either case), read one by one with NextValuePair.
  BOOLEAN Pairs;
};

// The length of the name at the start of Text (letters, and single spaces
// with more of the name after them), 0 for none. The sections' "NAME: VALUE"
// lines name their values the same way.
UINTN ValueNameLength(LineText Text);

// A value line after any indent of spaces.
BOOLEAN ParseValueLine(LineText Line, ValueLine &Out);

struct ValuePair {
  LineText Name;
  LineText Value;
  UINT32 Number;
};

// The pair at the start of Rest (Rest starts as the Text of a line whose
// Pairs is set); Rest moves past it and its gap.
// False when no pair is left.
BOOLEAN NextValuePair(LineText &Rest, ValuePair &Out);

// ---------------------------------------------------------- descriptor line
//
// "  CATEGORY DESCRIPTION": a descriptor of leaf 0x02, its category (a word
// of at most 8 letters) left-aligned in the 8 columns after the indent, one
// space, the description.
inline constexpr CHAR8 kDescriptorIndent[] = "  ";
inline constexpr UINTN kDescriptorCategoryColumns = 8;

void PrintDescriptorLine(const CHAR8 *Category, const CHAR8 *Description);

struct DescriptorLine {
  LineText Category;
  LineText Description;
};

BOOLEAN ParseDescriptorLine(LineText Line, DescriptorLine &Out);

// ------------------------------------------------------- not-supported line
//
// Leaf 0x03 prints it in place of its register line where the processor
// has no serial number, leaf 0x17 in place of its fields.
inline constexpr CHAR8 kNotSupportedLine[] = "  Not Supported";

// --------------------------------------------------------- speculation lines
//
// The section of -s (views/Speculation.h):
//
//   Speculation (what the enumeration bits alone say; not what an OS turns on)
//     Under a hypervisor: each bit is what the hypervisor shows.
//     IA32_ARCH_CAPABILITIES not read: its bits are unknown.
//     ID: VERDICT[ (NAMES)][; controls: NAMES]
//
// VERDICT is "not affected" or "affected", each with the names that prove
// it, or "unknown from the bits"; a name of a clear bit carries its "!".
inline constexpr CHAR8 kSpeculationTitle[] =
    "Speculation (what the enumeration bits alone say; not what an OS turns on)";
inline constexpr CHAR8 kSpeculationHypervisorLine[] = "  Under a hypervisor: each bit is what the hypervisor shows.";
inline constexpr CHAR8 kSpeculationMsrNotReadLine[] = "  IA32_ARCH_CAPABILITIES not read: its bits are unknown.";
inline constexpr CHAR8 kSpeculationLineIndent[] = "  ";
inline constexpr CHAR8 kSpeculationIdSeparator[] = ": ";
inline constexpr CHAR8 kSpeculationNamesOpen[] = " (";
inline constexpr CHAR8 kSpeculationNamesClose[] = ")";
inline constexpr CHAR8 kSpeculationControlsLead[] = "; controls: ";
inline constexpr CHAR8 kSpeculationClearMark = '!';

enum class SpeculationVerdict : UINT8 { NotAffected, Affected, Unknown };
inline constexpr UINTN kSpeculationVerdictCount = 3;
// As the class line says them, in SpeculationVerdict's order.
inline constexpr const CHAR8 *kSpeculationVerdictWords[kSpeculationVerdictCount] = {
    "not affected", "affected", "unknown from the bits"};

// A class line, built piece by piece: Start, the names that prove the
// verdict (none for unknown), then each control. Pieces past the line's
// size are dropped (the tables' longest line is checked against it).
inline constexpr UINTN kSpeculationLineSize = 256;
struct SpeculationClassLine {
  CHAR8 Text[kSpeculationLineSize];
  UINTN Length;
  UINTN Names;
  UINTN Controls;

  void Start(const CHAR8 *Id, SpeculationVerdict Verdict);
  void Name(const CHAR8 *Bit, BOOLEAN Clear);
  void Control(const CHAR8 *Bit);
  // Ends the line (closes the names) and prints it.
  void Print();
  // Ends the line without printing it; Text then holds it.
  void Finish();
};

void PrintSpeculationTitle();
void PrintSpeculationHypervisorLine();
void PrintSpeculationMsrNotReadLine();

enum class SpeculationLineKind : UINT8 { Title, Hypervisor, MsrNotRead, Class, Other };
struct SpeculationLine {
  SpeculationLineKind Kind;
  // Class: the id, the verdict, the names inside the parentheses (none
  // for unknown) and the controls, each a list separated by single spaces.
  LineText Id;
  SpeculationVerdict Verdict;
  LineText Names;
  LineText Controls;
};

// Line without its line end; a capture's trailing spaces and CRs are taken.
SpeculationLine ParseSpeculationLine(LineText Line);

// -------------------------------------------------------- comparison lines
//
// The boot stick's comparison with its newest earlier report of the
// processor (firmware/EarlierReport.h), after the check: one lead line, and
// under "Changed since" the diff's lines, indented, at most
// kMaxComparisonLines of them and the count of the rest:
//
//   Unchanged since \tarvik\NAME.
//   Changed since \tarvik\NAME:
//     Machine state
//       Microcode revision: 000000F0 -> 000000F1
//     ... and N more lines
//   Not compared: \tarvik\NAME does not read as a report (line N).
//   Not compared: \tarvik\NAME does not read as a report (REASON).
inline constexpr CHAR8 kComparisonFolder[] = "\\tarvik\\";
inline constexpr CHAR8 kUnchangedSinceLead[] = "Unchanged since ";
inline constexpr CHAR8 kChangedSinceLead[] = "Changed since ";
inline constexpr CHAR8 kNotComparedLead[] = "Not compared: ";
inline constexpr CHAR8 kNotReadAsReport[] = " does not read as a report (";
inline constexpr CHAR8 kComparisonIndent[] = "  ";
inline constexpr UINTN kMaxComparisonLines = 200;

enum class ComparisonLead : UINT8 { Unchanged, Changed };
// Name is the file's name in the folder; REASON at most 48 characters.
inline constexpr UINTN kComparisonLineSize = 160;
void FormatComparisonLine(ComparisonLead Lead, const CHAR8 *Name, CHAR8 (&Out)[kComparisonLineSize]);
// Reason null: "line N".
void FormatNotComparedLine(const CHAR8 *Name, UINT32 Line, const CHAR8 *Reason, CHAR8 (&Out)[kComparisonLineSize]);
void FormatMoreLinesLine(UINT32 More, CHAR8 (&Out)[kComparisonLineSize]);

// The lead line of the part (a saved file holds it after the check, before
// its Raw answers); the lines under it begin with kComparisonIndent. Name:
// the file's name in the folder; Reason: what the parentheses of a file not
// compared hold ("line 3").
enum class ComparisonLineKind : UINT8 { Unchanged, Changed, NotCompared, Other };
struct ComparisonLine {
  ComparisonLineKind Kind;
  LineText Name;
  LineText Reason;
};
// Line without its line end.
ComparisonLine ParseComparisonLine(LineText Line);
