// The CPUID instruction, built into the images only: the host build answers
// AsmCpuid and AsmCpuidEx through its own seam (Host/CpuidSource.cpp), from
// a dump or from the processor it runs on.
#include "Cpuid.h"

namespace {

void Store(UINT32 *Target, UINT32 Value) {
  if (Target != nullptr) {
    *Target = Value;
  }
}

}  // namespace

UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  // ECX is left as it is: these leaves take no sub-leaf.
  __asm__ volatile("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index));
  Store(Eax, A);
  Store(Ebx, B);
  Store(Ecx, C);
  Store(Edx, D);
  return Index;
}

UINT32 AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ volatile("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(SubIndex));
  Store(Eax, A);
  Store(Ebx, B);
  Store(Ecx, C);
  Store(Edx, D);
  return Index;
}
