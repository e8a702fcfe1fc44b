/*
 * Decodes register bit fields from table rows into printed lines, and unpacks and masks text held
 * in registers.
 */
#include "ReportLines.h"

UINT32 FieldValue(const CpuidRegisters &Registers, const Field &F) {
  // C1States (bits 7 to 4) of EDX 0x00001120: shifted to 0x112, masked with 0xF, gives 2.
  const UINT32 Shifted = RegisterValue(Registers, F.Register) >> F.LowBit;
  // A 32-bit wide field keeps the whole register; shifting by 32 would not.
  return F.Width >= 32 ? Shifted : Shifted & ((1u << F.Width) - 1u);
}

void PrintFields(const CpuidRegisters &Registers, const Field *Table, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    const Field &F = Table[I];
    PrintFieldLine(F.Register, F.Label, FieldValue(Registers, F));
  }
}

void PrintNotSupported() { Print(u"  Not Supported\n"); }

// Writes exactly four bytes and no NUL; 0x756E6547 becomes "Genu".
void StoreRegisterText(CHAR8 *Target, UINT32 Value) {
  for (UINTN I = 0; I < 4; ++I) {
    Target[I] = static_cast<CHAR8>((Value >> (8 * I)) & 0xFF);
  }
}

void MaskControlBytes(CHAR8 *Text) {
  for (; *Text != 0; ++Text) {
    // Compared as a signed char, bytes from 0xA0 up would be negative and be masked too.
    const UINT8 Byte = static_cast<UINT8>(*Text);
    if (Byte < 0x20 || Byte == 0x7F || (Byte >= 0x80 && Byte <= 0x9F)) {
      *Text = '?';
    }
  }
}
