// The application's entry points.
#pragma once
#include "Uefi.h"

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The report as tarvik.efi prints it: the command line, then the banner and
// the leaf walk.
EFI_STATUS ApplicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Keeps the image handle and the firmware's tables for the rest of the run.
void KeepFirmwareContext(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Reads the command line (EditionOptions added, see CommandLine.h) into
// Run's options and, unless it asks for help or is wrong, prints the banner,
// runs the leaf walk in Run and prints the sections the options ask for;
// Reported says whether it did. Returns the image's status. FileWords: an
// options file's words (ReadCommandLine). Copy.Kept, when given, gets a copy
// of the report from the banner on (ReportCopy.h), always or only when the
// run sends it (-u), and the Raw answers section after its last line.
struct RunContext;
struct KeptReport;
struct ReportCopyRequest {
  KeptReport *Kept;
  bool Always;
};
EFI_STATUS RunReport(EFI_HANDLE ImageHandle, UINT32 EditionOptions, RunContext &Run, bool &Reported,
                     const CHAR16 *FileWords = nullptr, const ReportCopyRequest &Copy = {nullptr, false});
