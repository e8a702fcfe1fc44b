// The speculation section (-s): per attack class of speculation.csv, what
// the processor's enumeration bits alone prove (third_party/cpuid-checks,
// as the tables of SpeculationRules.h), and the controls it enumerates.
//
// A bit is known set, known clear or unknown. The images know every CPUID
// bit; IA32_ARCH_CAPABILITIES's bits are known when the MSR was read (or
// read as zeros where arch_capabilities is clear) and unknown where it
// exists but could not be read. A saved report holds only some bits, and
// the Linux tool marks the others unknown. A rule's alternative holds only
// when it holds whatever the unknown bits are, so an unknown bit never
// proves anything and never reads as zero.
#pragma once
#include "LineForms.h"
#include "MachineState.h"
#include "SpeculationRules.h"
#include "Uefi.h"

struct SpeculationState {
  BOOLEAN Intel;       // GenuineIntel: the intel rows
  BOOLEAN AmdOrHygon;  // AuthenticAMD or HygonGenuine: the amd rows
  BOOLEAN Hypervisor;  // leaf 0x01 ECX bit 31
  BOOLEAN MsrRead;     // IA32_ARCH_CAPABILITIES was read
  // Within the processor's limits (leaf 0's and 0x80000000's EAX, leaf 7
  // sub-leaf 0's EAX): asked; else not asked and read as zeros.
  BOOLEAN Asked[kSpeculationQueryCount];
  UINT32 Set[BitWords(kSpeculationBitCount)];    // per kSpeculationBits row
  UINT32 Known[BitWords(kSpeculationBitCount)];  // clear: unknown (Set clear too)
};

// Known: the bit reads Value; else it is unknown.
void SetSpeculationBit(SpeculationState &State, UINTN Bit, BOOLEAN Known, BOOLEAN Value);
BOOLEAN IsSpeculationBitKnown(const SpeculationState &State, UINTN Bit);
// Known and set.
BOOLEAN IsSpeculationBitSet(const SpeculationState &State, UINTN Bit);

// The CPUID bits of the calling processor, each query within the limits
// asked once, those beyond read as zeros; the MSR's bits left unknown.
// Calls no boot service and prints nothing.
void ReadSpeculationAnswers(SpeculationState *State);

// IA32_ARCH_CAPABILITIES's bits from a machine state read of it: zeros
// when arch_capabilities is known clear (the MSR is not read then), its
// value when arch_capabilities is known set and Reading is Read, else
// unknown.
void SetArchCapabilitiesBits(SpeculationState &State, MsrReading Reading, UINT64 Value);

// The MSR as the machine state read it (Read: -m's reads of the running
// processor; null: read now, under the same gate and guard).
void ReadSpeculationState(SpeculationState *State, const MachineState *Read);

// Whether the class row concerns the processor's vendor.
BOOLEAN SpeculationClassShown(const SpeculationState &State, UINTN Class);

struct SpeculationJudgement {
  SpeculationVerdict Verdict;
  SpeculationSpan By;  // the terms (kSpeculationTerms) of the alternative that holds
};
SpeculationJudgement JudgeSpeculationClass(const SpeculationState &State, UINTN Class);

// The "not read" line: arch_capabilities is not known clear and the MSR's
// bits are not known.
BOOLEAN SpeculationMsrNotRead(const SpeculationState &State);

void PrintSpeculationSection(const SpeculationState &State);

// The section for the running processor (Read as for ReadSpeculationState).
void ReportSpeculation(const MachineState *Read);
