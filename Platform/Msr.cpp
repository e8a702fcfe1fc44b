// RDMSR and WRMSR, built into the images only: the host build answers
// through its own seam (Host/MsrSource.cpp). Each instruction stands alone
// in its asm, two bytes without a prefix, which is what the guard's #GP
// handler skips (MsrGuard.cpp).
#include "Msr.h"

UINT64 AsmReadMsr64(UINT32 Index) {
  // Zero before the instruction: a read the guard skips leaves them so.
  UINT32 Low = 0;
  UINT32 High = 0;
  __asm__ volatile("rdmsr" : "+a"(Low), "+d"(High) : "c"(Index) : "memory");
  return (static_cast<UINT64>(High) << 32) | Low;
}

void AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  const UINT32 Low = static_cast<UINT32>(Value);
  const UINT32 High = static_cast<UINT32>(Value >> 32);
  __asm__ volatile("wrmsr" : : "c"(Index), "a"(Low), "d"(High) : "memory");
}

BOOLEAN MsrsReachable() { return true; }

void StopAfterUnexpectedFault() {
  for (;;) {
    __asm__ volatile("cli\n\thlt");
  }
}
