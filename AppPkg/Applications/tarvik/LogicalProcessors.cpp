// The logical processors section: kinds found by rendering each processor's
// masked answers again, and the lines that set each kind apart from kind 1.
#include "LogicalProcessors.h"

#include "FirmwareContext.h"
#include "LeafCatalogue.h"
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

void Append(CapturedText &Text, CHAR8 Byte) {
  if (Text.Failed) {
    return;
  }
  if (Text.Length == Text.Capacity) {
    VOID *Buffer = Text.Bytes;
    if (!GrowPoolBuffer(Buffer, Text.Capacity, Text.Length, Text.Length + 1, kFirstTextBytes)) {
      Text.Failed = true;
      return;
    }
    Text.Bytes = static_cast<CHAR8 *>(Buffer);
  }
  Text.Bytes[Text.Length++] = Byte;
}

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
  for (; *String != 0; ++String) {
    // Print ends every line with CR LF and writes no other CR; every
    // character it writes is below 0x100.
    if (*String != u'\r') {
      Append(Text, static_cast<CHAR8>(*String));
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
BOOLEAN Render(const CpuidAnswerSet &Answers, CapturedText &Text) {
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
  // An edition that keeps a copy of the console's text (the boot stick's
  // saved report) must not get these lines: they never reach the console.
  const PrintCopy Copy = gPrintCopy;
  gPrintCopy = nullptr;
  gST = &Table;
  gBS = &Services;
  ReplayCpuidAnswers(&Answers);
  RunLeafWalk();
  ReplayCpuidAnswers(nullptr);
  gST = Firmware;
  gBS = FirmwareServices;
  gPrintCopy = Copy;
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

struct TextSpan {
  const CHAR8 *Start;
  UINTN Length;
};

BOOLEAN SameSpan(const TextSpan &A, const TextSpan &B) { return SameBytes(A.Start, A.Length, B.Start, B.Length); }

BOOLEAN StartsWith(const TextSpan &Line, const CHAR8 *Prefix) {
  UINTN I = 0;
  for (; Prefix[I] != 0; ++I) {
    if (I >= Line.Length || Line.Start[I] != Prefix[I]) {
      return false;
    }
  }
  return true;
}

// The line that starts at Offset; Offset moves past it.
__attribute__((noinline)) BOOLEAN NextLine(const CapturedText &Text, UINTN &Offset, TextSpan &Line) {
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
  TextSpan First;
};

BOOLEAN NextBlock(const CapturedText &Text, UINTN &Offset, Block &Found) {
  Found.Begin = Offset;
  if (!NextLine(Text, Offset, Found.First)) {
    return false;
  }
  UINTN Next = Offset;
  TextSpan Line;
  while (NextLine(Text, Next, Line) && Line.Length > 0 && Line.Start[0] == ' ') {
    Offset = Next;
  }
  Found.End = Offset;
  return true;
}

// What pairs a block with its counterpart in another report: the header
// line itself, or for a line such as "Brand String = ..." the words before
// its " = ".
TextSpan BlockKey(const TextSpan &First) {
  if (!StartsWith(First, "CPUID_")) {
    for (UINTN I = 0; I + 3 <= First.Length; ++I) {
      if (First.Start[I] == ' ' && First.Start[I + 1] == '=' && First.Start[I + 2] == ' ') {
        return {First.Start, I};
      }
    }
  }
  return First;
}

BOOLEAN FindBlock(const CapturedText &Text, const TextSpan &Key, UINTN From, Block &Found) {
  while (NextBlock(Text, From, Found)) {
    if (SameSpan(BlockKey(Found.First), Key)) {
      return true;
    }
  }
  return false;
}

BOOLEAN BlockHasLine(const CapturedText &Text, const Block &B, const TextSpan &Wanted) {
  UINTN Offset = B.Begin;
  TextSpan Line;
  while (Offset < B.End && NextLine(Text, Offset, Line)) {
    if (SameSpan(Line, Wanted)) {
      return true;
    }
  }
  return false;
}

// One report line inside the section, after its marker.
void PrintMarked(const CHAR8 *Marker, const TextSpan &Line) {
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
  TextSpan Line;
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
    TextSpan Line;
    BOOLEAN IsFirst = true;
    while (LineOffset < B.End && NextLine(Other, LineOffset, Line)) {
      if (IsFirst || StartsWith(Line, "  EAX:") || !BlockHasLine(First, A, Line)) {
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

BOOLEAN InGroup(const LogicalProcessor &P, ProcessorState State, UINT32 Kind) {
  return P.State == State && (State != ProcessorState::Answered || P.Kind == Kind);
}

// The processors of one group (a kind, or those in one state), by their
// processor numbers or APIC IDs.
struct GroupList {
  const LogicalProcessor *Processors;
  ProcessorState State;
  UINT32 Kind;
  ListedNumber Which;
};

BOOLEAN GroupHolds(const VOID *Context, UINTN Index, UINT32 &Number, BOOLEAN &Known) {
  const GroupList &Group = *static_cast<const GroupList *>(Context);
  if (!InGroup(Group.Processors[Index], Group.State, Group.Kind)) {
    return false;
  }
  Known = NumberOf(Group.Processors[Index], Group.Which, Number);
  return true;
}

void PrintNumberList(SectionLine &Line, const LogicalProcessor *Processors, UINTN Count, ProcessorState State,
                     UINT32 Kind, ListedNumber Which) {
  const GroupList Group = {Processors, State, Kind, Which};
  PutNumberList(Line, {Count, Which == ListedNumber::ApicId, &Group, GroupHolds});
}

// "<Title>: C logical processors: <numbers>" and "  APIC IDs: <ids>".
void PrintGroup(const CHAR8 *Title, const LogicalProcessor *Processors, UINTN Count, ProcessorState State,
                UINT32 Kind) {
  UINTN Members = 0;
  for (UINTN I = 0; I < Count; ++I) {
    Members += InGroup(Processors[I], State, Kind) ? 1 : 0;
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
  PrintNumberList(Line, Processors, Count, State, Kind, ListedNumber::Processor);
  Line.Put("  APIC IDs: ");
  BOOLEAN AnyKnown = false;
  for (UINTN I = 0; I < Count; ++I) {
    AnyKnown |= InGroup(Processors[I], State, Kind) && Processors[I].ApicIdKnown;
  }
  if (!AnyKnown) {
    Line.Put("not reported");
    Line.Flush();
    return;
  }
  PrintNumberList(Line, Processors, Count, State, Kind, ListedNumber::ApicId);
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

void CollectCpuidAnswers(CpuidAnswerSet *Set) {
  CollectCpuidAnswersWhile(
      Set, [](VOID *) { RunLeafWalk(); }, nullptr);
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

void MaskIdentityFields(CpuidAnswerSet *Set) {
  for (UINTN I = 0; I < Set->Count; ++I) {
    CpuidAnswerRecord &R = Set->Records[I];
    switch (R.Leaf) {
      case CPUID_VERSION_INFO:
        R.Ebx &= 0x00FFFFFF;
        break;
      case CPUID_SERIAL_NUMBER:
        R.Ecx = 0;
        R.Edx = 0;
        break;
      case CPUID_THERMAL_POWER_MANAGEMENT:
        R.Edx &= 0x0000FFFF;
        break;
      case CPUID_EXTENDED_TOPOLOGY:
        R.Edx = 0;
        break;
      // The further leaves (-l): the x2APIC ID of leaves 0x1F and
      // 0x80000026; the extended APIC ID, core and node of 0x8000001E.
      case 0x1F:
      case 0x80000026:
        R.Edx = 0;
        break;
      case 0x8000001E:
        R.Eax = 0;
        R.Ebx &= 0xFFFFFF00;
        R.Ecx &= 0xFFFFFF00;
        break;
      default:
        break;
    }
  }
}

EFI_STATUS PrintComparisonOutOfMemory() {
  Print(u"Logical processors: not compared, the memory for the comparison could not be had\n");
  return EFI_OUT_OF_RESOURCES;
}

UINTN ClassifyProcessors(LogicalProcessor *Processors, UINTN Count, UINTN Running) {
  // The first processor of each kind, in kind order.
  VOID *Pool = nullptr;
  if (gBS->AllocatePool(EfiBootServicesData, (Count + 1) * sizeof(UINTN), &Pool) != EFI_SUCCESS || Pool == nullptr) {
    return 0;
  }
  UINTN *FirstOfKind = static_cast<UINTN *>(Pool);
  CapturedText Mine = {};
  CapturedText Theirs = {};
  UINTN Kinds = 0;
  BOOLEAN Failed = false;
  // The running processor first, so that its kind is kind 1; then the
  // others in processor order.
  for (UINTN Step = 0; Step < Count && !Failed; ++Step) {
    const UINTN I = Step == 0 ? Running : (Step <= Running ? Step - 1 : Step);
    LogicalProcessor &P = Processors[I];
    P.Kind = 0;
    if (P.State != ProcessorState::Answered) {
      continue;
    }
    BOOLEAN Rendered = false;
    for (UINTN K = 0; K < Kinds && P.Kind == 0; ++K) {
      const CpuidAnswerSet &Known = Processors[FirstOfKind[K]].Answers;
      // Equal answers give equal reports; other answers may still give
      // the same report (a register that no report shows), so those are
      // told apart by their text.
      if (SameAnswers(P.Answers, Known)) {
        P.Kind = static_cast<UINT32>(K + 1);
        break;
      }
      if (!Rendered && !Render(P.Answers, Mine)) {
        Failed = true;
        break;
      }
      Rendered = true;
      if (!Render(Known, Theirs)) {
        Failed = true;
        break;
      }
      if (SameBytes(Mine.Bytes, Mine.Length, Theirs.Bytes, Theirs.Length)) {
        P.Kind = static_cast<UINT32>(K + 1);
      }
    }
    if (!Failed && P.Kind == 0) {
      FirstOfKind[Kinds++] = I;
      P.Kind = static_cast<UINT32>(Kinds);
    }
  }
  Release(Mine);
  Release(Theirs);
  gBS->FreePool(Pool);
  return Failed ? 0 : Kinds;
}

EFI_STATUS PrintLogicalProcessors(LogicalProcessor *Processors, UINTN Count, UINTN Running, const CHAR8 *Note) {
  const UINTN Kinds = ClassifyProcessors(Processors, Count, Running);
  if (Kinds == 0) {
    return PrintComparisonOutOfMemory();
  }
  // Kind 1's text and each other kind's, for the lines that differ.
  CapturedText First = {};
  CapturedText Other = {};
  if (!Render(Processors[Running].Answers, First)) {
    Release(First);
    return PrintComparisonOutOfMemory();
  }
  {
    SectionLine Line = {};
    CHAR8 Number[11];
    Line.Put("Logical processors: ");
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
    CHAR8 Title[16] = "Kind ";
    FormatNumber(Kind, false, Title + 5);
    PrintGroup(Title, Processors, Count, ProcessorState::Answered, Kind);
    if (Kind == 1) {
      continue;
    }
    UINTN Member = 0;
    while (!InGroup(Processors[Member], ProcessorState::Answered, Kind)) {
      ++Member;
    }
    if (!Render(Processors[Member].Answers, Other)) {
      Status = PrintComparisonOutOfMemory();
      break;
    }
    Print(u"  Differs from kind 1 (> kind %a, < only kind 1):\n", Title + 5);
    PrintDifferences(First, Other);
  }
  if (Status == EFI_SUCCESS) {
    PrintGroup("No answer", Processors, Count, ProcessorState::NoAnswer, 0);
    PrintGroup("Disabled", Processors, Count, ProcessorState::Disabled, 0);
  }
  Release(First);
  Release(Other);
  return Status;
}
