// One CPUID query. Each output is stored through its pointer; a null pointer
// skips that register. AsmCpuid leaves the ECX input unset, so it serves only
// leaves without sub-leaves; AsmCpuidEx sets ECX to the sub-leaf. Both return
// the leaf.
//
// Every query can be recorded into an answer set, or answered from one
// instead of the processor: a walk is determined by its answers, so a
// recorded walk replayed in order asks the same queries and prints the same
// lines. Recording writes only into the set's records, prepared beforehand,
// so it may run on a processor that must not call the firmware.
#pragma once
#include "Uefi.h"

UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

// One answer: the query (the sub-leaf is 0 for AsmCpuid) and all four
// registers the processor returned.
struct CpuidAnswerRecord {
  UINT32 Leaf;
  UINT32 SubLeaf;
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};

// A processor's answers to one walk, in the order they were asked.
struct CpuidAnswerSet {
  CpuidAnswerRecord *Records;
  UINTN Capacity;
  UINTN Count;
  // The walk asked more than Capacity queries; the answers past it are lost.
  BOOLEAN Overflowed;
};

// Starts recording every query into Set (emptied first); null stops.
void RecordCpuidAnswers(CpuidAnswerSet *Set);
// Answers every query from Set, in order, without the processor; a query
// past its end answers zeros. Null returns to the processor.
void ReplayCpuidAnswers(const CpuidAnswerSet *Set);

// The query itself, on the target's processor: the CPUID instruction in the
// images, the host's CPUID seam elsewhere. Registers gets EAX, EBX, ECX, EDX.
// Kept says which of them the caller keeps (bit 0 EAX to bit 3 EDX): the
// instruction answers all four, but a report's lines show only those, and
// the host's log tells a reader of a saved report which registers it holds.
void ExecuteCpuid(UINT32 Leaf, UINT32 SubLeaf, BOOLEAN HasSubLeaf, UINT8 Kept, UINT32 *Registers);
