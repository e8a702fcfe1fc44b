// Entry point, banner and the leaf walk (the catalogue's rows, LeafCatalogue.cpp).
#include "Tarvik.h"

#include "Check.h"
#include "CommandLine.h"
#include "FirmwareContext.h"
#include "KeyWait.h"
#include "LeafCatalogue.h"
#include "LeafWalk.h"
#include "LineForms.h"
#include "LogicalProcessors.h"
#include "MachineState.h"
#include "Print.h"
#include "ReportCopy.h"
#include "RunContext.h"
#include "Speculation.h"
#include "Upload.h"

namespace {

// The report from the banner on, and the sections after it.
EFI_STATUS PrintReportAndSections(RunContext &Run, const ProcessorsKeeper *Keeper) {
  PrintBanner();
  RunLeafWalk(Run);
  const BOOLEAN Machine = (Run.Options & kOptionMachineState) != 0;
  if (Machine) {
    ReportMachineState(Run);
  }
  if ((Run.Options & kOptionSpeculation) != 0) {
    ReportSpeculation(Machine ? Run.Machine : nullptr);
  }
  // The sections after the report, in this order: -a's, then -c's. With
  // both, the processors that -a reached make their verdicts there too.
  const BOOLEAN Check = (Run.Options & kOptionCheck) != 0;
  CheckedProcessors Checked = {};
  EFI_STATUS SectionStatus = EFI_SUCCESS;
  if ((Run.Options & kOptionAllProcessors) != 0) {
    SectionStatus = ReportLogicalProcessors(Run, Check ? &Checked : nullptr, Keeper);
  }
  if (Check) {
    ReportCheck(Checked);
  }
  return SectionStatus;
}

}  // namespace

EFI_STATUS RunReport(EFI_HANDLE ImageHandle, UINT32 EditionOptions, RunContext &Run, bool &Reported,
                     const CHAR16 *FileWords, const ReportCopyRequest &Copy) {
  // What the command line prints (help, an error, the ignored words) is no
  // part of the report, so a copy of the report begins at the banner.
  const EFI_STATUS Status = ReadCommandLine(ImageHandle, EditionOptions, Run.Options, Reported, FileWords);
  if (!Reported) {
    return Status;
  }
  // -u sends the report's copy.
  KeptReport *Kept = Copy.Always || (Run.Options & kOptionUpload) != 0 ? Copy.Kept : nullptr;
  const ReportCopying Copying(Kept);
  // A kept copy ends with the Raw answers section; a report that is only
  // shown keeps nothing.
  RawAnswersCopy Raw = {{}, &Run};
  const ProcessorsKeeper Keeper = RawAnswersKeeper(Raw);
  const EFI_STATUS SectionStatus = PrintReportAndSections(Run, Kept != nullptr ? &Keeper : nullptr);
  if (Kept != nullptr) {
    if ((Run.Options & kOptionAllProcessors) == 0) {
      KeepRunningProcessor(Run, Keeper);
    }
    AddRawAnswers(*Kept, Raw);
  }
  return SectionStatus;
}

EFI_STATUS ApplicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  // Written whole by -m's reads before anything reads it.
  MachineState Machine;
  RunContext Run = NewRunContext(0, &Machine);
  bool Reported = false;
  KeptReport Kept = {};
  const EFI_STATUS Status = RunReport(ImageHandle, 0, Run, Reported, nullptr, {&Kept, false});
  if (Reported && (Run.Options & kOptionUpload) != 0) {
    SendReport(Kept, false);
  }
  FreeKept(Kept);
  // A boot menu that chainloads the image draws itself again the moment the
  // image returns; -w keeps the report (or the help) on the screen.
  // An unknown argument stops the parser before it keeps any option.
  const bool OptionsRead = Reported || Status == EFI_SUCCESS;
  if (OptionsRead && (Run.Options & kOptionWaitForKey) != 0) {
    Print(KEY_PROMPT);
    WaitForKeyOrTimeout();
  }
  return Status;
}

void KeepFirmwareContext(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
}

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  KeepFirmwareContext(ImageHandle, SystemTable);
  return ApplicationMain(ImageHandle, SystemTable);
}
