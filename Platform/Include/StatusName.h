// The names the UEFI specification gives the error statuses this layer
// defines (Uefi.h), for lines that say what the firmware answered.
#pragma once
#include "Uefi.h"

inline constexpr UINTN kEfiStatusNameSize = 24;

// A status and a text for it: its name, or what a line says it means.
struct StatusText {
  EFI_STATUS Status;
  const CHAR8 *Text;
};

// The text that Table gives Status, or Otherwise.
template <UINTN N>
__attribute__((always_inline)) constexpr const CHAR8 *FindStatusText(const StatusText (&Table)[N], EFI_STATUS Status,
                                                                     const CHAR8 *Otherwise) {
  for (const StatusText &Entry : Table) {
    if (Entry.Status == Status) {
      return Entry.Text;
    }
  }
  return Otherwise;
}

// "EFI_NOT_FOUND" for EFI_NOT_FOUND; for a status without a name here,
// "EFI error 0x" and its code (the low 32 bits, two hex digits at least).
void NameEfiStatus(EFI_STATUS Status, CHAR8 (&Name)[kEfiStatusNameSize]);
