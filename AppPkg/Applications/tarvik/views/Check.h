// The check (-c): the x86-64 micro-architecture level a processor offers,
// and what in its CPUID answers contradicts itself. The rules are data
// (third_party/cpuid-checks, rules.md, as the tables of CheckRules.h); only
// the topology walk and the order of the section are written here.
//
// The check asks its own queries, whatever the report printed: the (leaf,
// sub-leaf) pairs of kCheckQueries with all four registers, each gated as
// rules.md's "How a bit is read" says (a gated-out query reads zeros), and
// the topology walks of leaves 0x0B and 0x1F. A processor's answers become
// its verdict (CheckProcessor), small and made without the firmware, so an
// application processor can make its own; the section is printed from the
// verdicts of every processor it covers.
#pragma once
#include "CheckRules.h"
#include "MachineState.h"
#include "Uefi.h"

// What one processor's answers give: a bit per row of each table, the
// first faulty level of each topology leaf, the uniform rule's registers.
struct CheckVerdict {
  UINT32 Number;  // as the lists show it: the firmware's or the file's
  UINT32 Bits[BitWords(kCheckBitCount)];
  UINT32 Requires[BitWords(kCheckRequiresCount)];  // the row's feature set, its requirement clear
  UINT32 Xsave[BitWords(kCheckXsaveCount)];        // the row's feature set, its component clear
  struct {
    UINT8 SubLeaf;
    TopologyProblem Problem;
  } Topology[kTopologyLeafCount];
  UINT32 Uniform[kCheckUniformCount];  // each row's register, the bits left out cleared
  // With -m, the processor's microcode revision as the machine state read
  // it (CheckProcessor leaves it alone; without -m it stays NotRead).
  MsrReading RevisionState;
  UINT32 Revision;
};

// The processors a check covers, in their order, and which of them is
// processor 0: the one tarvik ran on (its level is the section's).
struct CheckedProcessors {
  CheckVerdict *Verdicts;
  UINTN Count;
  UINTN Reference;
};

// Asks the check's queries on the calling processor and fills Verdict
// (all but Number). Calls no boot service and prints nothing.
void CheckProcessor(CheckVerdict *Verdict);

// 0 for none, else 1 to kCheckLevelCount.
UINTN CheckLevel(const CheckVerdict &Verdict);
// "x86-64-v3", or "none" for 0.
const CHAR8 *CheckLevelName(UINTN Level);
BOOLEAN VerdictHasBit(const CheckVerdict &Verdict, UINTN Bit);

enum class CheckRule : UINT8 { Requires, Xsave, Topology, Uniform, Microcode };
// One finding: its rule and its keys. Row is the requires, xsave or uniform
// row, or for topology the index into kTopologyLeaves; microcode has one
// finding, row 0.
struct CheckFinding {
  CheckRule Rule;
  UINT8 Row;
  UINT8 SubLeaf;
  TopologyProblem Problem;
};

// The forms of the findings: each rule's finding is a line of the section
// ("  xsave: AVX without XCR0 component 2") and an object of the JSON view
// ({"rule":"xsave","feature":"AVX","register":"xcr0","component":2}), both
// written from its form: the rule's name, the line after "  RULE: " with a
// mark for each value (its kind), and the values' members in the object,
// in the same order, a space between them.
enum class FindingValueKind : UINT8 {
  Name = 1,  // a name, as it stands in both
  Number,    // in decimal in the line, a number in the object
  Leaf,      // "0x0B" (two digits at least) in the line, a number in the object
  Register,  // "XCR0", "EAX" in the line, lower case in the object
};
// The marks in a form's line.
#define FINDING_NAME "\x01"
#define FINDING_NUMBER "\x02"
#define FINDING_LEAF "\x03"
#define FINDING_REGISTER "\x04"
constexpr BOOLEAN IsFindingMark(CHAR8 C) {
  return C >= static_cast<CHAR8>(FindingValueKind::Name) && C <= static_cast<CHAR8>(FindingValueKind::Register);
}
inline constexpr UINTN kMaxFindingParts = 3;
struct FindingForm {
  const CHAR8 *Rule;
  const CHAR8 *Line;
  const CHAR8 *Members;
};
// In the order of CheckRule.
inline constexpr FindingForm kFindingForms[] = {
    {"requires", FINDING_NAME " without " FINDING_NAME, "feature requires"},
    {"xsave", FINDING_NAME " without " FINDING_REGISTER " component " FINDING_NUMBER, "feature register component"},
    {"topology", "leaf " FINDING_LEAF " sub-leaf " FINDING_NUMBER ": " FINDING_NAME, "leaf subleaf problem"},
    {"uniform",
     "leaf " FINDING_LEAF " sub-leaf " FINDING_NUMBER " " FINDING_REGISTER " differs",
     "leaf subleaf register"},
    {"microcode", "revision differs", ""},
};
#undef FINDING_NAME
#undef FINDING_NUMBER
#undef FINDING_LEAF
#undef FINDING_REGISTER
static_assert(sizeof(kFindingForms) / sizeof(kFindingForms[0]) == static_cast<UINT8>(CheckRule::Microcode) + 1);
constexpr const FindingForm &FormOf(CheckRule Rule) { return kFindingForms[static_cast<UINT8>(Rule)]; }

// Each form has as many members as marks, at most kMaxFindingParts.
constexpr bool AreFindingFormsWellFormed() {
  for (const FindingForm &Form : kFindingForms) {
    UINTN Marks = 0;
    for (const CHAR8 *C = Form.Line; *C != 0; ++C) {
      Marks += IsFindingMark(*C) ? 1 : 0;
    }
    UINTN Members = Form.Members[0] == 0 ? 0 : 1;
    for (const CHAR8 *C = Form.Members; *C != 0; ++C) {
      Members += *C == ' ' ? 1 : 0;
    }
    if (Marks != Members || Marks > kMaxFindingParts) {
      return false;
    }
  }
  return true;
}
static_assert(AreFindingFormsWellFormed());

// A value of a finding: Text for names and registers, Number for the rest.
struct FindingValue {
  const CHAR8 *Text;
  UINT32 Number;
};
// The values of Finding, in the order of its form's parts.
void FindingValues(const CheckFinding &Finding, FindingValue (&Values)[kMaxFindingParts]);

// Whether the finding holds on Processor; for uniform, whether its value
// differs from Reference's; for microcode, whether both revisions were read
// and differ.
BOOLEAN FindingHoldsOn(const CheckFinding &Finding, const CheckVerdict &Processor, const CheckVerdict &Reference);

// Calls Visit (when not null) for each finding over the processors, once,
// in the section's order: requires, xsave, topology, uniform, microcode,
// each rule in its table's order (topology by leaf, sub-leaf, problem).
// Returns how many.
UINTN ForEachCheckFinding(const CheckedProcessors &Checked, void (*Visit)(VOID *Context, const CheckFinding &Finding),
                          VOID *Context);

// The section: "Check: <level>, <N> findings", the features lacking for the
// next level, one line per finding; over several processors each finding
// line ends with the processors it holds on.
void PrintCheckSection(const CheckedProcessors &Checked);

// The images' section (-c): over the processors the logical processors
// section reached (Checked, when -a made it), or the running processor
// alone. Frees Checked's verdicts.
void ReportCheck(CheckedProcessors &Checked);
