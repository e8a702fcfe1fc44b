// The logical processors section: kinds found by hashing each processor's
// masked answers and the report of each distinct set of them, and the lines
// that set each kind apart from kind 1.
#include "LogicalProcessors.h"

#include "FirmwareContext.h"
#include "IdentityFields.h"
#include "LeafCatalogue.h"
#include "LineForms.h"
#include "PoolBuffer.h"
#include "Print.h"
#include "Reports.h"
#include "SectionLines.h"
#include "SimpleTextOutput.h"

namespace {

// A few small helpers are used all over the section; they are kept out of
// line (noinline) so that the images carry each once.

// ------------------------------------------------------------ rendering

// A report as text: its lines, each ended by '\n', in pool memory that
// grows as the report is written, from room for a recent processor's
// report (about 20000 characters) on.
constexpr UINTN kFirstTextBytes = 24576;
struct CapturedText {
  CHAR8 *Bytes;
  UINTN Length;
  UINTN Capacity;
  BOOLEAN Failed;  // the pool could not grow: the text is incomplete
};

void Release(CapturedText &Text) {
  if (Text.Bytes != nullptr) {
    gBS->FreePool(Text.Bytes);
  }
  Text = {};
}

// A console that keeps what is written to it. This points at Protocol, the
// first member, so the output function finds its text from there.
struct CaptureConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  CapturedText *Text;
};

EFI_STATUS EFIAPI CaptureString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  CapturedText &Text = *reinterpret_cast<CaptureConsole *>(This)->Text;
  UINTN Length = 0;
  while (String[Length] != 0) {
    ++Length;
  }
  // Room for the whole string at once, then a plain copy.
  if (!Text.Failed && Text.Length + Length > Text.Capacity) {
    VOID *Buffer = Text.Bytes;
    if (!GrowPoolBuffer(Buffer, Text.Capacity, Text.Length, Text.Length + Length, kFirstTextBytes)) {
      Text.Failed = true;
    } else {
      Text.Bytes = static_cast<CHAR8 *>(Buffer);
    }
  }
  if (Text.Failed) {
    return EFI_SUCCESS;
  }
  for (UINTN I = 0; I < Length; ++I) {
    // Print ends every line with CR LF and writes no other CR; every
    // character it writes is below 0x100.
    if (String[I] != u'\r') {
      Text.Bytes[Text.Length++] = static_cast<CHAR8>(String[I]);
    }
  }
  return EFI_SUCCESS;
}

// While a report is rendered, every pool (Print's, and the text's own)
// comes through here: a line that Print drops for want of a pool must mark
// the text incomplete, or it would read as another report.
struct RenderPool {
  EFI_ALLOCATE_POOL Allocate;
  CapturedText *Text;
};
RenderPool gRenderPool = {};

EFI_STATUS EFIAPI AllocateForRender(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  const EFI_STATUS Status = gRenderPool.Allocate(PoolType, Size, Buffer);
  if (Status != EFI_SUCCESS) {
    gRenderPool.Text->Failed = true;
  }
  return Status;
}

// The walk's lines for these answers, replayed in order onto a console of
// our own. False when the text could not be kept whole.
BOOLEAN Render(UINT32 Options, const CpuidAnswerSet &Answers, CapturedText &Text) {
  Text.Length = 0;
  Text.Failed = false;
  CaptureConsole Console = {};
  Console.Protocol.OutputString = CaptureString;
  Console.Text = &Text;
  EFI_SYSTEM_TABLE *const Firmware = gST;
  EFI_BOOT_SERVICES *const FirmwareServices = gBS;
  EFI_BOOT_SERVICES Services = *gBS;
  Services.AllocatePool = AllocateForRender;
  gRenderPool = {FirmwareServices->AllocatePool, &Text};
  EFI_SYSTEM_TABLE Table = *gST;
  Table.ConOut = &Console.Protocol;
  Table.BootServices = &Services;
  // The lines go to this console alone, never to the one the report is
  // printed on (which may keep a copy of its text, ReportCopy.h).
  gST = &Table;
  gBS = &Services;
  ReplayCpuidAnswers(&Answers);
  RunContext Walk = NewRunContext(Options);
  RunLeafWalk(Walk);
  ReplayCpuidAnswers(nullptr);
  gST = Firmware;
  gBS = FirmwareServices;
  return !Text.Failed;
}

__attribute__((noinline)) BOOLEAN SameBytes(const CHAR8 *A, UINTN ALength, const CHAR8 *B, UINTN BLength) {
  if (ALength != BLength) {
    return false;
  }
  for (UINTN I = 0; I < ALength; ++I) {
    if (A[I] != B[I]) {
      return false;
    }
  }
  return true;
}

// The records hold six 32-bit words each, no padding: equal bytes are equal
// answers.
static_assert(sizeof(CpuidAnswerRecord) == 24, "answer records without padding");
BOOLEAN SameAnswers(const CpuidAnswerSet &A, const CpuidAnswerSet &B) {
  return SameBytes(reinterpret_cast<const CHAR8 *>(A.Records),
                   A.Count * sizeof(CpuidAnswerRecord),
                   reinterpret_cast<const CHAR8 *>(B.Records),
                   B.Count * sizeof(CpuidAnswerRecord));
}

// ------------------------------------------------------- lines and blocks

BOOLEAN SameSpan(const LineText &A, const LineText &B) { return SameBytes(A.Start, A.Length, B.Start, B.Length); }

// The line that starts at Offset; Offset moves past it.
__attribute__((noinline)) BOOLEAN NextLine(const CapturedText &Text, UINTN &Offset, LineText &Line) {
  if (Offset >= Text.Length) {
    return false;
  }
  UINTN End = Offset;
  while (End < Text.Length && Text.Bytes[End] != '\n') {
    ++End;
  }
  Line = {Text.Bytes + Offset, End - Offset};
  Offset = End < Text.Length ? End + 1 : End;
  return true;
}

// A block is a line that starts in the first column (a header line, or a
// line such as the brand string's that stands alone) with the indented
// lines after it, from Begin up to End in the text.
struct Block {
  UINTN Begin;
  UINTN End;
  LineText First;
};

BOOLEAN NextBlock(const CapturedText &Text, UINTN &Offset, Block &Found) {
  Found.Begin = Offset;
  if (!NextLine(Text, Offset, Found.First)) {
    return false;
  }
  UINTN Next = Offset;
  LineText Line;
  while (NextLine(Text, Next, Line) && Line.Length > 0 && Line.Start[0] == ' ') {
    Offset = Next;
  }
  Found.End = Offset;
  return true;
}

// What pairs a block with its counterpart in another report: the header
// line itself, or for a line such as "Brand String = ..." the words before
// its " = ".
LineText BlockKey(const LineText &First) {
  if (!StartsWith(First, kHeaderNamePrefix)) {
    constexpr UINTN kSeparatorLength = sizeof(kValueSeparator) - 1;
    for (UINTN I = 0; I + kSeparatorLength <= First.Length; ++I) {
      if (StartsWith({First.Start + I, First.Length - I}, kValueSeparator)) {
        return {First.Start, I};
      }
    }
  }
  return First;
}

BOOLEAN FindBlock(const CapturedText &Text, const LineText &Key, UINTN From, Block &Found) {
  while (NextBlock(Text, From, Found)) {
    if (SameSpan(BlockKey(Found.First), Key)) {
      return true;
    }
  }
  return false;
}

// Whether block B holds the line. The search starts at From, where the
// line after the last one found begins, and wraps round: two reports of a
// block list their lines in one order, so a block is matched line by line
// in one walk, not one walk per line. From moves past the line found.
BOOLEAN BlockHasLine(const CapturedText &Text, const Block &B, const LineText &Wanted, UINTN &From) {
  const UINTN Starts[2] = {From, B.Begin};
  const UINTN Ends[2] = {B.End, From};
  for (UINTN Pass = 0; Pass < 2; ++Pass) {
    UINTN Offset = Starts[Pass];
    LineText Line;
    while (Offset < Ends[Pass] && NextLine(Text, Offset, Line)) {
      if (SameSpan(Line, Wanted)) {
        From = Offset < B.End ? Offset : B.Begin;
        return true;
      }
    }
  }
  return false;
}

// One report line inside the section, after its marker.
void PrintMarked(const CHAR8 *Marker, const LineText &Line) {
  // The marker and "  " before it, and CR LF after: the line is cut where
  // it would pass Print's cap (no report line comes near it).
  constexpr UINTN kRoom = kPrintMaxChars - 6;
  CHAR8 Buffer[kRoom + 1];
  const UINTN Length = Line.Length < kRoom ? Line.Length : kRoom;
  for (UINTN I = 0; I < Length; ++I) {
    Buffer[I] = Line.Start[I];
  }
  Buffer[Length] = 0;
  Print(u"  %a %a\n", Marker, Buffer);
}

void PrintBlock(const CHAR8 *Marker, const CapturedText &Text, const Block &B) {
  UINTN Offset = B.Begin;
  LineText Line;
  while (Offset < B.End && NextLine(Text, Offset, Line)) {
    PrintMarked(Marker, Line);
  }
}

// Kind 1's blocks from Offset up to Before that kind K's report lacks.
void PrintBlocksOnlyIn(const CapturedText &First, UINTN Offset, UINTN Before, const CapturedText &Other) {
  Block B;
  while (Offset < Before && NextBlock(First, Offset, B)) {
    Block Counterpart;
    if (!FindBlock(Other, BlockKey(B.First), 0, Counterpart)) {
      PrintBlock("<", First, B);
    }
  }
}

// Kind K's report (Other) against kind 1's (First), in report order: a
// block both hold and that differs shows its header, its register line and
// its lines that kind 1's block does not hold; a block that only one of
// them holds is shown whole.
void PrintDifferences(const CapturedText &First, const CapturedText &Other) {
  UINTN FirstOffset = 0;
  UINTN Offset = 0;
  Block B;
  while (NextBlock(Other, Offset, B)) {
    Block A;
    if (!FindBlock(First, BlockKey(B.First), FirstOffset, A)) {
      PrintBlock(">", Other, B);
      continue;
    }
    PrintBlocksOnlyIn(First, FirstOffset, A.Begin, Other);
    FirstOffset = A.End;
    if (SameBytes(First.Bytes + A.Begin, A.End - A.Begin, Other.Bytes + B.Begin, B.End - B.Begin)) {
      continue;
    }
    UINTN LineOffset = B.Begin;
    UINTN InFirst = A.Begin;
    LineText Line;
    BOOLEAN IsFirst = true;
    while (LineOffset < B.End && NextLine(Other, LineOffset, Line)) {
      if (IsFirst || ParseRegisterLine(Line).Exact || !BlockHasLine(First, A, Line, InFirst)) {
        PrintMarked(">", Line);
      }
      IsFirst = false;
    }
  }
  PrintBlocksOnlyIn(First, FirstOffset, First.Length, Other);
}

// ------------------------------------------------------ processor lists

// Which number of a processor a list shows.
enum class ListedNumber : UINT8 { Processor, ApicId };

BOOLEAN NumberOf(const LogicalProcessor &P, ListedNumber Which, UINT32 &Value) {
  Value = Which == ListedNumber::Processor ? P.Number : P.ApicId;
  return Which == ListedNumber::Processor || P.ApicIdKnown;
}

// A group (a kind, the processors that did not answer, the disabled ones)
// is a list through Next in processor order, from its head; kNoProcessor
// ends it. Each list is walked alone, so that printing every kind costs
// the processors once, not once per kind.
constexpr UINTN kNoProcessor = ~UINTN(0);

// A group's processors by their processor numbers or APIC IDs, for the
// section's list writer (SectionLines.h).
struct GroupList {
  const LogicalProcessor *Processors;
  const UINTN *Next;
  ListedNumber Which;
};

UINTN GroupNext(const VOID *Context, UINTN Index) { return static_cast<const GroupList *>(Context)->Next[Index]; }

BOOLEAN GroupNumber(const VOID *Context, UINTN Index, UINT32 &Number) {
  const GroupList &Group = *static_cast<const GroupList *>(Context);
  return NumberOf(Group.Processors[Index], Group.Which, Number);
}

static_assert(kNoProcessor == kEndOfNumberList, "a group's list ends where the list writer's does");

void PrintNumberList(SectionLine &Line, const LogicalProcessor *Processors, const UINTN *Next, UINTN Head,
                     ListedNumber Which) {
  const GroupList Group = {Processors, Next, Which};
  PutNumberList(Line, {Which == ListedNumber::ApicId, &Group, Head, GroupNext, GroupNumber});
}

// "<Title>: C logical processors: <numbers>" and "  APIC IDs: <ids>".
void PrintGroup(const CHAR8 *Title, const LogicalProcessor *Processors, const UINTN *Next, UINTN Head) {
  UINTN Members = 0;
  BOOLEAN AnyKnown = false;
  for (UINTN I = Head; I != kNoProcessor; I = Next[I]) {
    ++Members;
    AnyKnown |= Processors[I].ApicIdKnown;
  }
  if (Members == 0) {
    return;
  }
  SectionLine Line = {};
  CHAR8 Number[11];
  Line.Put(Title);
  Line.Put(": ");
  FormatNumber(static_cast<UINT32>(Members), false, Number);
  Line.Put(Number);
  Line.Put(Members == 1 ? " logical processor: " : " logical processors: ");
  PrintNumberList(Line, Processors, Next, Head, ListedNumber::Processor);
  Line.Put("  APIC IDs: ");
  if (!AnyKnown) {
    Line.Put("not reported");
    Line.Flush();
    return;
  }
  PrintNumberList(Line, Processors, Next, Head, ListedNumber::ApicId);
}

}  // namespace

void CollectCpuidAnswersWhile(CpuidAnswerSet *Set, void (*Collect)(VOID *Context), VOID *Context) {
  // Without a system table Print returns before it asks for a pool, so the
  // walk calls no boot service: an application processor may run it.
  EFI_SYSTEM_TABLE *const SystemTable = gST;
  EFI_BOOT_SERVICES *const BootServices = gBS;
  gST = nullptr;
  gBS = nullptr;
  RecordCpuidAnswers(Set);
  Collect(Context);
  RecordCpuidAnswers(nullptr);
  gST = SystemTable;
  gBS = BootServices;
}

void CollectCpuidAnswers(UINT32 Options, CpuidAnswerSet *Set) {
  CollectCpuidAnswersWhile(
      Set,
      [](VOID *Context) {
        RunContext Walk = NewRunContext(*static_cast<const UINT32 *>(Context));
        RunLeafWalk(Walk);
      },
      &Options);
}

BOOLEAN ApicIdFromAnswers(const CpuidAnswerSet &Set, UINT32 *ApicId) {
  BOOLEAN Known = false;
  for (UINTN I = 0; I < Set.Count; ++I) {
    const CpuidAnswerRecord &R = Set.Records[I];
    // Leaf 0x0B sub-leaf 0 is a topology level when it counts processors.
    if (R.Leaf == CPUID_EXTENDED_TOPOLOGY && R.SubLeaf == 0 && (R.Ebx & 0xFFFF) != 0) {
      *ApicId = R.Edx;
      return true;
    }
    if (R.Leaf == CPUID_VERSION_INFO && !Known) {
      *ApicId = R.Ebx >> 24;
      Known = true;
    }
  }
  return Known;
}

BOOLEAN IsIdentityQuery(UINT32 Leaf, UINT32 SubLeaf) {
  for (UINTN F = 0; F < kIdentityFieldCount; ++F) {
    const IdentityField &Identity = kIdentityFields[F];
    if (Identity.Leaf == Leaf && (Identity.SubLeaf == kEverySubLeaf || Identity.SubLeaf == SubLeaf)) {
      return true;
    }
  }
  return false;
}

void MaskIdentityFields(CpuidAnswerSet *Set) {
  for (UINTN I = 0; I < Set->Count; ++I) {
    CpuidAnswerRecord &R = Set->Records[I];
    for (UINTN F = 0; F < kIdentityFieldCount; ++F) {
      const IdentityField &Identity = kIdentityFields[F];
      if (Identity.Leaf == R.Leaf && (Identity.SubLeaf == kEverySubLeaf || Identity.SubLeaf == R.SubLeaf)) {
        RegisterOf(R, Identity.Register) &= ~Identity.Mask;
      }
    }
  }
}

EFI_STATUS PrintComparisonOutOfMemory() {
  Print(u"Logical processors: not compared, the memory for the comparison could not be had\n");
  return EFI_OUT_OF_RESOURCES;
}

namespace {

UINTN gRenderedReports = 0;

// 64-bit FNV-1a: Seed, then each 32-bit word (or byte) mixed in.
constexpr UINT64 kHashSeed = 0xCBF29CE484222325ull;
constexpr UINT64 kHashPrime = 0x100000001B3ull;

UINT64 HashAnswers(const CpuidAnswerSet &Set) {
  UINT64 Hash = kHashSeed;
  for (UINTN I = 0; I < Set.Count; ++I) {
    const CpuidAnswerRecord &R = Set.Records[I];
    const UINT32 Words[] = {R.Leaf, R.SubLeaf, R.Eax, R.Ebx, R.Ecx, R.Edx};
    for (UINT32 Word : Words) {
      Hash = (Hash ^ Word) * kHashPrime;
    }
  }
  return Hash;
}

UINT64 HashText(const CapturedText &Text) {
  UINT64 Hash = kHashSeed;
  for (UINTN I = 0; I < Text.Length; ++I) {
    Hash = (Hash ^ static_cast<UINT8>(Text.Bytes[I])) * kHashPrime;
  }
  return Hash;
}

// An open-addressed table from a hash to the processors that hold it: a
// slot is a hash and the first processor seen with it, and a probe walks on
// from the hash's home slot to the first empty one. Twice as many slots as
// processors keeps the walks short.
struct HashSlot {
  UINT64 Hash;
  UINTN Processor;  // kNoProcessor: empty
};

struct HashTable {
  HashSlot *Slots;
  UINTN Mask;  // slot count - 1, a power of two

  UINTN Home(UINT64 Hash) const { return static_cast<UINTN>(Hash ^ (Hash >> 32)) & Mask; }
  // The slot after From (or Hash's home slot, for kNoProcessor) that holds
  // Hash or is empty.
  UINTN Probe(UINT64 Hash, UINTN From) const {
    UINTN I = From == kNoProcessor ? Home(Hash) : ((From + 1) & Mask);
    while (Slots[I].Processor != kNoProcessor && Slots[I].Hash != Hash) {
      I = (I + 1) & Mask;
    }
    return I;
  }
};

// Each processor's answers, from its own set or through the source into
// one of two sets of room (the comparison holds at most two at once).
struct AnswerAccess {
  LogicalProcessor *Processors;
  const ProcessorAnswerSource *Source;
  CpuidAnswerSet Room[2];
  UINT32 Options;  // the run's, which its reports are rendered with

  const CpuidAnswerSet *Of(UINTN Index, UINTN Slot) {
    if (Source == nullptr) {
      return &Processors[Index].Answers;
    }
    Room[Slot].Count = 0;
    Room[Slot].Overflowed = false;
    return Source->Load(Source->Context, Index, &Room[Slot]) ? &Room[Slot] : nullptr;
  }
  BOOLEAN Numbered() const { return Source != nullptr && Source->SetNumber != nullptr; }
  UINT32 Number(UINTN Index) const { return Source->SetNumber(Source->Context, Index); }
};

BOOLEAN PrepareAccess(AnswerAccess &Access) {
  if (Access.Source == nullptr) {
    return true;
  }
  for (CpuidAnswerSet &Set : Access.Room) {
    VOID *Pool = AllocatePoolMemory(kMaxCpuidAnswers * sizeof(CpuidAnswerRecord));
    if (Pool == nullptr) {
      return false;
    }
    Set = {static_cast<CpuidAnswerRecord *>(Pool), kMaxCpuidAnswers, 0, false};
  }
  return true;
}

void ReleaseAccess(AnswerAccess &Access) {
  for (CpuidAnswerSet &Set : Access.Room) {
    if (Set.Records != nullptr) {
      gBS->FreePool(Set.Records);
    }
    Set = {};
  }
}

BOOLEAN CountedRender(UINT32 Options, const CpuidAnswerSet *Answers, CapturedText &Text) {
  ++gRenderedReports;
  return Answers != nullptr && Render(Options, *Answers, Text);
}

// With -m the microcode revision is part of the kind (without it every
// processor's reads NotRead, 0).
BOOLEAN SameRevision(const LogicalProcessor &A, const LogicalProcessor &B) {
  return A.RevisionState == B.RevisionState && A.Revision == B.Revision;
}

// What the classification keeps between processors: by answers, the first
// processor with each hash of answers; by report, the first processor of
// each kind with the hash of its report; the kinds so far. The first kind's
// report is rendered only once a second set of answers comes to be told
// from it: the processors of a machine of one kind cost no report at all.
struct Classification {
  AnswerAccess &Access;
  HashTable ByAnswers;
  HashTable ByReport;
  UINTN Kinds;
  UINTN Unrendered;    // the first kind's processor while its report is not rendered
  CapturedText *Kept;  // where the running processor's report goes, or null
  UINTN Running;
  CapturedText Mine;
  CapturedText Theirs;
};

// Puts the first kind's report in the table by report. False when memory
// failed.
BOOLEAN RenderFirstKind(Classification &C) {
  const UINTN First = C.Unrendered;
  C.Unrendered = kNoProcessor;
  CapturedText &Text = First == C.Running && C.Kept != nullptr ? *C.Kept : C.Theirs;
  if (!CountedRender(C.Access.Options, C.Access.Of(First, 1), Text)) {
    return false;
  }
  const UINT64 Hash = HashText(Text);
  C.ByReport.Slots[C.ByReport.Probe(Hash, kNoProcessor)] = {Hash, First};
  return true;
}

// The kind of processor I (its Kind set). False when memory failed.
BOOLEAN ClassifyOne(Classification &C, UINTN I) {
  AnswerAccess &Access = C.Access;
  LogicalProcessor *const Processors = Access.Processors;
  LogicalProcessor &P = Processors[I];
  const BOOLEAN Numbered = Access.Numbered();
  const CpuidAnswerSet *Answers = Numbered ? nullptr : Access.Of(I, 0);
  if (!Numbered && Answers == nullptr) {
    return false;
  }
  // Equal answers give equal reports.
  const UINT64 AnswersHash = Numbered ? (kHashSeed ^ Access.Number(I)) * kHashPrime : HashAnswers(*Answers);
  UINTN Slot = C.ByAnswers.Probe(AnswersHash, kNoProcessor);
  for (; C.ByAnswers.Slots[Slot].Processor != kNoProcessor; Slot = C.ByAnswers.Probe(AnswersHash, Slot)) {
    const UINTN Known = C.ByAnswers.Slots[Slot].Processor;
    if (!SameRevision(P, Processors[Known])) {
      continue;
    }
    if (Numbered) {
      if (Access.Number(Known) == Access.Number(I)) {
        P.Kind = Processors[Known].Kind;
        return true;
      }
      continue;
    }
    const CpuidAnswerSet *KnownAnswers = Access.Of(Known, 1);
    if (KnownAnswers == nullptr) {
      return false;
    }
    if (SameAnswers(*Answers, *KnownAnswers)) {
      P.Kind = Processors[Known].Kind;
      return true;
    }
  }
  C.ByAnswers.Slots[Slot] = {AnswersHash, I};
  if (C.Kinds == 0) {
    C.Unrendered = I;
    P.Kind = static_cast<UINT32>(++C.Kinds);
    return true;
  }
  if (C.Unrendered != kNoProcessor && !RenderFirstKind(C)) {
    return false;
  }
  if (Answers == nullptr && (Answers = Access.Of(I, 0)) == nullptr) {
    return false;
  }
  // Other answers may still give the same report (a register that no
  // report shows), so those are told apart by their text.
  if (!CountedRender(Access.Options, Answers, C.Mine)) {
    return false;
  }
  const UINT64 ReportHash = HashText(C.Mine);
  Slot = C.ByReport.Probe(ReportHash, kNoProcessor);
  for (; C.ByReport.Slots[Slot].Processor != kNoProcessor; Slot = C.ByReport.Probe(ReportHash, Slot)) {
    const UINTN Known = C.ByReport.Slots[Slot].Processor;
    if (!CountedRender(Access.Options, Access.Of(Known, 1), C.Theirs)) {
      return false;
    }
    if (SameRevision(P, Processors[Known]) && SameBytes(C.Mine.Bytes, C.Mine.Length, C.Theirs.Bytes, C.Theirs.Length)) {
      P.Kind = Processors[Known].Kind;
      return true;
    }
  }
  C.ByReport.Slots[Slot] = {ReportHash, I};
  P.Kind = static_cast<UINT32>(++C.Kinds);
  return true;
}

// Kept, where it is not null, receives the running processor's report
// when the classification rendered it (there were other kinds to tell
// from its kind).
UINTN Classify(AnswerAccess &Access, UINTN Count, UINTN Running, CapturedText *Kept) {
  UINTN SlotCount = 16;
  while (SlotCount < 2 * Count) {
    SlotCount *= 2;
  }
  VOID *Pool = AllocatePoolMemory(2 * SlotCount * sizeof(HashSlot));
  if (Pool == nullptr) {
    return 0;
  }
  HashSlot *const Slots = static_cast<HashSlot *>(Pool);
  for (UINTN I = 0; I < 2 * SlotCount; ++I) {
    Slots[I] = {0, kNoProcessor};
  }
  Classification C = {
      Access, {Slots, SlotCount - 1}, {Slots + SlotCount, SlotCount - 1}, 0, kNoProcessor, Kept, Running, {}, {}};
  BOOLEAN Failed = false;
  // The running processor first, so that its kind is kind 1; then the
  // others in processor order.
  for (UINTN Step = 0; Step < Count && !Failed; ++Step) {
    const UINTN I = Step == 0 ? Running : (Step <= Running ? Step - 1 : Step);
    LogicalProcessor &P = Access.Processors[I];
    P.Kind = 0;
    if (P.State == ProcessorState::Answered) {
      Failed = !ClassifyOne(C, I);
    }
  }
  Release(C.Mine);
  Release(C.Theirs);
  gBS->FreePool(Pool);
  return Failed ? 0 : C.Kinds;
}

// The groups' lists: Heads[K - 1] for kind K, then the processors that did
// not answer and the disabled ones; Next links each group in processor
// order. Pool memory that the caller frees (Next; Heads lies after it).
BOOLEAN BuildGroups(const LogicalProcessor *Processors, UINTN Count, UINTN Kinds, UINTN *&Next, UINTN *&Heads) {
  VOID *Pool = AllocatePoolMemory((Count + Kinds + 2) * sizeof(UINTN));
  if (Pool == nullptr) {
    return false;
  }
  Next = static_cast<UINTN *>(Pool);
  Heads = Next + Count;
  for (UINTN K = 0; K < Kinds + 2; ++K) {
    Heads[K] = kNoProcessor;
  }
  for (UINTN I = Count; I-- > 0;) {
    const LogicalProcessor &P = Processors[I];
    const UINTN Group = P.State == ProcessorState::Answered   ? P.Kind - 1
                        : P.State == ProcessorState::NoAnswer ? Kinds
                                                              : Kinds + 1;
    Next[I] = Heads[Group];
    Heads[Group] = I;
  }
  return true;
}

}  // namespace

UINTN RenderedReports() { return gRenderedReports; }

UINTN ClassifyProcessors(UINT32 Options, LogicalProcessor *Processors, UINTN Count, UINTN Running,
                         const ProcessorAnswerSource *Source) {
  AnswerAccess Access = {Processors, Source, {}, Options};
  const UINTN Kinds = PrepareAccess(Access) ? Classify(Access, Count, Running, nullptr) : 0;
  ReleaseAccess(Access);
  return Kinds;
}

EFI_STATUS PrintLogicalProcessors(UINT32 Options, LogicalProcessor *Processors, UINTN Count, UINTN Running,
                                  const CHAR8 *Note, const ProcessorAnswerSource *Source) {
  AnswerAccess Access = {Processors, Source, {}, Options};
  UINTN *Next = nullptr;
  UINTN *Heads = nullptr;
  // Kind 1's text (as the classification rendered it) and each other
  // kind's, for the lines that differ.
  CapturedText First = {};
  CapturedText Other = {};
  const UINTN Kinds = PrepareAccess(Access) ? Classify(Access, Count, Running, &First) : 0;
  // One kind has no other to be told from.
  if (Kinds == 0 || !BuildGroups(Processors, Count, Kinds, Next, Heads) ||
      (Kinds > 1 && First.Bytes == nullptr && !CountedRender(Access.Options, Access.Of(Running, 0), First))) {
    Release(First);
    ReleaseAccess(Access);
    if (Next != nullptr) {
      gBS->FreePool(Next);
    }
    return PrintComparisonOutOfMemory();
  }
  {
    SectionLine Line = {};
    CHAR8 Number[11];
    Line.Put(kProcessorsTitleLead);
    FormatNumber(static_cast<UINT32>(Count), false, Number);
    Line.Put(Number);
    Line.Put(" (");
    FormatNumber(static_cast<UINT32>(Kinds), false, Number);
    Line.Put(Number);
    Line.Put(Kinds == 1 ? " kind)" : " kinds)");
    Line.Flush();
  }
  if (Note != nullptr) {
    Print(u"  %a\n", Note);
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINT32 Kind = 1; Kind <= Kinds; ++Kind) {
    // "Kind N", and N alone after its lead.
    CHAR8 Title[16] = {};
    constexpr UINTN kNumberAt = sizeof(kKindTitleLead) - 1;
    static_assert(kNumberAt + 11 <= sizeof(Title), "a kind's number past its title");
    for (UINTN I = 0; I < kNumberAt; ++I) {
      Title[I] = kKindTitleLead[I];
    }
    FormatNumber(Kind, false, Title + kNumberAt);
    PrintGroup(Title, Processors, Next, Heads[Kind - 1]);
    if ((Options & kOptionMachineState) != 0) {
      const LogicalProcessor &Head = Processors[Heads[Kind - 1]];
      PrintMicrocodeRevisionLine(Head.RevisionState, Head.Revision);
    }
    if (Kind == 1) {
      continue;
    }
    if (!CountedRender(Access.Options, Access.Of(Heads[Kind - 1], 0), Other)) {
      Status = PrintComparisonOutOfMemory();
      break;
    }
    // Kinds of one report differ only in what the lines above show (the
    // microcode revision, with -m).
    if (SameBytes(First.Bytes, First.Length, Other.Bytes, Other.Length)) {
      continue;
    }
    Print(u"  Differs from kind 1 (> kind %a, < only kind 1):\n", Title + kNumberAt);
    PrintDifferences(First, Other);
  }
  if (Status == EFI_SUCCESS) {
    PrintGroup(kNoAnswerTitle, Processors, Next, Heads[Kinds]);
    PrintGroup(kDisabledTitle, Processors, Next, Heads[Kinds + 1]);
  }
  Release(First);
  Release(Other);
  ReleaseAccess(Access);
  gBS->FreePool(Next);
  return Status;
}
