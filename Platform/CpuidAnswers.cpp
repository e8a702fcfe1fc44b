// AsmCpuid and AsmCpuidEx over the target's ExecuteCpuid, with the recording
// and replay of answer sets. The same code on every target.
#include "Cpuid.h"

namespace {

// Null means off. The two are independent, so a replayed walk can be recorded as well. The sets
// belong to the caller and must stay alive until switched off.
CpuidAnswerSet *gRecording = nullptr;
const CpuidAnswerSet *gReplaying = nullptr;
UINTN gReplayNext = 0;

void Store(UINT32 *Target, UINT32 Value) {
  if (Target != nullptr) {
    *Target = Value;
  }
}

// A replay goes by position alone: Leaf and SubLeaf are not compared with the record, so the
// queries must come in their recorded order.
UINT32 Query(UINT32 Leaf, UINT32 SubLeaf, BOOLEAN HasSubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 Registers[4] = {0, 0, 0, 0};
  if (gReplaying != nullptr) {
    if (gReplayNext < gReplaying->Count) {
      const CpuidAnswerRecord &R = gReplaying->Records[gReplayNext];
      Registers[0] = R.Eax;
      Registers[1] = R.Ebx;
      Registers[2] = R.Ecx;
      Registers[3] = R.Edx;
    }
    ++gReplayNext;
  } else {
    // A caller passing only Eax and Edx gives 1 | 8 = 9.
    const UINT8 Kept = static_cast<UINT8>((Eax != nullptr ? 1u : 0u) | (Ebx != nullptr ? 2u : 0u) |
                                          (Ecx != nullptr ? 4u : 0u) | (Edx != nullptr ? 8u : 0u));
    ExecuteCpuid(Leaf, SubLeaf, HasSubLeaf, Kept, Registers);
  }
  if (gRecording != nullptr) {
    // The record takes all four registers, even those the caller skips. A full set keeps its first
    // answers and only raises the flag.
    if (gRecording->Count < gRecording->Capacity) {
      gRecording->Records[gRecording->Count++] = {
          Leaf, HasSubLeaf ? SubLeaf : 0, Registers[0], Registers[1], Registers[2], Registers[3]};
    } else {
      gRecording->Overflowed = true;
    }
  }
  Store(Eax, Registers[0]);
  Store(Ebx, Registers[1]);
  Store(Ecx, Registers[2]);
  Store(Edx, Registers[3]);
  return Leaf;
}

}  // namespace

void RecordCpuidAnswers(CpuidAnswerSet *Set) {
  if (Set != nullptr) {
    Set->Count = 0;
    Set->Overflowed = false;
  }
  gRecording = Set;
}

void ReplayCpuidAnswers(const CpuidAnswerSet *Set) {
  gReplaying = Set;
  // Rewinds on each call, so passing the same set again replays it from its first record.
  gReplayNext = 0;
}

UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  return Query(Index, 0, false, Eax, Ebx, Ecx, Edx);
}

UINT32 AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  return Query(Index, SubIndex, true, Eax, Ebx, Ecx, Edx);
}
