// RDMSR and WRMSR, built into the images only: the host build answers
// through its own seam (Host/tool/MsrSource.cpp). Each instruction stands
// between two global labels of its asm (Msr.h): the guard's #GP handler
// knows its access's fault by the first and resumes at the second
// (MsrGuard.cpp). Two copies of one label would not assemble, so neither
// function may be inlined.
#include "Msr.h"

__attribute__((noinline)) UINT64 AsmReadMsr64(UINT32 Index) {
  // Zero before the instruction: a read the guard skips leaves them so.
  UINT32 Low = 0;
  UINT32 High = 0;
  __asm__ volatile(
      ".globl tarvik_rdmsr\n"
      "tarvik_rdmsr:\n\t"
      "rdmsr\n"
      ".globl tarvik_rdmsr_end\n"
      "tarvik_rdmsr_end:"
      : "+a"(Low), "+d"(High)
      : "c"(Index)
      : "memory");
  return (static_cast<UINT64>(High) << 32) | Low;
}

__attribute__((noinline)) void AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  const UINT32 Low = static_cast<UINT32>(Value);
  const UINT32 High = static_cast<UINT32>(Value >> 32);
  __asm__ volatile(
      ".globl tarvik_wrmsr\n"
      "tarvik_wrmsr:\n\t"
      "wrmsr\n"
      ".globl tarvik_wrmsr_end\n"
      "tarvik_wrmsr_end:"
      :
      : "c"(Index), "a"(Low), "d"(High)
      : "memory");
}

const CHAR8 *MsrsUnreachableReason() { return nullptr; }

void StopAfterUnexpectedFault() {
  for (;;) {
    __asm__ volatile("cli\n\thlt");
  }
}
