// The speculation section's reads, its verdicts and its lines.
#include "Speculation.h"

#include "Cpuid.h"
#include "DeclaredQueries.h"
#include "Reports.h"

// Turns the processor's CPUID answers and IA32_ARCH_CAPABILITIES into one verdict line per attack
// class. A SpeculationState carries everything between the steps: the CPUID bits are filled in
// first, then the MSR's bits, whose meaning depends on one of those CPUID bits. Judging and
// printing only read that state, so a state filled bit by bit from elsewhere goes through the same
// rules. The rules, bits and controls are table rows that refer to each other by index.
static_assert(kSpeculationLongestLine < kSpeculationLineSize, "every class line fits the line form's buffer");

namespace {

// Bit 37, for example, is mask 0x20 in word 1.
void PutBit(UINT32 *Words, UINTN Bit, BOOLEAN Value) {
  const UINT32 Mask = 1u << (Bit % 32);
  Words[Bit / 32] = Value ? Words[Bit / 32] | Mask : Words[Bit / 32] & ~Mask;
}
BOOLEAN HasBit(const UINT32 *Words, UINTN Bit) { return (Words[Bit / 32] >> (Bit % 32) & 1) != 0; }

// A term holds when its bit is known and reads as the term says.
BOOLEAN TermHolds(const SpeculationState &State, const SpeculationTerm &Term) {
  // The known check must stay: an unknown bit is stored as clear, so without it a term that wants
  // a clear bit would hold on no evidence.
  return IsSpeculationBitKnown(State, Term.Bit) && IsSpeculationBitSet(State, Term.Bit) != Term.Clear;
}

// The first alternative of the rule that holds, or a span of none.
SpeculationSpan FirstHolding(const SpeculationState &State, SpeculationSpan Rule) {
  // A rule is a flat run of terms in which Last closes each alternative: terms are ANDed within an
  // alternative, and alternatives are ORed. With terms 10, 11 (Last) and 12 (Last), a failing 11
  // moves Start to 12, and if 12 holds the result is {12, 1}.
  UINT16 Start = Rule.First;
  BOOLEAN Holds = true;
  for (UINT16 I = Rule.First; I < Rule.First + Rule.Count; ++I) {
    const SpeculationTerm &Term = kSpeculationTerms[I];
    Holds = Holds && TermHolds(State, Term);
    if (Term.Last) {
      if (Holds) {
        return {Start, static_cast<UINT16>(I + 1 - Start)};
      }
      Start = static_cast<UINT16>(I + 1);
      Holds = true;
    }
  }
  // Callers test Count for 0 to see that nothing held.
  return {Rule.First, 0};
}

}  // namespace

void SetSpeculationBit(SpeculationState &State, UINTN Bit, BOOLEAN Known, BOOLEAN Value) {
  PutBit(State.Known, Bit, Known);
  // Masking with Known keeps Set clear for unknown bits, so IsSpeculationBitSet alone means known
  // and set.
  PutBit(State.Set, Bit, Known && Value);
}

BOOLEAN IsSpeculationBitKnown(const SpeculationState &State, UINTN Bit) { return HasBit(State.Known, Bit); }
BOOLEAN IsSpeculationBitSet(const SpeculationState &State, UINTN Bit) { return HasBit(State.Set, Bit); }

void ReadSpeculationAnswers(SpeculationState *State) {
  *State = {};
  const ProcessorFacts Facts = ReadProcessorFacts();
  State->Intel = Facts.Intel;
  State->AmdOrHygon = Facts.AmdOrHygon;
  CpuidRegisters Answers[kSpeculationQueryCount] = {};
  AskDeclaredQueries(kSpeculationQueries, kSpeculationQueryCount, Answers, State->Asked);
  for (UINTN I = 0; I < kSpeculationBitCount; ++I) {
    const SpeculationBit &B = kSpeculationBits[I];
    if (B.Source == SpeculationSource::Cpuid) {
      // Known even for a query beyond the processor's limits, whose zeros count as real clear
      // bits.
      SetSpeculationBit(*State, I, true, (RegisterValue(Answers[B.Query], B.Register) >> B.Bit & 1) != 0);
    }
  }
  const SpeculationBit &Guest = kSpeculationGuestStatus;
  State->Hypervisor = (RegisterValue(Answers[Guest.Query], Guest.Register) >> Guest.Bit & 1) != 0;
}

// Needs the CPUID bits in State already, since arch_capabilities decides between zeros, Value and
// unknown.
void SetArchCapabilitiesBits(SpeculationState &State, MsrReading Reading, UINT64 Value) {
  const BOOLEAN Exists = IsSpeculationBitSet(State, kSpeculationArchCapabilities);
  const BOOLEAN Absent = IsSpeculationBitKnown(State, kSpeculationArchCapabilities) && !Exists;
  // Reading counts only where the MSR is enumerated.
  State.MsrRead = Exists && Reading == MsrReading::Read;
  const BOOLEAN Known = Absent || State.MsrRead;
  for (UINTN I = 0; I < kSpeculationBitCount; ++I) {
    const SpeculationBit &B = kSpeculationBits[I];
    if (B.Source == SpeculationSource::ArchCapabilities) {
      SetSpeculationBit(State, I, Known, State.MsrRead && (Value >> B.Bit & 1) != 0);
    }
  }
}

void ReadSpeculationState(SpeculationState *State, const MachineState *Read) {
  ReadSpeculationAnswers(State);
  MachineState Now = {};
  if (Read == nullptr) {
    ReadMachineStateGuarded(&Now);
    // Now lives to the end of this function, which covers the loop's use of Read.
    Read = &Now;
  }
  for (UINTN I = 0; I < kMachineStateMsrCount; ++I) {
    if (kMachineStateMsrs[I].Index == MSR_IA32_ARCH_CAPABILITIES) {
      SetArchCapabilitiesBits(*State, Read->Msrs[I].State, Read->Msrs[I].Value);
    }
  }
}

BOOLEAN SpeculationClassShown(const SpeculationState &State, UINTN Class) {
  switch (kSpeculationClasses[Class].Vendor) {
    case SpeculationVendor::Intel:
      return State.Intel;
    case SpeculationVendor::Amd:
      return State.AmdOrHygon;
    case SpeculationVendor::Both:
      break;
  }
  return true;
}

SpeculationJudgement JudgeSpeculationClass(const SpeculationState &State, UINTN Class) {
  const SpeculationClass &C = kSpeculationClasses[Class];
  const SpeculationSpan NotAffected = FirstHolding(State, C.NotAffected);
  // Tested before Affected, so a proof of immunity wins when both rules hold.
  if (NotAffected.Count != 0) {
    return {SpeculationVerdict::NotAffected, NotAffected};
  }
  const SpeculationSpan Affected = FirstHolding(State, C.Affected);
  if (Affected.Count != 0) {
    return {SpeculationVerdict::Affected, Affected};
  }
  return {SpeculationVerdict::Unknown, {0, 0}};
}

BOOLEAN SpeculationMsrNotRead(const SpeculationState &State) {
  const BOOLEAN Absent = IsSpeculationBitKnown(State, kSpeculationArchCapabilities) &&
                         !IsSpeculationBitSet(State, kSpeculationArchCapabilities);
  // An unknown arch_capabilities also counts as not read.
  return !Absent && !State.MsrRead;
}

void PrintSpeculationSection(const SpeculationState &State) {
  PrintSpeculationTitle();
  if (State.Hypervisor) {
    PrintSpeculationHypervisorLine();
  }
  if (SpeculationMsrNotRead(State)) {
    PrintSpeculationMsrNotReadLine();
  }
  for (UINTN I = 0; I < kSpeculationClassCount; ++I) {
    if (!SpeculationClassShown(State, I)) {
      continue;
    }
    const SpeculationClass &C = kSpeculationClasses[I];
    const SpeculationJudgement J = JudgeSpeculationClass(State, I);
    SpeculationClassLine Line = {};
    Line.Start(C.Id, J.Verdict);
    // An Unknown verdict has an empty span, so its line names no terms.
    for (UINT16 T = J.By.First; T < J.By.First + J.By.Count; ++T) {
      Line.Name(kSpeculationBits[kSpeculationTerms[T].Bit].Name, kSpeculationTerms[T].Clear);
    }
    for (UINT16 K = C.Controls.First; K < C.Controls.First + C.Controls.Count; ++K) {
      // Controls that are clear or unknown are both left out, without distinction.
      if (IsSpeculationBitSet(State, kSpeculationControls[K])) {
        Line.Control(kSpeculationBits[kSpeculationControls[K]].Name);
      }
    }
    Line.Print();
  }
}

void ReportSpeculation(const MachineState *Read) {
  SpeculationState State = {};
  ReadSpeculationState(&State, Read);
  PrintSpeculationSection(State);
}
