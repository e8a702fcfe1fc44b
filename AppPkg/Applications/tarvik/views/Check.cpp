// The check's queries, its verdicts and its section.
#include "Check.h"

#include "Cpuid.h"
#include "DeclaredQueries.h"
#include "FirmwareContext.h"
#include "LineForms.h"
#include "Reports.h"
#include "SectionLines.h"

namespace {

constexpr UINTN kCheckQueryCount = CountOf(kCheckQueries);

// The highest level type each topology leaf defines: 0x0B knows SMT and
// core, 0x1F adds module, tile and die.
constexpr UINT8 kHighestTopologyType[] = {2, 5};
static_assert(CountOf(kHighestTopologyType) == kTopologyLeafCount, "a highest type for each topology leaf");

// Bit 37 lands in word 1 as bit 5. There is no bounds check, so the array must have BitWords of
// the table's row count.
void SetBit(UINT32 *Words, UINTN Bit) { Words[Bit / 32] |= 1u << (Bit % 32); }
BOOLEAN HasBit(const UINT32 *Words, UINTN Bit) { return (Words[Bit / 32] >> (Bit % 32) & 1) != 0; }

// The bits of every rule table fit its words, and each row names a query
// and a bit that exist.
constexpr bool AreRulesWellFormed() {
  for (const CheckBit &B : kCheckBits) {
    if (B.Query >= kCheckQueryCount || B.Bit > 31) {
      return false;
    }
  }
  for (const CheckLevelRow &Row : kCheckLevels) {
    // Levels count from 1, because CheckLevel answers 0 for a processor that reaches none.
    if (Row.Level == 0 || Row.Level > kCheckLevelCount || Row.Bit >= kCheckBitCount) {
      return false;
    }
  }
  for (const CheckRequiresRow &Row : kCheckRequires) {
    if (Row.Feature >= kCheckBitCount || Row.Requires >= kCheckBitCount) {
      return false;
    }
  }
  for (const CheckXsaveRow &Row : kCheckXsave) {
    // The component masks are 64 bits wide, split over two registers, so 63 is the last component
    // HasComponent can look up.
    if (Row.Feature >= kCheckBitCount || Row.Component > 63) {
      return false;
    }
  }
  for (const CheckUniformRow &Row : kCheckUniform) {
    if (Row.Query >= kCheckQueryCount) {
      return false;
    }
  }
  // The row counts stay below 256 because a finding carries its row as a UINT8; a longer table
  // would make the casts in ForEachCheckFinding name the wrong row.
  return AreInLeafOrder(kCheckQueries) && kCheckXssGate < kCheckBitCount && kCheckXsaveQueries[0] < kCheckQueryCount &&
         kCheckXsaveQueries[1] < kCheckQueryCount && kCheckRequiresCount < 256 && kCheckXsaveCount < 256 &&
         kCheckUniformCount < 256;
}
static_assert(AreRulesWellFormed(), "a rule table names a query, bit or row that does not exist");

// Bit Component of XCR0's or XSS's component words: leaf 0xD sub-leaf 0
// EAX and EDX, sub-leaf 1 ECX and EDX.
BOOLEAN HasComponent(const CpuidRegisters *Answers, XsaveRegister Register, UINT8 Component) {
  const CpuidRegisters &Words = Answers[kCheckXsaveQueries[static_cast<UINT8>(Register)]];
  const UINT32 Low = Register == XsaveRegister::Xcr0 ? Words.Eax : Words.Ecx;
  // Component 9 is bit 9 of the low word; component 33 is bit 1 of EDX, which is the high word for
  // both registers.
  const UINT32 Word = Component < 32 ? Low : Words.Edx;
  return (Word >> (Component % 32) & 1) != 0;
}

// Leaf's levels, n = 0, 1, ... up to the first of level type 0, at most
// kMaxTopologySubLeaves: the first level that fails a test, and the test.
void WalkTopology(UINTN Index, UINT32 Leaf, CheckVerdict &Verdict) {
  // The previous type and shift are compared only from N = 1 on, so these zeros never take part in
  // a test.
  UINT32 PreviousType = 0;
  UINT32 PreviousShift = 0;
  UINT32 FirstEdx = 0;
  for (UINT32 N = 0; N < kMaxTopologySubLeaves; ++N) {
    CpuidRegisters R = {};
    AsmCpuidEx(Leaf, N, &R.Eax, &R.Ebx, &R.Ecx, &R.Edx);
    const UINT32 Type = (R.Ecx >> 8) & 0xFF;
    // Type 0 ends the list without a problem, even at sub-leaf 0, where it means the leaf
    // describes no level at all.
    if (Type == 0) {
      return;
    }
    const UINT32 Shift = R.Eax & 0x1F;
    if (N == 0) {
      FirstEdx = R.Edx;
    }
    TopologyProblem Problem = TopologyProblem::None;
    // The order of the tests decides which problem is named when a level fails several, since one
    // problem is kept per leaf. ECX bits 7:0 must echo the sub-leaf that was asked for.
    if ((R.Ecx & 0xFF) != N) {
      Problem = TopologyProblem::LevelNumber;
    } else if (Type > kHighestTopologyType[Index]) {
      Problem = TopologyProblem::LevelType;
    } else if (N > 0 && Type <= PreviousType) {
      // Types must strictly rise, while the shift below may stay equal. Types 1 then 2 with shifts
      // 1 then 4 pass; shifts 4 then 1 fail at sub-leaf 1.
      Problem = TopologyProblem::LevelOrder;
    } else if (N > 0 && Shift < PreviousShift) {
      Problem = TopologyProblem::Shift;
    } else if ((R.Ebx & 0xFFFF) == 0) {
      Problem = TopologyProblem::NoProcessors;
    } else if (R.Edx != FirstEdx) {
      // EDX is the x2APIC ID of the processor that executes CPUID, so it must be the same at every
      // level. The whole walk therefore has to stay on one processor.
      Problem = TopologyProblem::X2ApicId;
    }
    if (Problem != TopologyProblem::None) {
      Verdict.Topology[Index].SubLeaf = static_cast<UINT8>(N);
      Verdict.Topology[Index].Problem = Problem;
      return;
    }
    PreviousType = Type;
    PreviousShift = Shift;
  }
}

// Reference is an index into Verdicts, not a processor's Number, and it must be below Count:
// nothing here tests it.
const CheckVerdict &ReferenceOf(const CheckedProcessors &Checked) { return Checked.Verdicts[Checked.Reference]; }

BOOLEAN HoldsAnywhere(const CheckedProcessors &Checked, const CheckFinding &Finding) {
  for (UINTN I = 0; I < Checked.Count; ++I) {
    if (FindingHoldsOn(Finding, Checked.Verdicts[I], ReferenceOf(Checked))) {
      return true;
    }
  }
  return false;
}

// A topology finding's keys as one number, in the section's order.
static_assert(static_cast<UINT8>(TopologyProblem::X2ApicId) < 8, "a problem fits three bits of the key");
// Sub-leaf 2 with problem value 3 gives 19, which ForEachCheckFinding splits again as 19 / 8 = 2
// and 19 % 8 = 3. The sub-leaf weighs more, so lower levels sort first.
UINT32 TopologyKey(UINT8 SubLeaf, TopologyProblem Problem) { return SubLeaf * 8u + static_cast<UINT8>(Problem); }

// "0x0B", "0x80000001": a leaf in hexadecimal, two digits at least.
void PutLeaf(SectionLine &Line, UINT32 Leaf) {
  CHAR8 Digits[11];
  FormatNumber(Leaf, true, Digits);
  // Pads a single digit only: leaf 7 becomes "0x07" and leaf 0x1F stays "0x1F".
  Line.Put(Leaf < 0x10 ? "0x0" : "0x");
  Line.Put(Digits);
}

// The kind comes from the form's line and the value from FindingValues, so the two must agree: a
// value set as a number has a null Text.
void PutFindingValue(SectionLine &Line, FindingValueKind Kind, const FindingValue &Value) {
  if (Kind == FindingValueKind::Number) {
    Line.PutNumber(Value.Number);
  } else if (Kind == FindingValueKind::Leaf) {
    PutLeaf(Line, Value.Number);
  } else {
    Line.Put(Value.Text);
  }
}

// The finding's line up to the processors it holds on.
void PutFinding(SectionLine &Line, const CheckFinding &Finding) {
  const FindingForm &Form = FormOf(Finding.Rule);
  FindingValue Values[kMaxFindingParts] = {};
  FindingValues(Finding, Values);
  Line.Put("  ");
  Line.Put(Form.Rule);
  Line.Put(": ");
  UINTN Value = 0;
  // The header has no step because both branches advance C themselves, by one mark or by a run of
  // words.
  for (const CHAR8 *C = Form.Line; *C != 0;) {
    if (IsFindingMark(*C)) {
      // The mark character is itself the FindingValueKind, and values are used up in the order of
      // the marks. A form may therefore hold at most kMaxFindingParts marks, in the order
      // FindingValues fills them.
      PutFindingValue(Line, static_cast<FindingValueKind>(*C), Values[Value++]);
      ++C;
      continue;
    }
    // The words up to the next mark.
    CHAR8 Words[kSectionWidth + 1];
    UINTN Length = 0;
    // The length limit keeps the run inside Words; a longer run is not lost, as the outer loop
    // goes on with the rest.
    for (; *C != 0 && !IsFindingMark(*C) && Length < kSectionWidth; ++C) {
      Words[Length++] = *C;
    }
    Words[Length] = 0;
    Line.Put(Words);
  }
}

// The processors a finding holds on, for the line's list.
struct FindingList {
  const CheckedProcessors *Checked;
  const CheckFinding *Finding;
};

// The first processor from Index on that the finding holds on.
UINTN FindingHolder(const FindingList &List, UINTN Index) {
  for (; Index < List.Checked->Count; ++Index) {
    if (FindingHoldsOn(*List.Finding, List.Checked->Verdicts[Index], ReferenceOf(*List.Checked))) {
      return Index;
    }
  }
  return kEndOfNumberList;
}

UINTN FindingListNext(const VOID *Context, UINTN Index) {
  // Starts one past Index, so repeated calls move through the holders in the order of Verdicts
  // until kEndOfNumberList.
  return FindingHolder(*static_cast<const FindingList *>(Context), Index + 1);
}

BOOLEAN FindingListNumber(const VOID *Context, UINTN Index, UINT32 &Number) {
  // The list shows each processor's own Number; Index is only its place in Verdicts.
  Number = static_cast<const FindingList *>(Context)->Checked->Verdicts[Index].Number;
  return true;
}

void PrintFinding(VOID *Context, const CheckFinding &Finding) {
  const CheckedProcessors &Checked = *static_cast<const CheckedProcessors *>(Context);
  SectionLine Line = {};
  PutFinding(Line, Finding);
  // With a single processor a list would tell nothing, so the line ends after the finding.
  if (Checked.Count < 2) {
    Line.Flush();
    return;
  }
  Line.Put(" on processors ");
  const FindingList List = {&Checked, &Finding};
  // ForEachCheckFinding visits only findings that hold on some processor, so a first holder
  // exists. List lives on this stack frame and is good for this call only.
  PutNumberList(Line, {false, &List, FindingHolder(List, 0), FindingListNext, FindingListNumber});
}

}  // namespace

// The caller sets Number beforehand, and it alone survives the clearing. The microcode revision
// and its state are cleared and not filled here, so they have to be stored after this call.
void CheckProcessor(CheckVerdict *Verdict) {
  const UINT32 Number = Verdict->Number;
  *Verdict = {};
  Verdict->Number = Number;
  CpuidRegisters Answers[kCheckQueryCount] = {};
  const UINT32 MaxBasic = AskDeclaredQueries(kCheckQueries, kCheckQueryCount, Answers, nullptr);
  for (UINTN I = 0; I < kCheckBitCount; ++I) {
    const CheckBit &B = kCheckBits[I];
    if ((RegisterValue(Answers[B.Query], B.Register) >> B.Bit & 1) != 0) {
      SetBit(Verdict->Bits, I);
    }
  }
  // Needs the complete Bits from the loop above: a row fails when its feature is present and the
  // feature it requires is not.
  for (UINTN I = 0; I < kCheckRequiresCount; ++I) {
    const CheckRequiresRow &Row = kCheckRequires[I];
    if (HasBit(Verdict->Bits, Row.Feature) && !HasBit(Verdict->Bits, Row.Requires)) {
      SetBit(Verdict->Requires, I);
    }
  }
  const BOOLEAN XssChecked = HasBit(Verdict->Bits, kCheckXssGate);
  for (UINTN I = 0; I < kCheckXsaveCount; ++I) {
    const CheckXsaveRow &Row = kCheckXsave[I];
    // XSS rows are judged only when the gate bit is set, since otherwise the XSS component words
    // cannot be relied on; XCR0 rows do not depend on that gate.
    if ((Row.Register == XsaveRegister::Xss && !XssChecked) || !HasBit(Verdict->Bits, Row.Feature)) {
      continue;
    }
    if (!HasComponent(Answers, Row.Register, Row.Component)) {
      SetBit(Verdict->Xsave, I);
    }
  }
  for (UINTN I = 0; I < kTopologyLeafCount; ++I) {
    // A leaf above the maximum must not be walked: Intel processors answer it with the data of
    // their highest basic leaf, which would be misread as topology levels.
    if (kTopologyLeaves[I] <= MaxBasic) {
      WalkTopology(I, kTopologyLeaves[I], *Verdict);
    }
  }
  for (UINTN I = 0; I < kCheckUniformCount; ++I) {
    const CheckUniformRow &Row = kCheckUniform[I];
    // Bits in LeftOut are dropped before processors are compared. With LeftOut 0xFF000000,
    // 0x03100800 and 0x05100800 both become 0x00100800 and count as equal.
    Verdict->Uniform[I] = RegisterValue(Answers[Row.Query], Row.Register) & ~Row.LeftOut;
  }
}

BOOLEAN VerdictHasBit(const CheckVerdict &Verdict, UINTN Bit) { return HasBit(Verdict.Bits, Bit); }

// Levels are cumulative: the climb stops at the first level with a missing bit. A processor that
// lacks one bit of level 2 is given level 1, even if it has every bit of level 3.
UINTN CheckLevel(const CheckVerdict &Verdict) {
  UINTN Level = 0;
  for (UINTN Next = 1; Next <= kCheckLevelCount; ++Next) {
    for (const CheckLevelRow &Row : kCheckLevels) {
      if (Row.Level == Next && !HasBit(Verdict.Bits, Row.Bit)) {
        return Level;
      }
    }
    Level = Next;
  }
  return Level;
}

const CHAR8 *CheckLevelName(UINTN Level) { return Level == 0 ? "none" : kCheckLevelNames[Level - 1]; }

// Fills the values in the order the rule's form consumes them. Microcode sets none, so the caller
// must zero the array first, as PutFinding does.
void FindingValues(const CheckFinding &Finding, FindingValue (&Values)[kMaxFindingParts]) {
  switch (Finding.Rule) {
    case CheckRule::Requires: {
      const CheckRequiresRow &Row = kCheckRequires[Finding.Row];
      Values[0] = {kCheckBits[Row.Feature].Name, 0};
      Values[1] = {kCheckBits[Row.Requires].Name, 0};
      break;
    }
    case CheckRule::Xsave: {
      const CheckXsaveRow &Row = kCheckXsave[Finding.Row];
      Values[0] = {kCheckBits[Row.Feature].Name, 0};
      Values[1] = {Row.Register == XsaveRegister::Xcr0 ? "XCR0" : "XSS", 0};
      Values[2] = {nullptr, Row.Component};
      break;
    }
    case CheckRule::Topology:
      Values[0] = {nullptr, kTopologyLeaves[Finding.Row]};
      Values[1] = {nullptr, Finding.SubLeaf};
      Values[2] = {kTopologyProblemNames[static_cast<UINT8>(Finding.Problem)], 0};
      break;
    case CheckRule::Uniform: {
      const CheckUniformRow &Row = kCheckUniform[Finding.Row];
      Values[0] = {nullptr, kCheckQueries[Row.Query].Leaf};
      Values[1] = {nullptr, kCheckQueries[Row.Query].SubLeaf};
      Values[2] = {kRegisterLineLabels[static_cast<UINT8>(Row.Register)], 0};
      break;
    }
    case CheckRule::Microcode:
      break;
  }
}

// Requires, Xsave and Topology look at the processor alone, while Uniform and Microcode compare it
// with the reference. The reference thus never holds one of those two; if it is the odd one out,
// the others are listed instead.
BOOLEAN FindingHoldsOn(const CheckFinding &Finding, const CheckVerdict &Processor, const CheckVerdict &Reference) {
  switch (Finding.Rule) {
    case CheckRule::Requires:
      return HasBit(Processor.Requires, Finding.Row);
    case CheckRule::Xsave:
      return HasBit(Processor.Xsave, Finding.Row);
    case CheckRule::Topology:
      // Problem and sub-leaf must both match, so processors with different faults in the same leaf
      // end up in separate findings.
      return Processor.Topology[Finding.Row].Problem == Finding.Problem &&
             Processor.Topology[Finding.Row].SubLeaf == Finding.SubLeaf;
    case CheckRule::Uniform:
      return Processor.Uniform[Finding.Row] != Reference.Uniform[Finding.Row];
    case CheckRule::Microcode:
      // A revision not read (no -m, outside its gate, refused) says nothing
      // of what the firmware loaded: it is compared with none.
      return Processor.RevisionState == MsrReading::Read && Reference.RevisionState == MsrReading::Read &&
             Processor.Revision != Reference.Revision;
  }
  return false;
}

namespace {

// The rows of the bit rules whose finding holds on some processor, found
// in one pass over the processors rather than a pass for each row: a file
// of thousands of processors is asked for its findings row by row.
struct RowsHolding {
  UINT32 Requires[BitWords(kCheckRequiresCount)];
  UINT32 Xsave[BitWords(kCheckXsaveCount)];
  UINT32 Uniform[BitWords(kCheckUniformCount)];
};

void FindRowsHolding(const CheckedProcessors &Checked, RowsHolding &Rows) {
  Rows = {};
  for (UINTN I = 0; I < Checked.Count; ++I) {
    const CheckVerdict &V = Checked.Verdicts[I];
    const CheckVerdict &Reference = ReferenceOf(Checked);
    for (UINTN W = 0; W < BitWords(kCheckRequiresCount); ++W) {
      // ORing the words keeps a row's bit if any processor has it; which processors those are is
      // worked out again by FindingHoldsOn when the line is printed.
      Rows.Requires[W] |= V.Requires[W];
    }
    for (UINTN W = 0; W < BitWords(kCheckXsaveCount); ++W) {
      Rows.Xsave[W] |= V.Xsave[W];
    }
    for (UINTN Row = 0; Row < kCheckUniformCount; ++Row) {
      if (V.Uniform[Row] != Reference.Uniform[Row]) {
        SetBit(Rows.Uniform, Row);
      }
    }
  }
}

}  // namespace

// Visits the findings in a fixed order, by rule and then by row or topology key, and returns their
// number. A null Visit only counts, which lets the section's title give the total before any
// finding is printed.
UINTN ForEachCheckFinding(const CheckedProcessors &Checked, void (*Visit)(VOID *Context, const CheckFinding &Finding),
                          VOID *Context) {
  UINTN Found = 0;
  const auto Take = [&](const CheckFinding &Finding) {
    ++Found;
    if (Visit != nullptr) {
      Visit(Context, Finding);
    }
  };
  // For findings not covered by RowsHolding: these are tested against the processors before they
  // count.
  const auto Offer = [&](const CheckFinding &Finding) {
    if (HoldsAnywhere(Checked, Finding)) {
      Take(Finding);
    }
  };
  RowsHolding Rows;
  FindRowsHolding(Checked, Rows);
  for (UINTN Row = 0; Row < kCheckRequiresCount; ++Row) {
    if (HasBit(Rows.Requires, Row)) {
      Take({CheckRule::Requires, static_cast<UINT8>(Row), 0, TopologyProblem::None});
    }
  }
  for (UINTN Row = 0; Row < kCheckXsaveCount; ++Row) {
    if (HasBit(Rows.Xsave, Row)) {
      Take({CheckRule::Xsave, static_cast<UINT8>(Row), 0, TopologyProblem::None});
    }
  }
  // A topology leaf's findings: each processor's one faulty level, the
  // distinct ones in order of their keys.
  for (UINTN Leaf = 0; Leaf < kTopologyLeafCount; ++Leaf) {
    BOOLEAN Any = false;
    UINT32 Last = 0;
    // Each pass picks the smallest key above the last one, which sorts and removes duplicates
    // without extra storage. Keys 19, 9, 19 give 9, then 19, and the third pass finds nothing and
    // ends the loop.
    for (;;) {
      BOOLEAN Next = false;
      UINT32 Smallest = 0;
      for (UINTN I = 0; I < Checked.Count; ++I) {
        const auto &T = Checked.Verdicts[I].Topology[Leaf];
        const UINT32 Key = TopologyKey(T.SubLeaf, T.Problem);
        // Any and Next mark whether Last and Smallest hold a key yet; without Next, no key could
        // be smaller than the initial 0.
        if (T.Problem != TopologyProblem::None && (!Any || Key > Last) && (!Next || Key < Smallest)) {
          Smallest = Key;
          Next = true;
        }
      }
      if (!Next) {
        break;
      }
      Offer({CheckRule::Topology,
             static_cast<UINT8>(Leaf),
             static_cast<UINT8>(Smallest / 8),
             static_cast<TopologyProblem>(Smallest % 8)});
      Any = true;
      Last = Smallest;
    }
  }
  for (UINTN Row = 0; Row < kCheckUniformCount; ++Row) {
    if (HasBit(Rows.Uniform, Row)) {
      Take({CheckRule::Uniform, static_cast<UINT8>(Row), 0, TopologyProblem::None});
    }
  }
  // Offered once for all processors; with a single processor it cannot hold, as the revision is
  // compared with itself.
  Offer({CheckRule::Microcode, 0, 0, TopologyProblem::None});
  return Found;
}

void PrintCheckSection(const CheckedProcessors &Checked) {
  const CheckVerdict &Reference = ReferenceOf(Checked);
  // The level is the reference processor's alone, while the findings cover all processors.
  const UINTN Level = CheckLevel(Reference);
  const UINTN Findings = ForEachCheckFinding(Checked, nullptr, nullptr);
  SectionLine Line = {};
  Line.Put(kCheckTitleLead);
  Line.Put(CheckLevelName(Level));
  Line.Put(", ");
  Line.PutNumber(static_cast<UINT32>(Findings));
  Line.Put(Findings == 1 ? " finding" : " findings");
  Line.Flush();
  if (Level < kCheckLevelCount) {
    Line.Put("  Lacks for ");
    // Names start at level 1, so index Level is the name of the next level up; the test above
    // keeps it inside the table.
    Line.Put(kCheckLevelNames[Level]);
    Line.Put(":");
    for (const CheckLevelRow &Row : kCheckLevels) {
      if (Row.Level == Level + 1 && !HasBit(Reference.Bits, Row.Bit)) {
        Line.Put(" ");
        Line.Put(kCheckBits[Row.Bit].Name);
      }
    }
    Line.Flush();
  }
  // Visit takes a non-const context, so it gets a copy of the struct; the copy still points to the
  // same verdicts.
  CheckedProcessors Lines = Checked;
  ForEachCheckFinding(Checked, PrintFinding, &Lines);
}

void ReportCheck(CheckedProcessors &Checked) {
  if (Checked.Verdicts != nullptr) {
    PrintCheckSection(Checked);
    // Takes over the verdicts: they must come from the boot services' pool. Clearing Checked
    // afterwards leaves no dangling pointer, and a further call would check only the running
    // processor.
    gBS->FreePool(Checked.Verdicts);
    Checked = {};
    return;
  }
  // Without collected verdicts the running processor is checked alone, as its own reference, so
  // the rules that compare processors find nothing.
  CheckVerdict Self = {};
  CheckProcessor(&Self);
  PrintCheckSection({&Self, 1, 0});
}
