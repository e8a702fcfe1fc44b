// The names the UEFI specification gives the error statuses this layer
// defines (Uefi.h), for lines that say what the firmware answered.
#pragma once
#include "Uefi.h"

inline constexpr UINTN kEfiStatusNameSize = 24;

// "EFI_NOT_FOUND" for EFI_NOT_FOUND; for a status without a name here,
// "EFI error 0x" and its code (the low 32 bits, two hex digits at least).
void NameEfiStatus(EFI_STATUS Status, CHAR8 (&Name)[kEfiStatusNameSize]);
