// Formatted console output.
//
// Print formats a UCS-2 format string into one pool buffer of 321 characters
// taken from the boot services, hands it to gST->ConOut->OutputString and
// frees it again. At most kPrintMaxChars characters are output per call; the
// rest is dropped. When the pool cannot be had, nothing is printed.
//
// Directives:
//   %a            NUL-terminated 8-bit text, one CHAR16 per byte
//   %x            unsigned 32-bit value, upper-case hexadecimal, no leading zeros
//   %08x (%0Nx)   the same, zero-filled on the left to N digits
//   %Na           text right-aligned in N columns (a longer text is printed whole)
//   %-Na          text left-aligned in N columns
//   %Nx           value right-aligned in N columns, filled with spaces
//   %%            a single %
//   "\n"          is output as CR LF
// A directive it does not know is output as it stands, and from there on the
// rest of the format is output as plain text without reading any further
// argument: once one directive cannot be typed, no later argument can be
// located safely either.
#pragma once
#include "Uefi.h"

constexpr UINTN kPrintMaxChars = 320;
constexpr UINTN kPrintPoolBytes = (kPrintMaxChars + 1) * sizeof(CHAR16);
static_assert(kPrintPoolBytes == 642, "one pool of 642 bytes per call");

UINTN Print(const CHAR16 *Format, ...);

// Print(u"%a\n", Line): one line of 8-bit text. The images' is that call
// (PrintLine.cpp); the Linux tool's console takes the line as it stands
// where it can, with the same text as a result.
UINTN PrintLine(const CHAR8 *Line);

// False while there is no system table or no boot services to print with:
// the walk that only records its answers runs so, and Print prints nothing.
bool PrintReachesConsole();

// The length of a NUL-terminated 8-bit text, usable in constant checks.
constexpr UINTN TextLength(const CHAR8 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    ++Length;
  }
  return Length;
}
