// The machine state section (-m): what the firmware left in the processor
// before any operating system, as its model-specific registers say it.
//
//   Machine state
//     Microcode revision: XXXXXXXX          (or "not read on this processor",
//                                            or "not readable")
//     IA32_APIC_BASE (MSR 0000001B): XXXXXXXXXXXXXXXX
//       ... its fields, as the leaves print theirs
//     IA32_FEATURE_CONTROL (MSR 0000003A): ...
//     IA32_ARCH_CAPABILITIES (MSR 0000010A): ...
//   (or, in place of the MSR lines: "  MSRs: not readable (REASON)")
//
// Each MSR is a row of kMachineStateMsrs (MachineState.cpp): its index,
// its name, its gate and its field table. An MSR is read only where its
// gate holds; a gate reads nothing but CPUID. The revision's gate and its
// read differ by vendor (see ReadMicrocodeRevision). A processor refuses
// an MSR with #GP, so the images make no MSR access unless the guard
// (Msr.h) is registered: without it the revision reads "not readable" and
// the MSRs "not readable (no #GP guard: STATUS)".
#pragma once
#include "LineForms.h"
#include "ReportLines.h"
#include "Uefi.h"

constexpr UINT32 MSR_IA32_APIC_BASE = 0x1B;
constexpr UINT32 MSR_IA32_FEATURE_CONTROL = 0x3A;
constexpr UINT32 MSR_IA32_BIOS_SIGN_ID = 0x8B;
constexpr UINT32 MSR_IA32_ARCH_CAPABILITIES = 0x10A;

using MsrReading = MachineValue;

// What CPUID says that the gates need.
struct ProcessorFacts {
  BOOLEAN Intel;
  BOOLEAN AmdOrHygon;
  UINT32 Family;             // as the family line shows it (FamilyModelOf)
  BOOLEAN Apic;              // leaf 0x01 EDX bit 9
  BOOLEAN VmxOrSmx;          // leaf 0x01 ECX bit 5 or 6
  BOOLEAN ArchCapabilities;  // leaf 0x07 sub-leaf 0 EDX bit 29
};

struct MsrReport {
  UINT32 Index;
  const CHAR8 *Name;
  BOOLEAN (*Gate)(const ProcessorFacts &Facts);
  const Field64 *Fields;
  UINT8 FieldCount;
};

extern const MsrReport kMachineStateMsrs[];
constexpr UINTN kMachineStateMsrCount = 3;

struct MsrValue {
  MsrReading State;
  UINT64 Value;
};

struct MachineState {
  MsrReading RevisionState;
  UINT32 Revision;
  BOOLEAN MsrsReachable;                       // false: none of the MSRs below was tried
  CHAR8 MsrsReason[kMaxMsrsReasonLength + 1];  // why not (MsrsReachable false)
  MsrValue Msrs[kMachineStateMsrCount];        // in kMachineStateMsrs' order
};

// The facts the gates test, from CPUID leaves 0x00, 0x01 and 0x07.
ProcessorFacts ReadProcessorFacts();
// The same facts from those leaves' answers (a leaf past Leaf0.Eax is not
// looked at), for a reader of a saved report.
ProcessorFacts FactsOf(const CpuidRegisters &Leaf0, const CpuidRegisters &Leaf1, UINT32 Leaf7Edx);

// Which gate allows the revision: Intel family 6 and later (0xF among
// them) writes 0 to MSR 0x8B, runs CPUID leaf 1 and reads the revision
// from EDX; AMD and Hygon family 0x10 and later only read it, from EAX.
BOOLEAN MicrocodeRevisionGated(const ProcessorFacts &Facts);

// Reads the revision and every gated MSR of the calling processor, when
// Guard (what InstallMsrGuard answered) is EFI_SUCCESS; otherwise makes no
// access and keeps why. Calls no boot service and prints nothing: an
// application processor runs it.
void ReadMachineState(MachineState *State, EFI_STATUS Guard);

// The whole section for State.
void PrintMachineState(const MachineState &State);

// The running processor's reads, under the guard, registered for their
// duration only.
void ReadMachineStateGuarded(MachineState *State);

// The section for the running processor: ReadMachineStateGuarded into
// Run.Machine, kept there for the processors section, then the lines.
struct RunContext;
void ReportMachineState(RunContext &Run);
