// The comparison of a machine's logical processors: which of them answer
// alike, and what sets the kinds apart. It works over answer sets (each
// processor's answers to the walk, recorded by running the walk muted on
// that processor) and renders any of them again by replaying it.
//
// Two logical processors are of one kind when their reports are identical
// line for line once the fields that name the processor itself read zero:
// the rows of kIdentityFields (IdentityFields.cpp), such as the APIC IDs
// and the serial number.
#pragma once
#include "Cpuid.h"
#include "MachineState.h"
#include "Uefi.h"

// Room for one walk's answers, prepared before a processor records them.
// The walk's worst case stays far below it (a host test holds it there).
constexpr UINTN kMaxCpuidAnswers = 1024;

enum class ProcessorState : UINT8 {
  Answered,  // Answers holds its walk
  NoAnswer,  // it was asked and did not answer (timeout, error, offline)
  Disabled,  // the firmware lists it as disabled; it was not asked
};

struct LogicalProcessor {
  UINT32 Number;  // as the firmware or the operating system numbers it
  UINT32 ApicId;
  BOOLEAN ApicIdKnown;
  ProcessorState State;
  CpuidAnswerSet Answers;  // identity fields masked (MaskIdentityFields)
  // Its answers to the identity fields' queries (IsIdentityQuery) as the
  // processor gave them, in the order of those queries in Answers; in
  // Answers' pool, after its records. None where nobody keeps them.
  const CpuidAnswerRecord *Identity;
  UINTN IdentityCount;
  UINT32 Kind;  // 1 to K once classified, 0 for no kind
  // With -m, its microcode revision, which is part of what makes its kind
  // (without -m both stay NotRead and 0 on every processor).
  MsrReading RevisionState;
  UINT32 Revision;
};

// Runs the walk of a run with these options (its own run context) with
// Print muted (no boot service is called, nothing is allocated) and records
// the calling processor's answers into Set.
void CollectCpuidAnswers(UINT32 Options, CpuidAnswerSet *Set);

// Mutes Print and records every query into Set while Collect(Context) runs,
// then undoes both on the calling processor. Collect may start the walk on
// an application processor: a walk that its timeout ends half way leaves
// the calling processor's console and boot services as they were.
void CollectCpuidAnswersWhile(CpuidAnswerSet *Set, void (*Collect)(VOID *Context), VOID *Context);

// The processor's APIC ID as its own answers give it: the x2APIC ID of leaf
// 0x0B where the walk reached that leaf, otherwise the initial APIC ID of
// leaf 0x01. Read before the answers are masked.
BOOLEAN ApicIdFromAnswers(const CpuidAnswerSet &Set, UINT32 *ApicId);

// Whether the query's answer holds an identity field (kIdentityFields).
BOOLEAN IsIdentityQuery(UINT32 Leaf, UINT32 SubLeaf);

// Sets the identity fields (kIdentityFields) of every answer to zero.
void MaskIdentityFields(CpuidAnswerSet *Set);

// Where the comparison reads each answered processor's answers. Without
// one they are the processors' own Answers, as the images keep them; a
// host comparing the hundreds of thousands of processors that a dump may
// hold keeps them packed instead and unpacks one on request into Set,
// which has room for kMaxCpuidAnswers records. Load returns false when it
// cannot. SetNumber, where it is not null, numbers the distinct sets of
// answers (equal numbers for equal answers, and only for them), so that
// processors are told apart without their answers being unpacked.
struct ProcessorAnswerSource {
  BOOLEAN (*Load)(VOID *Context, UINTN Index, CpuidAnswerSet *Set);
  VOID *Context;
  UINT32 (*SetNumber)(VOID *Context, UINTN Index);
};

// Gives every answered processor its kind, numbered in the order of the
// kinds' first processors with Processors[Running] in kind 1, and every
// other processor kind 0. Returns the number of kinds, or 0 when the memory
// for the comparison could not be had. Each processor's answers are
// hashed, and so is the report of each distinct set of answers, so that
// the work grows with the processors, not with processors times kinds:
// equal answers are one kind without a report; answers whose reports hash
// alike are compared by their reports' text. Each report is rendered as a
// run with Options (ReportOption bits) prints it.
UINTN ClassifyProcessors(UINT32 Options, LogicalProcessor *Processors, UINTN Count, UINTN Running,
                         const ProcessorAnswerSource *Source = nullptr);

// Classifies the processors and prints the section: "Logical processors: N
// (K kinds)", Note as a line of its own when not null, then each kind with
// its processors and APIC IDs (and with -m in Options its microcode revision) and,
// after the first, the lines in which its report differs from kind 1's; then the processors that did not answer
// and those that are disabled. EFI_OUT_OF_RESOURCES (after one line that
// says so) when the comparison's memory could not be had.
EFI_STATUS PrintLogicalProcessors(UINT32 Options, LogicalProcessor *Processors, UINTN Count, UINTN Running,
                                  const CHAR8 *Note, const ProcessorAnswerSource *Source = nullptr);

// The reports a comparison has rendered since the program started: each
// distinct set of answers once to classify it, the first only once there
// is a second (and the first processor of a kind again when its report
// hashes like another's), each kind but the first once more for its
// differences. Tests read it to hold the work linear.
UINTN RenderedReports();

// The one line that stands for the section when its memory could not be
// had; returns EFI_OUT_OF_RESOURCES.
EFI_STATUS PrintComparisonOutOfMemory();

// The section for the images: every logical processor that the firmware's
// MP Services protocol lists, each enabled one asked in turn within a
// timeout; without the protocol, the running processor alone. With Checked
// (-c) each processor that answers also makes its check verdict right after
// its walk, and Checked gets those verdicts (in pool memory, the running
// processor's as the reference), or none when that memory could not be had.
//
// With Keeper, Keep sees every processor once the section is printed (their
// kinds known), before they are freed: the boot stick writes its Raw
// answers section from them. Run is the run's context: its options, and
// with -m the running processor's machine state (its revision).
struct ProcessorListing {
  const LogicalProcessor *Processors;
  UINTN Count;
  UINTN Running;
  const CHAR8 *Note;  // the section's note, or null
};
struct ProcessorsKeeper {
  void (*Keep)(VOID *Context, const ProcessorListing &Listing);
  VOID *Context;
};
struct CheckedProcessors;
struct RunContext;
EFI_STATUS ReportLogicalProcessors(const RunContext &Run, CheckedProcessors *Checked,
                                   const ProcessorsKeeper *Keeper = nullptr);
// What Keeper sees without the section (no -a): the running processor
// alone, its walk and (with -c) the check's queries asked once more with
// Print muted, as that processor's part of the section would hold them.
// Nothing is printed; without the memory for it Keeper sees nothing.
void KeepRunningProcessor(const RunContext &Run, const ProcessorsKeeper &Keeper);
