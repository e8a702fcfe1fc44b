// Leaf 0x02: the registers, then one descriptor line for every descriptor
// byte that the descriptor table knows.
#include "CacheDescriptors.h"
#include "ReportLines.h"
#include "Reports.h"

const CacheDescriptorEntry *FindCacheDescriptor(UINT8 Descriptor) {
  // A zero byte is an empty slot, not a descriptor worth a line.
  if (Descriptor == 0) {
    return nullptr;
  }
  for (UINTN I = 0; I < kCacheDescriptorCount; ++I) {
    if (kCacheDescriptorTable[I].Descriptor == Descriptor) {
      return &kCacheDescriptorTable[I];
    }
  }
  return nullptr;
}

namespace {

// A register with bit 31 set holds no valid descriptors.
constexpr UINT32 kInvalidDescriptors = 0x80000000;

void PrintDescriptors(UINT32 Register, UINTN FirstByte) {
  if ((Register & kInvalidDescriptors) != 0) {
    return;
  }
  for (UINTN Byte = FirstByte; Byte < 4; ++Byte) {
    const CacheDescriptorEntry *Entry = FindCacheDescriptor(static_cast<UINT8>(Register >> (8 * Byte)));
    if (Entry != nullptr) {
      PrintDescriptorLine(CacheDescriptorCategoryName(Entry->Category), Entry->Description);
    }
  }
}

}  // namespace

void ReportCacheInfo(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  // Queried once: the low byte of EAX was meant as the number of queries
  // needed for all descriptors, and Intel documents it as always 01H.
  AsmCpuid(Row.Leaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintReport(Row, 0, Registers);

  // The low byte of EAX is that count, not a descriptor.
  PrintDescriptors(Registers.Eax, 1);
  PrintDescriptors(Registers.Ebx, 0);
  PrintDescriptors(Registers.Ecx, 0);
  PrintDescriptors(Registers.Edx, 0);
}
