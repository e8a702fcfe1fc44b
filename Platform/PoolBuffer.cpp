/*
 * Pool allocation through boot services, with failure reported as null or false; the growing
 * buffer moves to a new pool instead of being extended in place.
 */
#include "PoolBuffer.h"

#include "FirmwareContext.h"

// On failure Buffer and Capacity stay as they were. Used must not exceed the old capacity, and
// First must not be zero for an empty buffer, since doubling zero never reaches Needed.
bool GrowPoolBuffer(VOID *&Buffer, UINTN &Capacity, UINTN Used, UINTN Needed, UINTN First) {
  // Capacity 100 with Needed 350 gives 200, then 400.
  UINTN Grown = Capacity == 0 ? First : Capacity * 2;
  while (Grown < Needed) {
    Grown *= 2;
  }
  VOID *Pool = AllocatePoolMemory(Grown);
  if (Pool == nullptr) {
    return false;
  }
  for (UINTN I = 0; I < Used; ++I) {
    static_cast<UINT8 *>(Pool)[I] = static_cast<const UINT8 *>(Buffer)[I];
  }
  if (Buffer != nullptr) {
    gBS->FreePool(Buffer);
  }
  Buffer = Pool;
  Capacity = Grown;
  return true;
}

VOID *AllocatePoolMemory(UINTN Bytes) {
  VOID *Pool = nullptr;
  if (gBS->AllocatePool(EfiBootServicesData, Bytes, &Pool) != EFI_SUCCESS) {
    return nullptr;
  }
  return Pool;
}

VOID *AllocateZeroedPool(UINTN Bytes) {
  VOID *Pool = AllocatePoolMemory(Bytes);
  for (UINTN I = 0; Pool != nullptr && I < Bytes; ++I) {
    static_cast<UINT8 *>(Pool)[I] = 0;
  }
  return Pool;
}

VOID FreePoolMemory(VOID *Pool) {
  if (Pool != nullptr) {
    gBS->FreePool(Pool);
  }
}
