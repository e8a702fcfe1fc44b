// The type of the catalogue's field tables: one named bit field of a
// register, and the value it reads from a register set.
#pragma once
#include "CpuidRegisters.h"
#include "Print.h"
#include "RowNames.h"
#include "Uefi.h"

// One named bit field of a register: register, label, lowest bit, width.
// The label pointer comes first so that a row packs into two words.
struct Field {
  const CHAR8 *Label;
  CpuidRegister Register;
  UINT8 LowBit;
  UINT8 Width;
};
static_assert(sizeof(Field) == 2 * sizeof(VOID *), "a field row is two words");

// Table rows are written as the processor vendor's documents write them:
// a single bit, or a range from the highest bit down to the lowest.
constexpr Field Flag(CpuidRegister Register, const CHAR8 *Label, UINT8 Bit) { return Field{Label, Register, Bit, 1}; }
constexpr Field Bits(CpuidRegister Register, const CHAR8 *Label, UINT8 High, UINT8 Low) {
  return Field{Label, Register, Low, static_cast<UINT8>(High - Low + 1)};
}

constexpr bool IsValidField(const Field &F) {
  if (F.Label == nullptr || F.Width == 0 || F.LowBit + F.Width > 32) {
    return false;
  }
  const UINTN Length = TextLength(F.Label);
  return Length > 0 && Length <= kMaxFieldLabelLength;
}

// The value of one field of a register set: shifted down and masked.
constexpr UINT32 FieldValue(const CpuidRegisters &Registers, const Field &F) {
  const UINT32 Shifted = RegisterValue(Registers, F.Register) >> F.LowBit;
  // A 32-bit wide field keeps the whole register; shifting by 32 would not.
  return F.Width >= 32 ? Shifted : Shifted & ((1u << F.Width) - 1u);
}

// One named bit field of a 64-bit register (a model-specific register):
// label, lowest bit, width. Written as the 32-bit rows are.
struct Field64 {
  const CHAR8 *Label;
  UINT8 LowBit;
  UINT8 Width;
};

constexpr Field64 Flag64(const CHAR8 *Label, UINT8 Bit) { return Field64{Label, Bit, 1}; }
constexpr Field64 Bits64(const CHAR8 *Label, UINT8 High, UINT8 Low) {
  return Field64{Label, Low, static_cast<UINT8>(High - Low + 1)};
}

template <UINTN N>
constexpr bool AreValidFields(const Field64 (&Table)[N]) {
  for (const Field64 &F : Table) {
    if (F.Label == nullptr || F.Width == 0 || F.LowBit + F.Width > 64 || TextLength(F.Label) == 0 ||
        TextLength(F.Label) > kMaxFieldLabelLength) {
      return false;
    }
  }
  return true;
}

constexpr UINT64 FieldValue(UINT64 Value, const Field64 &F) {
  const UINT64 Shifted = Value >> F.LowBit;
  return F.Width >= 64 ? Shifted : Shifted & ((1ull << F.Width) - 1u);
}
