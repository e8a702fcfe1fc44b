// The application's entry points.
#pragma once
#include "Uefi.h"

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
// The report as tarvik.efi prints it: the command line, then the banner and
// the leaf walk.
EFI_STATUS ApplicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Keeps the image handle and the firmware's tables for the rest of the run.
void KeepFirmwareContext(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

// Reads the command line (EditionOptions added, see CommandLine.h) and, unless
// it asks for help or is wrong, prints the banner and runs the leaf walk;
// Reported says whether it did. Returns the image's status. A report's copy
// (ReportCopy.h) that runs when it is called, or that -u begins, gets the
// Raw answers section after the report's last line. FileWords: an options
// file's words (ReadCommandLine).
EFI_STATUS RunReport(EFI_HANDLE ImageHandle, UINT32 EditionOptions, bool &Reported, const CHAR16 *FileWords = nullptr);
