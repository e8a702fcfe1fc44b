// The compiler may emit calls to memset and memcpy for zero-initialised
// buffers and structure copies; a freestanding image has to bring its own.
#include "Uefi.h"

// Built into the images only, which have no C library to fall back on: a
// hosted build would let the compiler assume one.
static_assert(__STDC_HOSTED__ == 0, "the images are built freestanding (-ffreestanding)");

extern "C" {

void *memset(void *Dest, int Value, UINTN Count) {
  auto *D = static_cast<volatile UINT8 *>(Dest);
  for (UINTN I = 0; I < Count; ++I) {
    D[I] = static_cast<UINT8>(Value);
  }
  return Dest;
}

void *memcpy(void *Dest, const void *Source, UINTN Count) {
  auto *D = static_cast<volatile UINT8 *>(Dest);
  const auto *S = static_cast<const UINT8 *>(Source);
  for (UINTN I = 0; I < Count; ++I) {
    D[I] = S[I];
  }
  return Dest;
}

}  // extern "C"
