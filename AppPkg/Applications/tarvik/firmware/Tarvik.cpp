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
#include "Upload.h"

EFI_STATUS RunReport(EFI_HANDLE ImageHandle, UINT32 EditionOptions, RunContext &Run, bool &Reported,
                     const ProcessorsKeeper *Keeper, const CHAR16 *FileWords) {
  // What the command line prints (help, an error, the ignored words) is no
  // part of the report, so a copy of the report begins at the banner.
  const PrintCopy Copy = gPrintCopy;
  gPrintCopy = nullptr;
  const EFI_STATUS Status = ReadCommandLine(ImageHandle, EditionOptions, Run.Options, Reported, FileWords);
  gPrintCopy = Copy;
  if (!Reported) {
    return Status;
  }
  // -u sends the report's copy; an edition that keeps one already sends that.
  if (Copy == nullptr && (Run.Options & kOptionUpload) != 0) {
    BeginReportCopy(nullptr, 0);
  }
  PrintBanner();
  RunLeafWalk(Run);
  if ((Run.Options & kOptionMachineState) != 0) {
    ReportMachineState(Run);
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

EFI_STATUS ApplicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  RunContext Run = NewRunContext(0);
  bool Reported = false;
  const EFI_STATUS Status = RunReport(ImageHandle, 0, Run, Reported);
  if (Reported && (Run.Options & kOptionUpload) != 0) {
    EndReportCopy();
    SendReport(false);
    FreeReportCopy();
  }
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
