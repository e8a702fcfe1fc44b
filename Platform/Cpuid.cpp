// The CPUID instruction, built into the images only: the host build answers
// ExecuteCpuid through its own seam (Host/tool/CpuidSource.cpp), from a dump or
// from the processor it runs on.
#include "Cpuid.h"

void ExecuteCpuid(UINT32 Leaf, UINT32 SubLeaf, BOOLEAN HasSubLeaf, UINT8 /*Kept*/, UINT32 *Registers) {
  UINT32 A, B, C, D;
  if (HasSubLeaf) {
    __asm__ volatile("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf), "c"(SubLeaf));
  } else {
    // ECX is left as it is: these leaves take no sub-leaf.
    __asm__ volatile("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Leaf));
  }
  Registers[0] = A;
  Registers[1] = B;
  Registers[2] = C;
  Registers[3] = D;
}
