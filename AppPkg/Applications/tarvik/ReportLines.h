// The field tables that the reports hand to the one generic field printer,
// and the text helpers of the reports' own lines.
#pragma once
#include "Cpuid.h"
#include "CpuidRegisters.h"
#include "LineForms.h"
#include "Print.h"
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
UINT32 FieldValue(const CpuidRegisters &Registers, const Field &F);

// One field line for every row of the table, in order.
void PrintFields(const CpuidRegisters &Registers, const Field *Table, UINTN Count);

template <UINTN N>
void PrintFields(const CpuidRegisters &Registers, const Field (&Table)[N]) {
  PrintFields(Registers, Table, N);
}

// "  Not Supported\n"
void PrintNotSupported();

// Text that the processor chooses (vendor signature, brand strings) is
// printed with every control byte (below 0x20, 0x7F, 0x80 to 0x9F) shown as
// '?': such a byte would otherwise end a report line early, forge a line the
// processor never reported, or drive the user's terminal. The text ends at
// its first NUL.
void MaskControlBytes(CHAR8 *Text);

// Stores the four bytes of a register, lowest first: the order in which the
// processor's vendor and brand texts are laid out in its registers.
void StoreRegisterText(CHAR8 *Target, UINT32 Value);
