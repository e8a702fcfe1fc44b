// A buffer in pool memory that grows by doubling, for text whose length is
// known only once it is written (a report's copy, a rendered report).
#pragma once
#include "Uefi.h"

// Makes room for at least Needed bytes: a new pool of First bytes, or of
// twice Capacity, doubled until it holds Needed; the Used bytes are copied
// over and the old pool freed. False, and the buffer as it was, when the
// pool cannot be had.
bool GrowPoolBuffer(VOID *&Buffer, UINTN &Capacity, UINTN Used, UINTN Needed, UINTN First);
