#include "ReportDiff.h"

#include "FirmwareContext.h"
#include "IdentityFields.h"
#include "LeafCatalogue.h"
#include "LineForms.h"
#include "NumberText.h"
#include "PoolBuffer.h"

namespace {

// A line longer than one Print is not one the images wrote.
constexpr UINTN kMaxLineLength = kPrintMaxChars;
// A report has a handful of sections; more is not a report.
constexpr UINTN kMaxSections = 16;
// What a report of any processor stays within (the walk's sub-leaf bounds
// give a few hundred blocks of at most a hundred lines; the processors
// section has a few lines a kind), so that the pairing, which grows with
// the entries times the labels, stays short on a file made to be long.
constexpr UINTN kMaxBlocks = 4096;
constexpr UINTN kMaxBlockEntries = 1024;
constexpr UINTN kMaxMachineStateLines = 1024;
constexpr UINTN kMaxProcessorsLines = 16384;
constexpr UINTN kNone = ~UINTN(0);

struct TextLine {
  UINTN Start;
  UINTN Length;
};

enum class SectionKind : UINT8 { Processors, Check, MachineState, Speculation, Raw, Other };

struct Section {
  SectionKind Kind;
  UINTN Title;  // its title's line
  UINTN End;    // the line after its last
  LineText Name;
  // The line after its own lines: they end before a line at the left
  // margin that is none of the section's (what a stick added after it).
  UINTN Own;
};

struct Block {
  HeaderLine Header;
  UINTN First;        // the header's line
  UINTN End;          // the line after its last
  BOOLEAN Registers;  // the line after the header is its register line
};

struct Answer {
  UINT32 Leaf;
  UINT32 SubLeaf;
  CpuidRegisters Registers;
  BOOLEAN Used;  // a block or the other side's answer has been compared with it
};

// One side read: its text narrowed to 8 bits, its lines, blocks, sections
// and the running processor's raw answers.
struct Report {
  const CHAR8 *Name;
  CHAR8 *Chars;
  TextLine *Lines;
  UINTN LineCount;
  Block *Blocks;
  UINTN BlockCount;
  Section Sections[kMaxSections];
  UINTN SectionCount;
  Answer *Answers;
  UINTN AnswerCount;
  BOOLEAN HasRaw;

  LineText Text(UINTN Line) const { return {Chars + Lines[Line].Start, Lines[Line].Length}; }
};

void FreeReport(Report &R) {
  FreePoolMemory(R.Chars);
  FreePoolMemory(R.Lines);
  FreePoolMemory(R.Blocks);
  FreePoolMemory(R.Answers);
}

BOOLEAN AtLeftMargin(LineText Line) { return Line.Length > 0 && Line.Start[0] != ' '; }

// A group of the processors section: a kind, those that did not answer,
// those disabled.
BOOLEAN IsProcessorGroup(LineText Line) {
  return StartsWith(Line, kKindTitleLead) || StartsWith(Line, kNoAnswerTitle) || StartsWith(Line, kDisabledTitle);
}

// The section a title line starts and its name; false for a line that is
// no title known.
BOOLEAN SectionTitle(LineText Line, SectionKind &Kind, LineText &Name) {
  struct TitleForm {
    SectionKind Kind;
    const CHAR8 *Text;
    BOOLEAN Lead;  // the title goes on after Text
  };
  static constexpr TitleForm kTitles[] = {
      {SectionKind::Processors, kProcessorsTitleLead, true},
      {SectionKind::Check, kCheckTitleLead, true},
      {SectionKind::MachineState, kMachineStateTitle, false},
      {SectionKind::Speculation, kSpeculationTitle, false},
      {SectionKind::Raw, kRawAnswersTitle, false},
  };
  for (const TitleForm &T : kTitles) {
    if (T.Lead ? StartsWith(Line, T.Text) : SameText(Line, T.Text)) {
      Kind = T.Kind;
      // The name is the title's words before their colon or parenthesis.
      Name = Line;
      Name.Length = FindText(Line, T.Lead ? ": " : " (", 0);
      return true;
    }
  }
  return false;
}

// Splits the text into lines (LF or CR LF) and narrows it; BadLine is the
// first line that holds a character a report never has (or one longer
// than a Print). False when the memory cannot be had.
BOOLEAN ReadLines(const DiffSide &Side, Report &R, UINTN &BadLine) {
  UINTN Begin = 0;
  if (Side.Length > 0 && Side.Text[0] == 0xFEFF) {
    Begin = 1;
  }
  UINTN Count = 1;
  for (UINTN I = Begin; I < Side.Length; ++I) {
    Count += Side.Text[I] == u'\n' ? 1 : 0;
  }
  R.Chars = static_cast<CHAR8 *>(AllocatePoolMemory(Side.Length + 1));
  R.Lines = static_cast<TextLine *>(AllocatePoolMemory(Count * sizeof(TextLine)));
  if (R.Chars == nullptr || R.Lines == nullptr) {
    return false;
  }
  UINTN Used = 0;
  UINTN Start = 0;
  UINTN FirstPastAscii = kNone;
  BadLine = kNone;
  for (UINTN I = Begin; I <= Side.Length; ++I) {
    const BOOLEAN Ends = I == Side.Length || Side.Text[I] == u'\n';
    if (!Ends) {
      const CHAR16 C = Side.Text[I];
      // The processor's own texts (its vendor and brand strings) print
      // every byte but the control ones as the character of that code.
      const BOOLEAN PastAscii = C >= 0xA0 && C <= 0xFF;
      const BOOLEAN Printable = (C >= 0x20 && C <= 0x7E) || PastAscii || C == u'\t' || C == u'\r';
      if (!Printable && BadLine == kNone) {
        BadLine = R.LineCount + 1;
      }
      if (PastAscii && FirstPastAscii == kNone) {
        FirstPastAscii = Used - Start;
      }
      R.Chars[Used++] = Printable ? static_cast<CHAR8>(C) : '?';
      continue;
    }
    // Such a text stands only in a value, after its line's label.
    if (FirstPastAscii != kNone && BadLine == kNone) {
      const LineText Whole = {R.Chars + Start, Used - Start};
      const UINTN Equals = FindText(Whole, " = ", 0);
      const UINTN Colon = FindText(Whole, ": ", 0);
      if ((Equals < Colon ? Equals : Colon) > FirstPastAscii) {
        BadLine = R.LineCount + 1;
      }
    }
    FirstPastAscii = kNone;
    UINTN Length = Used - Start;
    while (Length > 0 && R.Chars[Start + Length - 1] == '\r') {
      --Length;
    }
    // The text's last line end ends its last line; nothing follows it.
    if (I == Side.Length && Used == Start && R.LineCount > 0) {
      break;
    }
    for (UINTN K = 0; K < Length; ++K) {
      if (R.Chars[Start + K] == '\r' && BadLine == kNone) {
        BadLine = R.LineCount + 1;
      }
    }
    if (Length > kMaxLineLength && BadLine == kNone) {
      BadLine = R.LineCount + 1;
    }
    R.Lines[R.LineCount++] = {Start, Length};
    Start = Used;
  }
  return true;
}

// What a line of the report (before its sections) is, as the blocks read
// it; false for a line that starts as a report's line and is not one.
BOOLEAN ReportLineReads(LineText Line) {
  HeaderLine H{};
  ValueLine V{};
  const HeaderFault Fault = ParseHeaderLine(StripLine(Line), H);
  return Fault == HeaderFault::None || Fault == HeaderFault::NotAHeader || ParseValueLine(Line, V);
}

// Reads the structure: blocks until the first line at the left margin
// that is neither a header nor a value line, then the sections, and in the
// Raw answers the first processor's answers. BadLine for the first line
// that does not read.
BOOLEAN ReadStructure(Report &R, UINTN &BadLine) {
  if (R.LineCount == 0 || !IsBannerLine(R.Text(0))) {
    BadLine = 1;
    return true;
  }
  R.Blocks = static_cast<Block *>(AllocatePoolMemory(R.LineCount * sizeof(Block)));
  R.Answers = static_cast<Answer *>(AllocatePoolMemory(R.LineCount * sizeof(Answer)));
  if (R.Blocks == nullptr || R.Answers == nullptr) {
    return false;
  }
  UINTN Line = 1;
  for (; Line < R.LineCount; ++Line) {
    const LineText Text = R.Text(Line);
    if (!ReportLineReads(Text)) {
      BadLine = Line + 1;
      return true;
    }
    // Read in place: the header is the block's.
    Block &B = R.Blocks[R.BlockCount];
    if (ParseHeaderLine(StripLine(Text), B.Header) == HeaderFault::None) {
      if (R.BlockCount == kMaxBlocks) {
        BadLine = Line + 1;
        return true;
      }
      if (R.BlockCount > 0) {
        R.Blocks[R.BlockCount - 1].End = Line;
      }
      ++R.BlockCount;
      B.First = Line;
      B.End = R.LineCount;
      B.Registers = false;
      if (Line + 1 < R.LineCount) {
        const RegisterLine Registers = ParseRegisterLine(R.Text(Line + 1));
        B.Registers = Registers.Fault == RegisterLineFault::None && Registers.Exact;
        if (!B.Registers && StartsWith(StripLine(R.Text(Line + 1)), kRegisterLineLabels[0])) {
          BadLine = Line + 2;
          return true;
        }
      }
      continue;
    }
    ValueLine V{};
    if (AtLeftMargin(Text) && !ParseValueLine(Text, V)) {
      break;
    }
  }
  if (R.BlockCount > 0) {
    R.Blocks[R.BlockCount - 1].End = Line;
  }
  BOOLEAN FirstProcessor = false;
  BOOLEAN PastFirstProcessor = false;
  for (; Line < R.LineCount; ++Line) {
    const LineText Text = R.Text(Line);
    Section *Current = R.SectionCount > 0 ? &R.Sections[R.SectionCount - 1] : nullptr;
    SectionKind Kind = SectionKind::Other;
    LineText Name = Text;
    const BOOLEAN InRaw = Current != nullptr && Current->Kind == SectionKind::Raw;
    if (!InRaw && (SectionTitle(Text, Kind, Name) || Current == nullptr)) {
      if (R.SectionCount == kMaxSections) {
        BadLine = Line + 1;
        return true;
      }
      if (Kind == SectionKind::Other) {
        Name.Length = FindText(Text, ": ", 0);
      }
      if (Current != nullptr) {
        Current->End = Line;
        Current->Own = Current->Own < Line ? Current->Own : Line;
      }
      R.Sections[R.SectionCount++] = {Kind, Line, R.LineCount, Name, R.LineCount};
      R.HasRaw = R.HasRaw || Kind == SectionKind::Raw;
      continue;
    }
    if (!InRaw && Current->Own == R.LineCount && AtLeftMargin(Text) &&
        !(Current->Kind == SectionKind::Processors && IsProcessorGroup(Text))) {
      Current->Own = Line;
    }
    const MachineLine Machine = ParseMachineLine(Text);
    if ((Current->Kind == SectionKind::MachineState && Current->Own > Line) || InRaw) {
      if (Machine.Kind != MachineLineKind::Other && Machine.Fault != MachineLineFault::None) {
        BadLine = Line + 1;
        return true;
      }
    }
    if (!InRaw) {
      continue;
    }
    const RawLine Raw = ParseRawLine(Text);
    if (Raw.Kind == RawLineKind::Processor) {
      PastFirstProcessor = FirstProcessor;
      FirstProcessor = true;
    } else if (Raw.Kind == RawLineKind::Answer) {
      if (FirstProcessor && !PastFirstProcessor) {
        R.Answers[R.AnswerCount++] = {Raw.Leaf, Raw.SubLeaf, Raw.Registers, false};
      }
    } else if (StartsWith(StripLine(Text), "0x") && Machine.Kind == MachineLineKind::Other) {
      BadLine = Line + 1;
      return true;
    }
  }
  return true;
}

// Reads a side; false when its memory could not be had (BadLine kNone
// then), or when it does not read (BadLine its line).
BOOLEAN ReadReport(const DiffSide &Side, Report &R, UINTN &BadLine, BOOLEAN &Memory) {
  R.Name = Side.Name;
  BadLine = kNone;
  UINTN StructureBad = kNone;
  Memory = ReadLines(Side, R, BadLine) && ReadStructure(R, StructureBad);
  // The first line that does not read is the one named.
  BadLine = StructureBad < BadLine ? StructureBad : BadLine;
  return Memory && BadLine == kNone;
}

// ------------------------------------------------------------- the entries

enum class EntryKind : UINT8 { Register, Field, Value, Descriptor, Text };

// One thing of a block or section that the other side's is compared with:
// a register, a field, a value, a descriptor or a line of text.
struct Entry {
  EntryKind Kind;
  LineText Group;  // a section's entries under a heading ("Kind 2"); empty in blocks
  LineText Label;
  DiffValue Value;
  UINT32 Compared;  // a register's value as compared (the identity fields left out)
  CHAR8 Digits[8];  // a register's value as shown
  BOOLEAN Paired;   // compared already, with the entries of its key
};

const CHAR8 kTextLabel[] = "text";

LineText Literal(const CHAR8 *Text) { return {Text, TextLength(Text)}; }

void SetRegister(Entry &E, UINT32 Value, UINT32 Compared) {
  WriteHex(Value, 8, kUpperHexDigits, E.Digits);
  E.Value = {true, {E.Digits, 8}, false, Value};
  E.Compared = Compared;
}

// The bits of the register that name the running processor.
UINT32 IdentityMask(UINT32 Leaf, UINT32 SubLeaf, CpuidRegister Register) {
  UINT32 Mask = 0;
  for (UINTN I = 0; I < kIdentityFieldCount; ++I) {
    const IdentityField &F = kIdentityFields[I];
    if (F.Leaf == Leaf && (F.SubLeaf == kEverySubLeaf || F.SubLeaf == SubLeaf) && F.Register == Register) {
      Mask |= F.Mask;
    }
  }
  return Mask;
}

UINT32 WithoutIdentity(UINT32 Leaf, UINT32 SubLeaf, CpuidRegister Register, UINT32 Value) {
  return Value & ~IdentityMask(Leaf, SubLeaf, Register);
}

// A field line whose bits, by the block's field table, are identity bits:
// it would name which processor ran the report, not what the machine is.
BOOLEAN IsIdentityFieldLine(const HeaderLine &Header, const FieldLine &Line) {
  const UINT32 Mask = IdentityMask(Header.Leaf, Header.SubLeaf, Line.Register);
  const LeafReport *Row = Mask == 0 ? nullptr : FindLeafReport(Header.Leaf, Header.SubLeaf);
  if (Row == nullptr || Row->Fields == nullptr) {
    return false;
  }
  for (UINTN I = 0; I < Row->FieldCount; ++I) {
    const Field &F = Row->Fields[I];
    if (F.Register == Line.Register && SameLineText(Literal(F.Label()), Line.Label)) {
      const UINT32 Bits = F.Width >= 32 ? 0xFFFFFFFFu : ((1u << F.Width) - 1u) << F.LowBit;
      return (Bits & Mask) != 0;
    }
  }
  return false;
}

// Adds an entry where there is room (Out null: only counts).
struct EntryList {
  Entry *Out;
  UINTN Count;
  UINTN Capacity;

  Entry *Add(EntryKind Kind, LineText Label) {
    const UINTN At = Count++;
    if (Out == nullptr || At >= Capacity) {
      return nullptr;
    }
    Out[At] = {};
    Out[At].Kind = Kind;
    Out[At].Label = Label;
    return &Out[At];
  }
};

BOOLEAN SameKey(const Entry &A, const Entry &B) {
  return A.Kind == B.Kind && SameLineText(A.Label, B.Label) && SameLineText(A.Group, B.Group);
}

void BlockEntries(const Report &R, const Block &B, const CpuidRegisters *Raw, EntryList &List) {
  if (B.Registers || Raw != nullptr) {
    const CpuidRegisters Shown = B.Registers ? ParseRegisterLine(R.Text(B.First + 1)).Registers : CpuidRegisters{};
    for (UINTN I = 0; I < kCpuidRegisterCount; ++I) {
      const CpuidRegister Register = static_cast<CpuidRegister>(I);
      Entry *E = List.Add(EntryKind::Register, Literal(kRegisterLineLabels[I]));
      if (E == nullptr) {
        continue;
      }
      if (Raw == nullptr) {
        SetRegister(*E, RegisterOf(Shown, Register), RegisterOf(Shown, Register));
      } else {
        // Shown as compared, so that a line's change is never one of the
        // identity bits alone.
        const UINT32 Value = WithoutIdentity(B.Header.Leaf, B.Header.SubLeaf, Register, RegisterOf(*Raw, Register));
        SetRegister(*E, Value, Value);
      }
    }
  }
  const UINTN BlockStart = List.Count;
  for (UINTN Line = B.First + (B.Registers ? 2 : 1); Line < B.End; ++Line) {
    const LineText Text = R.Text(Line);
    FieldLine F{};
    DescriptorLine D{};
    ValueLine V{};
    if (ParseFieldLine(Text, F)) {
      if (Raw != nullptr && IsIdentityFieldLine(B.Header, F)) {
        continue;
      }
      Entry *E = List.Add(EntryKind::Field, F.Label);
      if (E != nullptr) {
        E->Value = {true, F.Value, true, F.Number};
      }
      continue;
    }
    if (ParseDescriptorLine(Text, D)) {
      Entry *E = List.Add(EntryKind::Descriptor, D.Category);
      if (E != nullptr) {
        E->Value = {true, D.Description, false, 0};
      }
      continue;
    }
    // A name given twice in one block (no report does so) stays a line of
    // text, so that each name has one value.
    if (ParseValueLine(Text, V)) {
      // The serial number is made of the identity fields of its leaf.
      if (Raw != nullptr && SameLineText(V.Name, Literal(FormOf(ValueName::SerialNumber).Name))) {
        continue;
      }
      BOOLEAN Repeated = false;
      LineText Rest = V.Text;
      ValuePair P{};
      const UINTN Known = List.Out == nullptr ? 0 : (List.Count < List.Capacity ? List.Count : List.Capacity);
      for (UINTN I = BlockStart; I < Known && List.Out != nullptr; ++I) {
        const Entry &Old = List.Out[I];
        if (Old.Kind != EntryKind::Value) {
          continue;
        }
        if (!V.Pairs) {
          Repeated = Repeated || SameLineText(Old.Label, V.Name);
          continue;
        }
        LineText Names = V.Text;
        while (NextValuePair(Names, P)) {
          Repeated = Repeated || SameLineText(Old.Label, P.Name);
        }
      }
      if (!Repeated) {
        if (!V.Pairs) {
          Entry *E = List.Add(EntryKind::Value, V.Name);
          if (E != nullptr) {
            E->Value = {true, V.Value, false, 0};
          }
          continue;
        }
        while (NextValuePair(Rest, P)) {
          Entry *E = List.Add(EntryKind::Value, P.Name);
          if (E != nullptr) {
            E->Value = {true, P.Value, true, P.Number};
          }
        }
        continue;
      }
    }
    Entry *E = List.Add(EntryKind::Text, Literal(kTextLabel));
    if (E != nullptr) {
      E->Value = {true, Text, false, 0};
    }
  }
}

// "NAME: VALUE" split at its first ": " (after the indent); a line
// without one is text.
void SplitEntry(EntryList &List, LineText Group, LineText Line) {
  const LineText Inner = StripLine(Line);
  const UINTN Colon = FindText(Inner, ": ", 0);
  Entry *E = Colon < Inner.Length ? List.Add(EntryKind::Value, {Inner.Start, Colon})
                                  : List.Add(EntryKind::Text, Literal(kTextLabel));
  if (E == nullptr) {
    return;
  }
  E->Group = Group;
  E->Value = {
      true, Colon < Inner.Length ? LineText{Inner.Start + Colon + 2, Inner.Length - Colon - 2} : Line, false, 0};
}

void MachineEntries(const Report &R, const Section &S, EntryList &List) {
  for (UINTN Line = S.Title + 1; Line < S.Own; ++Line) {
    SplitEntry(List, {nullptr, 0}, R.Text(Line));
  }
}

// The processors section: its count and kinds, each kind's processors (a
// list that goes on over lines indented by four: each line an entry of
// the kind), with -m its revision, the lines in which it differs from kind
// 1. The APIC IDs name the processors, not the kind, and are left out.
void ProcessorEntries(const Report &R, const Section &S, EntryList &List) {
  SplitEntry(List, {nullptr, 0}, R.Text(S.Title));
  LineText Group = {nullptr, 0};
  BOOLEAN InApicIds = false;
  const LineText ApicIds = Literal("  APIC IDs: ");
  for (UINTN Line = S.Title + 1; Line < S.Own; ++Line) {
    const LineText Text = R.Text(Line);
    if (AtLeftMargin(Text)) {
      InApicIds = false;
      Group = {Text.Start, FindText(Text, ": ", 0)};
      SplitEntry(List, {nullptr, 0}, Text);
      continue;
    }
    if (StartsWith(Text, ApicIds.Start)) {
      InApicIds = true;
      continue;
    }
    const BOOLEAN GoesOn = StartsWith(Text, "    ");
    if (GoesOn && InApicIds) {
      continue;
    }
    InApicIds = false;
    if (GoesOn && List.Count > 0) {
      // The list above goes on: an entry of its heading's.
      Entry *E = List.Add(EntryKind::Value, Group);
      if (E != nullptr) {
        E->Value = {true, StripLine(Text), false, 0};
      }
      continue;
    }
    if (!StartsWith(Text, kMicrocodeRevisionLead)) {
      Entry *E = List.Add(EntryKind::Text, Literal(kTextLabel));
      if (E != nullptr) {
        E->Group = Group;
        E->Value = {true, Text, false, 0};
      }
      continue;
    }
    SplitEntry(List, Group, Text);
  }
}

// ----------------------------------------------------------- the comparison

struct Comparison {
  Report Sides[2];
  Entry *Entries[2];
  UINTN Capacity;  // entries of each side
  DiffVisitor Visitor;
  UINTN Events;
  BOOLEAN Changed;
};

void Emit(Comparison &C, const DiffEvent &Event) {
  ++C.Events;
  if (Event.Kind != DiffEventKind::NotCompared) {
    C.Changed = true;
  }
  C.Visitor.Visit(C.Visitor.Context, Event);
}

BOOLEAN SameValue(const Entry &A, const Entry &B) {
  return A.Kind == EntryKind::Register ? A.Compared == B.Compared : SameLineText(A.Value.Text, B.Value.Text);
}

// Pairs the entries by key, the n-th of a key on one side with the n-th on
// the other, the keys in the order they first stand; each pair that
// differs is a change, after the event Opening (once, before the first).
void CompareEntries(Comparison &C, const EntryList (&Lists)[2], const DiffEvent &Opening) {
  BOOLEAN Opened = false;
  // The capacity is the largest count of any block or section (EntryBound).
  const UINTN Counts[2] = {Lists[0].Count < Lists[0].Capacity ? Lists[0].Count : Lists[0].Capacity,
                           Lists[1].Count < Lists[1].Capacity ? Lists[1].Count : Lists[1].Capacity};
  for (UINTN Side = 0; Side < 2; ++Side) {
    for (UINTN I = 0; I < Counts[Side]; ++I) {
      // The first entry of a key not yet paired: its key's first stand.
      const Entry &Key = Lists[Side].Out[I];
      if (Key.Paired) {
        continue;
      }
      UINTN Next[2] = {0, 0};
      for (;;) {
        Entry *Pair[2] = {nullptr, nullptr};
        for (UINTN S = 0; S < 2; ++S) {
          while (Next[S] < Counts[S] && !SameKey(Lists[S].Out[Next[S]], Key)) {
            ++Next[S];
          }
          if (Next[S] < Counts[S]) {
            Pair[S] = &Lists[S].Out[Next[S]++];
            Pair[S]->Paired = true;
          }
        }
        if (Pair[0] == nullptr && Pair[1] == nullptr) {
          break;
        }
        if (Pair[0] != nullptr && Pair[1] != nullptr && SameValue(*Pair[0], *Pair[1])) {
          continue;
        }
        if (!Opened) {
          Emit(C, Opening);
          Opened = true;
        }
        DiffEvent Change = {};
        Change.Kind = DiffEventKind::Change;
        Change.Label = Key.Label;
        Change.Title = Key.Group;
        for (UINTN S = 0; S < 2; ++S) {
          Change.Values[S] = Pair[S] != nullptr ? Pair[S]->Value : DiffValue{};
        }
        Emit(C, Change);
      }
    }
  }
}

// The first answer of R to the query, or with Unused the first not yet
// compared (a query listed twice pairs with the other side's second).
Answer *FindAnswer(Report &R, UINT32 Leaf, UINT32 SubLeaf, BOOLEAN Unused = false) {
  for (UINTN I = 0; I < R.AnswerCount; ++I) {
    if (R.Answers[I].Leaf == Leaf && R.Answers[I].SubLeaf == SubLeaf && !(Unused && R.Answers[I].Used)) {
      return &R.Answers[I];
    }
  }
  return nullptr;
}

BOOLEAN SameHeader(const HeaderLine &A, const HeaderLine &B) {
  return SameLineText(A.Name, B.Name) && A.Leaf == B.Leaf && A.Form == B.Form && A.SubLeaf == B.SubLeaf;
}

// How many blocks before Before have the header H.
UINTN Occurrence(const Report &R, UINTN Before, const HeaderLine &H) {
  UINTN N = 0;
  for (UINTN I = 0; I < Before; ++I) {
    N += SameHeader(R.Blocks[I].Header, H) ? 1 : 0;
  }
  return N;
}

// The N-th block (from 0) with the header H, or null.
const Block *FindBlock(const Report &R, const HeaderLine &H, UINTN N) {
  for (UINTN I = 0; I < R.BlockCount; ++I) {
    if (SameHeader(R.Blocks[I].Header, H) && N-- == 0) {
      return &R.Blocks[I];
    }
  }
  return nullptr;
}

BOOLEAN SameMaskedAnswer(const Answer &A, const Answer &B) {
  for (UINTN I = 0; I < kCpuidRegisterCount; ++I) {
    const CpuidRegister Register = static_cast<CpuidRegister>(I);
    if (WithoutIdentity(A.Leaf, A.SubLeaf, Register, RegisterOf(A.Registers, Register)) !=
        WithoutIdentity(B.Leaf, B.SubLeaf, Register, RegisterOf(B.Registers, Register))) {
      return false;
    }
  }
  return true;
}

// The header as printed: its name, then its numbers.
struct HeaderText {
  CHAR8 Text[kMaxHeaderNameLength + kHeaderNumbersSize];
  LineText Of(const HeaderLine &H) {
    UINTN Length = H.Name.Length < kMaxHeaderNameLength ? H.Name.Length : kMaxHeaderNameLength;
    for (UINTN I = 0; I < Length; ++I) {
      Text[I] = H.Name.Start[I];
    }
    CHAR8 Numbers[kHeaderNumbersSize];
    FormatHeaderNumbers(H.Leaf, H.Form, H.SubLeaf, Numbers);
    for (UINTN I = 0; Numbers[I] != 0; ++I) {
      Text[Length++] = Numbers[I];
    }
    return {Text, Length};
  }
};

void CompareBlock(Comparison &C, const Block &A, const Block &B) {
  const CpuidRegisters *Raw[2] = {nullptr, nullptr};
  if (C.Sides[0].HasRaw && C.Sides[1].HasRaw) {
    Answer *Answers[2] = {FindAnswer(C.Sides[0], A.Header.Leaf, A.Header.SubLeaf),
                          FindAnswer(C.Sides[1], B.Header.Leaf, B.Header.SubLeaf)};
    if (Answers[0] != nullptr && Answers[1] != nullptr) {
      Answers[0]->Used = Answers[1]->Used = true;
      // Every line of a block is made from its query's answer.
      if (SameMaskedAnswer(*Answers[0], *Answers[1])) {
        return;
      }
      Raw[0] = &Answers[0]->Registers;
      Raw[1] = &Answers[1]->Registers;
    }
  }
  EntryList Lists[2] = {{C.Entries[0], 0, C.Capacity}, {C.Entries[1], 0, C.Capacity}};
  BlockEntries(C.Sides[0], A, Raw[0], Lists[0]);
  BlockEntries(C.Sides[1], B, Raw[1], Lists[1]);
  HeaderText Title;
  DiffEvent Opening = {};
  Opening.Kind = DiffEventKind::Block;
  Opening.Title = Title.Of(A.Header);
  Opening.Block = &A.Header;
  CompareEntries(C, Lists, Opening);
}

void EmitOnlyIn(Comparison &C, UINTN Side, const HeaderLine &Header) {
  HeaderText Title;
  DiffEvent Only = {};
  Only.Kind = DiffEventKind::OnlyIn;
  Only.Side = Side;
  Only.Title = Title.Of(Header);
  Only.Block = &Header;
  Emit(C, Only);
}

// Blocks pair by header, the n-th of a header on one side with the n-th
// on the other (a report has each header once; a joined or hand-made one
// may not); those only one side has are named, Before's among the pairs
// in its order, then After's.
void CompareBlocks(Comparison &C) {
  const Report &A = C.Sides[0];
  const Report &B = C.Sides[1];
  for (UINTN I = 0; I < A.BlockCount; ++I) {
    const HeaderLine &H = A.Blocks[I].Header;
    const Block *Other = FindBlock(B, H, Occurrence(A, I, H));
    if (Other == nullptr) {
      EmitOnlyIn(C, 0, H);
    } else {
      CompareBlock(C, A.Blocks[I], *Other);
    }
  }
  for (UINTN I = 0; I < B.BlockCount; ++I) {
    const HeaderLine &H = B.Blocks[I].Header;
    if (FindBlock(A, H, Occurrence(B, I, H)) == nullptr) {
      EmitOnlyIn(C, 1, H);
    }
  }
}

// "Raw answers (Leaf 00000014, Sub-Leaf 00000001)": a query no block
// shows, named as a header of the sub-leaf form would be.
struct RawTitle {
  CHAR8 Text[sizeof(kRawAnswersTitle) + kHeaderNumbersSize];
  HeaderLine Header;
  LineText Of(const Answer &A) {
    Header = {{kRawAnswersTitle, sizeof(kRawAnswersTitle) - 1}, A.Leaf, HeaderForm::SubLeaf, A.SubLeaf};
    UINTN Length = 0;
    for (; kRawAnswersTitle[Length] != 0; ++Length) {
      Text[Length] = kRawAnswersTitle[Length];
    }
    CHAR8 Numbers[kHeaderNumbersSize];
    FormatHeaderNumbers(A.Leaf, HeaderForm::SubLeaf, A.SubLeaf, Numbers);
    for (UINTN I = 0; Numbers[I] != 0; ++I) {
      Text[Length++] = Numbers[I];
    }
    return {Text, Length};
  }
};

void AnswerEntries(const Answer &A, EntryList &List) {
  for (UINTN I = 0; I < kCpuidRegisterCount; ++I) {
    const CpuidRegister Register = static_cast<CpuidRegister>(I);
    Entry *E = List.Add(EntryKind::Register, Literal(kRegisterLineLabels[I]));
    if (E != nullptr) {
      const UINT32 Value = WithoutIdentity(A.Leaf, A.SubLeaf, Register, RegisterOf(A.Registers, Register));
      SetRegister(*E, Value, Value);
    }
  }
}

// The answers no block has shown, where both sides carry them.
void CompareRemainingAnswers(Comparison &C) {
  if (!C.Sides[0].HasRaw || !C.Sides[1].HasRaw) {
    return;
  }
  RawTitle Title;
  for (UINTN Side = 0; Side < 2; ++Side) {
    Report &R = C.Sides[Side];
    for (UINTN I = 0; I < R.AnswerCount; ++I) {
      Answer &A = R.Answers[I];
      if (A.Used) {
        continue;
      }
      A.Used = true;
      Answer *Other = FindAnswer(C.Sides[1 - Side], A.Leaf, A.SubLeaf, true);
      // A query no block shows is one side's option (-l, -c, -u without
      // them), not the processor's: only what both sides asked is compared.
      if (Other == nullptr) {
        continue;
      }
      DiffEvent Opening = {};
      Opening.Title = Title.Of(A);
      Opening.Block = &Title.Header;
      Other->Used = true;
      if (SameMaskedAnswer(A, *Other)) {
        continue;
      }
      Opening.Kind = DiffEventKind::Block;
      EntryList Lists[2] = {{C.Entries[0], 0, C.Capacity}, {C.Entries[1], 0, C.Capacity}};
      AnswerEntries(Side == 0 ? A : *Other, Lists[0]);
      AnswerEntries(Side == 0 ? *Other : A, Lists[1]);
      CompareEntries(C, Lists, Opening);
    }
  }
}

BOOLEAN SameSection(const Section &A, const Section &B) { return A.Kind == B.Kind && SameLineText(A.Name, B.Name); }

// The section of R that pairs with Of, the I-th section of its side: the
// n-th of its kind and name with the n-th.
const Section *FindSection(const Report &R, const Report &Side, UINTN I) {
  const Section &Of = Side.Sections[I];
  UINTN N = 0;
  for (UINTN J = 0; J < I; ++J) {
    N += SameSection(Side.Sections[J], Of) ? 1 : 0;
  }
  for (UINTN J = 0; J < R.SectionCount; ++J) {
    if (SameSection(R.Sections[J], Of) && N-- == 0) {
      return &R.Sections[J];
    }
  }
  return nullptr;
}

void CompareSection(Comparison &C, const Section &A, const Section &B) {
  EntryList Lists[2] = {{C.Entries[0], 0, C.Capacity}, {C.Entries[1], 0, C.Capacity}};
  const Section *Both[2] = {&A, &B};
  for (UINTN Side = 0; Side < 2; ++Side) {
    if (A.Kind == SectionKind::MachineState) {
      MachineEntries(C.Sides[Side], *Both[Side], Lists[Side]);
    } else {
      ProcessorEntries(C.Sides[Side], *Both[Side], Lists[Side]);
    }
  }
  DiffEvent Opening = {};
  Opening.Kind = DiffEventKind::Section;
  Opening.Title = A.Name;
  CompareEntries(C, Lists, Opening);
}

// The sections both have that say more than the answers (the machine
// state, the processors) are compared; the check and the speculation
// verdicts are made from the answers compared above. A section one side
// lacks is named, the Raw answers aside: without them the blocks are
// compared on their lines.
void CompareSections(Comparison &C) {
  for (UINTN Side = 0; Side < 2; ++Side) {
    const Report &R = C.Sides[Side];
    for (UINTN I = 0; I < R.SectionCount; ++I) {
      const Section &S = R.Sections[I];
      const Section *Other = FindSection(C.Sides[1 - Side], R, I);
      if (Other == nullptr && S.Kind != SectionKind::Raw) {
        DiffEvent Event = {};
        Event.Kind = DiffEventKind::NotCompared;
        Event.Side = Side;
        Event.Title = S.Name;
        Emit(C, Event);
      } else if (Other != nullptr && Side == 0 &&
                 (S.Kind == SectionKind::MachineState || S.Kind == SectionKind::Processors)) {
        CompareSection(C, S, *Other);
      }
    }
  }
}

// The most entries any block or section of R gives (counted without a
// list to hold them, each value line's pairs as entries of their own, and
// a block's registers also where it has no register line); BadLine the
// header or title of one past its bound.
UINTN EntryBound(const Report &R, UINTN &BadLine) {
  UINTN Most = kCpuidRegisterCount;
  for (UINTN I = 0; I < R.BlockCount; ++I) {
    EntryList Count = {nullptr, kCpuidRegisterCount, 0};
    BlockEntries(R, R.Blocks[I], nullptr, Count);
    Most = Count.Count > Most ? Count.Count : Most;
    if (Count.Count > kMaxBlockEntries && BadLine == kNone) {
      BadLine = R.Blocks[I].First + 1;
    }
  }
  for (UINTN I = 0; I < R.SectionCount; ++I) {
    const Section &S = R.Sections[I];
    const UINTN Lines = S.Own - S.Title;
    Most = Lines > Most ? Lines : Most;
    const BOOLEAN Past = (S.Kind == SectionKind::MachineState && Lines > kMaxMachineStateLines) ||
                         (S.Kind == SectionKind::Processors && Lines > kMaxProcessorsLines);
    if (Past && BadLine == kNone) {
      BadLine = S.Title + 1;
    }
  }
  return Most;
}

// ------------------------------------------------------------- the lines

struct LineWriter {
  CHAR8 *Text;
  UINTN Length;
  UINTN Capacity;
  const LineSink *Sink;
  const CHAR8 *Indent;
  const CHAR8 *Names[2];
  UINTN Lines;

  void Put(LineText Piece) {
    for (UINTN I = 0; I < Piece.Length && Length + 1 < Capacity; ++I) {
      Text[Length++] = Piece.Start[I];
    }
  }
  void Put(const CHAR8 *Piece) { Put(Literal(Piece)); }
  void Value(const DiffValue &V) {
    if (V.Present) {
      Put(V.Text);
    } else {
      Put("(none)");
    }
  }
  void Flush() {
    Text[Length] = 0;
    Sink->Put(Sink->Context, Text);
    Length = 0;
    ++Lines;
  }
};

void WriteLine(VOID *Context, const DiffEvent &Event) {
  LineWriter &W = *static_cast<LineWriter *>(Context);
  // A change line keeps its own two spaces under any indent, so the stick
  // prints the very lines the tool prints for the same two files.
  if (Event.Kind != DiffEventKind::Change) {
    W.Put(W.Indent);
  }
  switch (Event.Kind) {
    case DiffEventKind::OnlyIn:
      W.Put("only in ");
      W.Put(W.Names[Event.Side]);
      W.Put(": ");
      W.Put(Event.Title);
      break;
    case DiffEventKind::Block:
    case DiffEventKind::Section:
      W.Put(Event.Title);
      break;
    case DiffEventKind::Change:
      W.Put("  ");
      if (Event.Title.Length > 0) {
        W.Put(Event.Title);
        W.Put(", ");
      }
      W.Put(Event.Label);
      W.Put(": ");
      W.Value(Event.Values[0]);
      W.Put(" -> ");
      W.Value(Event.Values[1]);
      break;
    case DiffEventKind::NotCompared:
      W.Put("Not compared: ");
      W.Put(Event.Title);
      W.Put(" (only in ");
      W.Put(W.Names[Event.Side]);
      W.Put(")");
      break;
  }
  W.Flush();
}

}  // namespace

DiffResult VisitReportDifferences(const DiffSide &Before, const DiffSide &After, const DiffVisitor &Visitor) {
  DiffResult Result = {DiffResult::kNoMemory, 0, 0, 0};
  // Zeroed in place: the whole would be too big a frame to copy from.
  PoolPointer<Comparison> C(static_cast<Comparison *>(AllocateZeroedPool(sizeof(Comparison))));
  if (C.Get() == nullptr) {
    return Result;
  }
  C->Visitor = Visitor;
  const DiffSide *Sides[2] = {&Before, &After};
  BOOLEAN Read = true;
  for (UINTN Side = 0; Side < 2 && Read; ++Side) {
    UINTN BadLine = kNone;
    BOOLEAN Memory = false;
    Read = ReadReport(*Sides[Side], C->Sides[Side], BadLine, Memory);
    if (!Read && Memory) {
      Result = {DiffResult::kUnreadable, Side, BadLine, 0};
    }
  }
  UINTN Bounds[2] = {0, 0};
  for (UINTN Side = 0; Side < 2 && Read; ++Side) {
    UINTN BadLine = kNone;
    Bounds[Side] = EntryBound(C->Sides[Side], BadLine);
    if (BadLine != kNone) {
      Result = {DiffResult::kUnreadable, Side, BadLine, 0};
      Read = false;
    }
  }
  if (Read) {
    C->Capacity = Bounds[0] > Bounds[1] ? Bounds[0] : Bounds[1];
    C->Entries[0] = static_cast<Entry *>(AllocatePoolMemory(C->Capacity * sizeof(Entry)));
    C->Entries[1] = static_cast<Entry *>(AllocatePoolMemory(C->Capacity * sizeof(Entry)));
    if (C->Entries[0] != nullptr && C->Entries[1] != nullptr) {
      CompareBlocks(*C.Get());
      CompareRemainingAnswers(*C.Get());
      CompareSections(*C.Get());
      Result = {C->Changed ? DiffResult::kChanged : DiffResult::kSame, 0, 0, C->Events};
    }
    FreePoolMemory(C->Entries[0]);
    FreePoolMemory(C->Entries[1]);
  }
  FreeReport(C->Sides[0]);
  FreeReport(C->Sides[1]);
  return Result;
}

DiffResult DiffReports(const DiffSide &Before, const DiffSide &After, const CHAR8 *Indent, const LineSink &Sink) {
  // The longest line: a change of two whole lines under a heading and a
  // label from lines of their own, or a name with a header or a title.
  const UINTN Names = TextLength(Before.Name) + TextLength(After.Name);
  const UINTN Capacity = TextLength(Indent) + Names + 4 * kMaxLineLength + 64;
  PoolPointer<CHAR8> Text(static_cast<CHAR8 *>(AllocatePoolMemory(Capacity)));
  if (Text.Get() == nullptr) {
    return {DiffResult::kNoMemory, 0, 0, 0};
  }
  LineWriter Writer = {Text.Get(), 0, Capacity, &Sink, Indent, {Before.Name, After.Name}, 0};
  return VisitReportDifferences(Before, After, {WriteLine, &Writer});
}
