#include "ReportLines.h"

namespace {

const CHAR8 *const kRegisterLabels[] = {"Eax", "Ebx", "Ecx", "Edx"};

UINT32 RegisterValue(const CpuidRegisters &Registers, CpuidRegister Register) {
  switch (Register) {
    case CpuidRegister::Eax:
      return Registers.Eax;
    case CpuidRegister::Ebx:
      return Registers.Ebx;
    case CpuidRegister::Ecx:
      return Registers.Ecx;
    case CpuidRegister::Edx:
      return Registers.Edx;
  }
  return 0;
}

}  // namespace

UINT32 FieldValue(const CpuidRegisters &Registers, const Field &F) {
  const UINT32 Shifted = RegisterValue(Registers, F.Register) >> F.LowBit;
  // A 32-bit wide field keeps the whole register; shifting by 32 would not.
  return F.Width >= 32 ? Shifted : Shifted & ((1u << F.Width) - 1u);
}

void PrintRegisterLine(const CpuidRegisters &Registers) {
  Print(u"  EAX:%08x  EBX:%08x  ECX:%08x  EDX:%08x\n", Registers.Eax, Registers.Ebx, Registers.Ecx, Registers.Edx);
}

void PrintFields(const CpuidRegisters &Registers, const Field *Table, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    const Field &F = Table[I];
    Print(u"%5a%42a: %x\n", kRegisterLabels[static_cast<UINT8>(F.Register)], F.Label, FieldValue(Registers, F));
  }
}

UINT64 FieldValue(UINT64 Value, const Field64 &F) {
  const UINT64 Shifted = Value >> F.LowBit;
  return F.Width >= 64 ? Shifted : Shifted & ((1ull << F.Width) - 1u);
}

void PrintFields(UINT64 Value, const Field64 *Table, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    const Field64 &F = Table[I];
    const UINT64 V = FieldValue(Value, F);
    const UINT32 High = static_cast<UINT32>(V >> 32);
    // Print takes 32-bit values: a wider one is its high half, then the
    // low half in eight digits.
    if (High != 0) {
      Print(u"%5a%42a: %x%08x\n", "", F.Label, High, static_cast<UINT32>(V));
    } else {
      Print(u"%5a%42a: %x\n", "", F.Label, static_cast<UINT32>(V));
    }
  }
}

void PrintNotSupported() { Print(u"  Not Supported\n"); }

void StoreRegisterText(CHAR8 *Target, UINT32 Value) {
  for (UINTN I = 0; I < 4; ++I) {
    Target[I] = static_cast<CHAR8>((Value >> (8 * I)) & 0xFF);
  }
}

void MaskControlBytes(CHAR8 *Text) {
  for (; *Text != 0; ++Text) {
    const UINT8 Byte = static_cast<UINT8>(*Text);
    if (Byte < 0x20 || Byte == 0x7F || (Byte >= 0x80 && Byte <= 0x9F)) {
      *Text = '?';
    }
  }
}
