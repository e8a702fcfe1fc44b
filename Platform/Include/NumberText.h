// The digits of a number as the lines write them (report lines, status
// names, HTTP headers), into a buffer the caller sized for them.
#pragma once
#include "Uefi.h"

inline constexpr CHAR8 kUpperHexDigits[] = "0123456789ABCDEF";
// The raw answer lines write hex digits as cpuid -r does.
inline constexpr CHAR8 kLowerHexDigits[] = "0123456789abcdef";

// Value in hex from Digits: as few digits as it needs, but at least
// MinDigits (1 to 8), leading zeros filling up to them. Returns the count.
inline UINTN WriteHex(UINT32 Value, UINTN MinDigits, const CHAR8 *Digits, CHAR8 *Out) {
  UINTN Count = 8;
  while (Count > MinDigits && (Value >> (4 * (Count - 1))) == 0) {
    --Count;
  }
  for (UINTN I = 0; I < Count; ++I) {
    Out[I] = Digits[(Value >> (4 * (Count - 1 - I))) & 0xF];
  }
  return Count;
}

// Value in decimal, no leading zeros (at most 20 digits; a UINTN divides
// in one instruction on either ABI). Returns the count.
inline UINTN WriteDecimal(UINTN Value, CHAR8 *Out) {
  CHAR8 Reversed[20];
  UINTN Count = 0;
  do {
    Reversed[Count++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  for (UINTN I = 0; I < Count; ++I) {
    Out[I] = Reversed[Count - 1 - I];
  }
  return Count;
}
