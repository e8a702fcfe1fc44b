// The application's entry points.
#pragma once
#include "Uefi.h"

// Stores the handle and the table pointers in globals, then calls ApplicationMain.
extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS ApplicationMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
