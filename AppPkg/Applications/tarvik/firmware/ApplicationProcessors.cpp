// The images' view of every logical processor: the firmware's MP Services
// protocol lists them, and each enabled application processor in turn runs
// the walk muted into memory prepared here.
#include "Check.h"
#include "FirmwareContext.h"
#include "LeafCatalogue.h"
#include "LeafWalk.h"
#include "LogicalProcessors.h"
#include "MpService.h"
#include "Msr.h"
#include "PoolBuffer.h"
#include "RunContext.h"

namespace {

// Long enough for a muted walk on a slow emulated processor (a few
// milliseconds), short enough that a processor that never answers delays
// the section by little.
constexpr UINTN kApTimeoutMicroseconds = 1000000;

// Far more logical processors than any machine has (x86 operating systems
// stop at a few thousand); a count beyond it is a firmware fault, and the
// list of that many would not even fit the 32-bit image's memory.
constexpr UINTN kMaxProcessors = 65536;

// What a processor writes into: room for any walk's answers and for its
// check verdict, in one pool, so that a processor that overran its timeout
// leaves one abandoned pool behind, never one that is read or freed again.
struct ScratchRoom {
  CpuidAnswerRecord Records[kMaxCpuidAnswers];
  CheckVerdict Verdict;
};

// A new room in Room (the one it held freed), which Scratch records into.
BOOLEAN PrepareScratch(PoolPointer<ScratchRoom> &Room, CpuidAnswerSet &Scratch) {
  Scratch = {};
  Room.Reset(static_cast<ScratchRoom *>(AllocateZeroedPool(sizeof(ScratchRoom))));
  Scratch.Records = Room.Get() != nullptr ? Room->Records : nullptr;
  Scratch.Capacity = kMaxCpuidAnswers;
  return Scratch.Records != nullptr;
}

// Each processor's kept answers (KeepAnswers), freed when the section is
// done with them.
class KeptAnswers {
 public:
  KeptAnswers(const LogicalProcessor *Processors, UINTN Count) : Processors(Processors), Count(Count) {}
  KeptAnswers(const KeptAnswers &) = delete;
  KeptAnswers &operator=(const KeptAnswers &) = delete;
  ~KeptAnswers();

 private:
  const LogicalProcessor *Processors;
  UINTN Count;
};

KeptAnswers::~KeptAnswers() {
  for (UINTN I = 0; I < Count; ++I) {
    FreePoolMemory(Processors[I].Answers.Records);
  }
}

// Keeps what the processor recorded into Scratch, in a pool of its size,
// masked for the comparison, and after it the identity queries' answers as
// they were (for the stick's Raw answers). False when that pool could not
// be had.
BOOLEAN KeepAnswers(LogicalProcessor &P, const CpuidAnswerSet &Scratch) {
  if (Scratch.Overflowed || Scratch.Count == 0) {
    P.State = ProcessorState::NoAnswer;
    return true;
  }
  UINTN IdentityCount = 0;
  for (UINTN I = 0; I < Scratch.Count; ++I) {
    IdentityCount += IsIdentityQuery(Scratch.Records[I].Leaf, Scratch.Records[I].SubLeaf) ? 1 : 0;
  }
  auto *Records =
      static_cast<CpuidAnswerRecord *>(AllocateZeroedPool((Scratch.Count + IdentityCount) * sizeof(CpuidAnswerRecord)));
  if (Records == nullptr) {
    return false;
  }
  CpuidAnswerRecord *Identity = Records + Scratch.Count;
  P.Identity = Identity;
  P.IdentityCount = IdentityCount;
  for (UINTN I = 0; I < Scratch.Count; ++I) {
    Records[I] = Scratch.Records[I];
    if (IsIdentityQuery(Records[I].Leaf, Records[I].SubLeaf)) {
      *Identity++ = Records[I];
    }
  }
  P.Answers = {Records, Scratch.Count, Scratch.Count, false};
  if (!P.ApicIdKnown) {
    P.ApicIdKnown = ApicIdFromAnswers(P.Answers, &P.ApicId);
  }
  MaskIdentityFields(&P.Answers);
  P.State = ProcessorState::Answered;
  return true;
}

// What each processor runs, the running one and the application
// processors alike: the walk of a run with Options (in a context of its
// own, so that the leaf limits are the processor's), then (with -c,
// Verdict not null) the check's queries.
struct ProcessorWalk {
  UINT32 Options;
  CheckVerdict *Verdict;
};

void WalkAndCheck(VOID *Context) {
  const auto &Walk = *static_cast<const ProcessorWalk *>(Context);
  RunContext Run = NewRunContext(Walk.Options);
  RunLeafWalk(Run);
  if (Walk.Verdict != nullptr) {
    CheckProcessor(Walk.Verdict);
  }
}

// The application processor runs them alone: the main processor mutes
// Print and records around the call (CollectCpuidAnswersWhile), and undoes
// both however the walk ended. With -m it then reads its machine state into
// Start's Machine, under the guard that the main processor registered for
// the whole run of application processors (the firmware's exception
// handlers serve every processor, and they run one at a time), and
// unrecorded (the gates' queries are no part of the walk).
VOID EFIAPI WalkOnProcessor(VOID *Context);

struct ProcessorStart {
  EFI_MP_SERVICES_PROTOCOL *Mp;
  UINTN Number;
  ProcessorWalk Walk;
  EFI_STATUS Status;
  MachineState *Machine;  // null without -m
  EFI_STATUS Guard;       // with -m: what registering the guard answered
};

void StartWalkOnProcessor(VOID *Context) {
  auto &Start = *static_cast<ProcessorStart *>(Context);
  Start.Status = Start.Mp->StartupThisAP(
      Start.Mp, WalkOnProcessor, Start.Number, nullptr, kApTimeoutMicroseconds, &Start, nullptr);
}

VOID EFIAPI WalkOnProcessor(VOID *Context) {
  auto &Start = *static_cast<ProcessorStart *>(Context);
  WalkAndCheck(&Start.Walk);
  if (Start.Machine != nullptr) {
    RecordCpuidAnswers(nullptr);
    ReadMachineState(Start.Machine, Start.Guard);
  }
}

// The running processor's revision, read under the guard before the
// section began; with -m only, so that every processor's stays NotRead
// without it.
void KeepRevision(const RunContext &Run, LogicalProcessor &Running) {
  if ((Run.Options & kOptionMachineState) != 0) {
    Running.RevisionState = Run.Machine->RevisionState;
    Running.Revision = Run.Machine->Revision;
  }
}

// Room for the verdicts of Count processors, or none (no -c, or no pool:
// then the check covers the running processor alone).
CheckVerdict *PrepareVerdicts(const CheckedProcessors *Checked, UINTN Count) {
  return Checked != nullptr ? static_cast<CheckVerdict *>(AllocateZeroedPool(Count * sizeof(CheckVerdict))) : nullptr;
}

// Hands the answered processors' verdicts to the check, in processor
// order; the running processor's is its reference.
void KeepVerdicts(CheckedProcessors *Checked, PoolPointer<CheckVerdict> &Verdicts, const LogicalProcessor *Processors,
                  UINTN Count, UINTN Running) {
  // Without the running processor's walk there is no reference: the
  // check then asks the running processor again, alone.
  if (Verdicts.Get() == nullptr || Processors[Running].State != ProcessorState::Answered) {
    return;
  }
  UINTN Kept = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if (Processors[I].State != ProcessorState::Answered) {
      continue;
    }
    if (I == Running) {
      Checked->Reference = Kept;
    }
    Verdicts[Kept] = Verdicts[I];
    Verdicts[Kept].Number = Processors[I].Number;
    Verdicts[Kept].RevisionState = Processors[I].RevisionState;
    Verdicts[Kept].Revision = Processors[I].Revision;
    ++Kept;
  }
  Checked->Verdicts = Verdicts.Release();
  Checked->Count = Kept;
}

void Keep(const ProcessorsKeeper *Keeper, const LogicalProcessor *Processors, UINTN Count, UINTN Running,
          const CHAR8 *Note) {
  if (Keeper != nullptr) {
    Keeper->Keep(Keeper->Context, {Processors, Count, Running, Note});
  }
}

// The running processor's walk and (with Verdict) check, recorded muted
// into Scratch and kept in Self, which comes zeroed. False when the pool
// for its answers could not be had.
BOOLEAN RecordRunningProcessor(const RunContext &Run, LogicalProcessor &Self, CpuidAnswerSet &Scratch,
                               CheckVerdict *Verdict) {
  ProcessorWalk Walk = {Run.Options, Verdict};
  CollectCpuidAnswersWhile(&Scratch, WalkAndCheck, &Walk);
  KeepRevision(Run, Self);
  return KeepAnswers(Self, Scratch);
}

EFI_STATUS ReportRunningProcessorOnly(const RunContext &Run, const CHAR8 *Note, CheckedProcessors *Checked,
                                      const ProcessorsKeeper *Keeper) {
  PoolPointer<ScratchRoom> Room;
  CpuidAnswerSet Scratch;
  if (!PrepareScratch(Room, Scratch)) {
    return PrintComparisonOutOfMemory();
  }
  PoolPointer<CheckVerdict> Verdicts(PrepareVerdicts(Checked, 1));
  LogicalProcessor Self = {};
  if (!RecordRunningProcessor(Run, Self, Scratch, Verdicts.Get())) {
    return PrintComparisonOutOfMemory();
  }
  const KeptAnswers Kept(&Self, 1);
  KeepVerdicts(Checked, Verdicts, &Self, 1, 0);
  const EFI_STATUS Status = PrintLogicalProcessors(Run.Options, &Self, 1, 0, Note);
  Keep(Keeper, &Self, 1, 0, Note);
  return Status;
}

}  // namespace

void KeepRunningProcessor(const RunContext &Run, const ProcessorsKeeper &Keeper) {
  PoolPointer<ScratchRoom> Room;
  CpuidAnswerSet Scratch;
  if (!PrepareScratch(Room, Scratch)) {
    return;
  }
  const BOOLEAN Check = (Run.Options & kOptionCheck) != 0;
  LogicalProcessor Self = {};
  const BOOLEAN Recorded = RecordRunningProcessor(Run, Self, Scratch, Check ? &Room->Verdict : nullptr);
  const KeptAnswers Kept(&Self, 1);
  if (Recorded && Self.State == ProcessorState::Answered) {
    Keep(&Keeper, &Self, 1, 0, nullptr);
  }
}

EFI_STATUS ReportLogicalProcessors(const RunContext &Run, CheckedProcessors *Checked, const ProcessorsKeeper *Keeper) {
  EFI_MP_SERVICES_PROTOCOL *Mp = nullptr;
  UINTN Total = 0;
  UINTN Enabled = 0;
  UINTN Running = 0;
  if (gBS->LocateProtocol(&EFI_MP_SERVICES_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Mp)) != EFI_SUCCESS ||
      Mp == nullptr) {
    return ReportRunningProcessorOnly(
        Run, "No MP Services protocol: only the running processor is listed", Checked, Keeper);
  }
  if (Mp->GetNumberOfProcessors(Mp, &Total, &Enabled) != EFI_SUCCESS || Total == 0 || Total > kMaxProcessors ||
      Mp->WhoAmI(Mp, &Running) != EFI_SUCCESS || Running >= Total) {
    return ReportRunningProcessorOnly(
        Run, "The MP Services protocol failed: only the running processor is listed", Checked, Keeper);
  }

  const PoolPointer<LogicalProcessor> Processors(
      static_cast<LogicalProcessor *>(AllocateZeroedPool(Total * sizeof(LogicalProcessor))));
  PoolPointer<ScratchRoom> Room;
  CpuidAnswerSet Scratch = {};
  if (Processors.Get() == nullptr || !PrepareScratch(Room, Scratch)) {
    return PrintComparisonOutOfMemory();
  }
  const KeptAnswers Kept(Processors.Get(), Total);
  PoolPointer<CheckVerdict> Verdicts(PrepareVerdicts(Checked, Total));
  // Registered for the application processors' reads, and gone before the
  // section is printed.
  const BOOLEAN Machine = (Run.Options & kOptionMachineState) != 0;
  const EFI_STATUS Guard = Machine ? InstallMsrGuard() : EFI_NOT_READY;
  BOOLEAN Failed = false;
  for (UINTN I = 0; I < Total && !Failed; ++I) {
    LogicalProcessor &P = Processors[I];
    P.Number = static_cast<UINT32>(I);
    P.State = ProcessorState::NoAnswer;
    EFI_PROCESSOR_INFORMATION Info = {};
    const BOOLEAN HaveInfo = Mp->GetProcessorInfo(Mp, I, &Info) == EFI_SUCCESS;
    if (HaveInfo) {
      // x2APIC IDs are 32 bits wide; the protocol keeps them in 64.
      P.ApicId = static_cast<UINT32>(Info.ProcessorId);
      P.ApicIdKnown = true;
    }
    CheckVerdict *Verdict = Verdicts.Get() != nullptr ? &Room->Verdict : nullptr;
    ProcessorWalk Walk = {Run.Options, Verdict};
    if (I == Running) {
      CollectCpuidAnswersWhile(&Scratch, WalkAndCheck, &Walk);
      KeepRevision(Run, P);
    } else if (HaveInfo && (Info.StatusFlag & PROCESSOR_ENABLED_BIT) == 0) {
      P.State = ProcessorState::Disabled;
      continue;
    } else {
      // Like the answers, the machine state goes to pool memory that a
      // processor which overran its timeout may still have written.
      PoolPointer<MachineState> State;
      if (Machine) {
        State.Reset(static_cast<MachineState *>(AllocateZeroedPool(sizeof(MachineState))));
        if (State.Get() == nullptr) {
          Failed = true;
          continue;
        }
      }
      ProcessorStart Start = {Mp, I, Walk, EFI_SUCCESS, State.Get(), Guard};
      CollectCpuidAnswersWhile(&Scratch, StartWalkOnProcessor, &Start);
      if (Start.Status != EFI_SUCCESS) {
        // The protocol ends a procedure that overran its timeout; the set it
        // recorded into (and its machine state) is never read again and
        // never freed, and the next processor records into a new one.
        State.Release();
        Room.Release();
        Failed = !PrepareScratch(Room, Scratch);
        continue;
      }
      if (State.Get() != nullptr) {
        P.RevisionState = State->RevisionState;
        P.Revision = State->Revision;
      }
    }
    Failed = !KeepAnswers(P, Scratch);
    if (Verdict != nullptr) {
      Verdicts[I] = *Verdict;
    }
  }
  if (Guard == EFI_SUCCESS) {
    RemoveMsrGuard();
  }
  if (Failed) {
    Verdicts.Reset();
  }
  KeepVerdicts(Checked, Verdicts, Processors.Get(), Total, Running);

  const EFI_STATUS Status = Failed ? PrintComparisonOutOfMemory()
                                   : PrintLogicalProcessors(Run.Options, Processors.Get(), Total, Running, nullptr);
  if (!Failed) {
    Keep(Keeper, Processors.Get(), Total, Running, nullptr);
  }
  return Status;
}
