// The check (-c): the x86-64 micro-architecture level a processor offers,
// and what in its CPUID answers contradicts itself. The rules are data
// (third_party/cpuid-checks, rules.md): their tables are generated at build
// time (scripts/generate_check_rules.py) into CheckRules.inc; only the
// topology walk and the order of the section are written here.
//
// The check asks its own queries, whatever the report printed: the (leaf,
// sub-leaf) pairs of kCheckQueries with all four registers, each gated as
// rules.md's "How a bit is read" says (a gated-out query reads zeros), and
// the topology walks of leaves 0x0B and 0x1F. A processor's answers become
// its verdict (CheckProcessor), small and made without the firmware, so an
// application processor can make its own; the section is printed from the
// verdicts of every processor it covers.
#pragma once
#include "ReportLines.h"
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

enum class CheckRule : UINT8 { Requires, Xsave, Topology, Uniform };
// One finding: its rule and its keys. Row is the requires, xsave or uniform
// row, or for topology the index into kTopologyLeaves.
struct CheckFinding {
  CheckRule Rule;
  UINT8 Row;
  UINT8 SubLeaf;
  TopologyProblem Problem;
};

// Whether the finding holds on Processor; for uniform, whether its value
// differs from Reference's.
BOOLEAN FindingHoldsOn(const CheckFinding &Finding, const CheckVerdict &Processor, const CheckVerdict &Reference);

// Calls Visit (when not null) for each finding over the processors, once,
// in the section's order: requires, xsave, topology, uniform, each rule in
// its table's order (topology by leaf, sub-leaf, problem). Returns how many.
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
