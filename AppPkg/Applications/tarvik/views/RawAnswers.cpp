#include "RawAnswers.h"

#include "FirmwareContext.h"
#include "LineForms.h"
#include "PoolBuffer.h"

namespace {

BOOLEAN Before(const CpuidAnswerRecord &A, const CpuidAnswerRecord &B) {
  return A.Leaf < B.Leaf || (A.Leaf == B.Leaf && A.SubLeaf < B.SubLeaf);
}

BOOLEAN SameQuery(const CpuidAnswerRecord &A, const CpuidAnswerRecord &B) {
  return A.Leaf == B.Leaf && A.SubLeaf == B.SubLeaf;
}

BOOLEAN SameAnswer(const CpuidAnswerRecord &A, const CpuidAnswerRecord &B) {
  return SameQuery(A, B) && A.Eax == B.Eax && A.Ebx == B.Ebx && A.Ecx == B.Ecx && A.Edx == B.Edx;
}

// The processor's answers as it gave them, its identity fields unmasked,
// into Room (kMaxCpuidAnswers records).
UINTN Unmasked(const LogicalProcessor &P, CpuidAnswerRecord *Room) {
  UINTN Identity = 0;
  for (UINTN I = 0; I < P.Answers.Count; ++I) {
    const CpuidAnswerRecord &R = P.Answers.Records[I];
    const BOOLEAN Kept = Identity < P.IdentityCount && IsIdentityQuery(R.Leaf, R.SubLeaf);
    Room[I] = Kept ? P.Identity[Identity++] : R;
  }
  return P.Answers.Count;
}

// Whether the kind's first processor gave this answer too. The walks of
// one kind ask alike, so the record at the same place is looked at first.
BOOLEAN HeadGave(const LogicalProcessor &Head, UINTN At, const CpuidAnswerRecord &R) {
  const CpuidAnswerSet &Set = Head.Answers;
  if (At < Set.Count && SameAnswer(Set.Records[At], R)) {
    return true;
  }
  for (UINTN I = 0; I < Set.Count; ++I) {
    if (SameAnswer(Set.Records[I], R)) {
      return true;
    }
  }
  return false;
}

// In (leaf, sub-leaf) order, the first of equal queries first.
void SortByQuery(CpuidAnswerRecord *Records, UINTN Count) {
  for (UINTN I = 1; I < Count; ++I) {
    const CpuidAnswerRecord R = Records[I];
    UINTN J = I;
    for (; J > 0 && Before(R, Records[J - 1]); --J) {
      Records[J] = Records[J - 1];
    }
    Records[J] = R;
  }
}

struct Writer {
  const LineSink &Sink;
  CHAR8 Line[kRawLineSize];

  void Put(const CHAR8 *Text) const { Sink.Put(Sink.Context, Text); }
  void Processor(UINT32 Number) {
    FormatRawProcessorLine(Number, Line);
    Put(Line);
  }
  void Number(RawLineKind Kind, UINT32 Value) {
    FormatRawNumberLine(Kind, Value, Line);
    Put(Line);
  }
  // Each query once, the first answer to it.
  void Answers(const CpuidAnswerRecord *Records, UINTN Count) {
    for (UINTN I = 0; I < Count; ++I) {
      const CpuidAnswerRecord &R = Records[I];
      if (I > 0 && SameQuery(Records[I - 1], R)) {
        continue;
      }
      FormatRawAnswerLine(R.Leaf, R.SubLeaf, {R.Eax, R.Ebx, R.Ecx, R.Edx}, Line);
      Put(Line);
    }
  }
  void Revision(MsrReading State, UINT32 Revision) {
    CHAR8 Text[kMicrocodeRevisionLineSize];
    FormatMicrocodeRevisionLine(State, Revision, Text);
    Put(Text);
  }
  void Machine(const MachineState &State) {
    Revision(State.RevisionState, State.Revision);
    if (!State.MsrsReachable) {
      CHAR8 Text[kMsrsUnreachableLineSize];
      FormatMsrsUnreachableLine(State.MsrsReason, Text);
      Put(Text);
      return;
    }
    for (UINTN I = 0; I < kMachineStateMsrCount; ++I) {
      const MsrValue &M = State.Msrs[I];
      if (M.State != MsrReading::NotRead) {
        CHAR8 Text[kMsrLineSize];
        FormatMsrLine(kMachineStateMsrs[I].Name, kMachineStateMsrs[I].Index, M.State, M.Value, Text);
        Put(Text);
      }
    }
  }
};

constexpr UINTN kNoHead = ~UINTN(0);

// Processor I's block. Head is its kind's first processor, or kNoHead for
// a processor that lists all its answers.
void WriteProcessor(Writer &W, const ProcessorListing &Listing, UINTN I, UINTN Head, const MachineState *Machine,
                    CpuidAnswerRecord *Room) {
  const LogicalProcessor &P = Listing.Processors[I];
  W.Processor(P.Number);
  UINTN Count = 0;
  UINT32 ApicId = 0;
  BOOLEAN ApicIdGiven = false;
  if (P.State == ProcessorState::Answered) {
    Count = Unmasked(P, Room);
    CpuidAnswerSet Own = {Room, Count, Count, false};
    ApicIdGiven = ApicIdFromAnswers(Own, &ApicId);
  } else {
    W.Put(P.State == ProcessorState::NoAnswer ? kRawNoAnswerLine : kRawDisabledLine);
  }
  if (P.ApicIdKnown && (!ApicIdGiven || ApicId != P.ApicId)) {
    W.Number(RawLineKind::ApicId, P.ApicId);
  }
  if (P.State != ProcessorState::Answered) {
    return;
  }
  if (Head != kNoHead) {
    const LogicalProcessor &First = Listing.Processors[Head];
    W.Number(RawLineKind::OtherAnswersAs, First.Number);
    UINTN Kept = 0;
    for (UINTN J = 0; J < Count; ++J) {
      if (IsIdentityQuery(Room[J].Leaf, Room[J].SubLeaf) || !HeadGave(First, J, Room[J])) {
        Room[Kept++] = Room[J];
      }
    }
    Count = Kept;
  }
  SortByQuery(Room, Count);
  W.Answers(Room, Count);
  if (Machine != nullptr && I == Listing.Running) {
    W.Machine(*Machine);
  } else if (Machine != nullptr && Head == kNoHead) {
    W.Revision(P.RevisionState, P.Revision);
  }
}

}  // namespace

BOOLEAN WriteRawAnswers(const ProcessorListing &Listing, const MachineState *Machine, const LineSink &Sink) {
  const UINTN Count = Listing.Count;
  // Each kind's first processor (kinds are 1 to Count), and room for one
  // processor's answers.
  const UINTN Bytes = (Count + 1) * sizeof(UINTN) + kMaxCpuidAnswers * sizeof(CpuidAnswerRecord);
  VOID *Pool = AllocatePoolMemory(Bytes);
  if (Pool == nullptr) {
    return false;
  }
  auto *Room = static_cast<CpuidAnswerRecord *>(Pool);
  auto *Heads = reinterpret_cast<UINTN *>(Room + kMaxCpuidAnswers);
  for (UINTN K = 0; K <= Count; ++K) {
    Heads[K] = kNoHead;
  }
  Writer W = {Sink, {}};
  W.Put(kRawAnswersTitle);
  if (Listing.Note != nullptr) {
    FormatRawNoteLine(Listing.Note, W.Line);
    W.Put(W.Line);
  }
  // The running processor first: it is the first of kind 1.
  for (UINTN Step = 0; Step < Count; ++Step) {
    const UINTN I = Step == 0 ? Listing.Running : (Step <= Listing.Running ? Step - 1 : Step);
    const LogicalProcessor &P = Listing.Processors[I];
    // A processor of no kind (the comparison could not be made) lists
    // every answer.
    UINTN Head = kNoHead;
    if (P.State == ProcessorState::Answered && P.Kind != 0 && P.Kind <= Count) {
      if (Heads[P.Kind] == kNoHead) {
        Heads[P.Kind] = I;
      } else {
        Head = Heads[P.Kind];
      }
    }
    WriteProcessor(W, Listing, I, Head, Machine, Room);
  }
  gBS->FreePool(Pool);
  return true;
}
