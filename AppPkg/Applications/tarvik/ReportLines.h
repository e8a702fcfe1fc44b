// The line forms every report is built from, and the field tables that the
// reports hand to the one generic field printer.
#pragma once
#include "Cpuid.h"
#include "Print.h"
#include "Uefi.h"

// The four outputs of one CPUID query. A report zero-initialises it and
// fetches only the registers it shows, so a register it leaves alone reads 0.
struct CpuidRegisters {
  UINT32 Eax;
  UINT32 Ebx;
  UINT32 Ecx;
  UINT32 Edx;
};

enum class CpuidRegister : UINT8 { Eax, Ebx, Ecx, Edx };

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

constexpr CpuidRegister Eax = CpuidRegister::Eax;
constexpr CpuidRegister Ebx = CpuidRegister::Ebx;
constexpr CpuidRegister Ecx = CpuidRegister::Ecx;
constexpr CpuidRegister Edx = CpuidRegister::Edx;

// The field label column is 42 wide and holds a colon after it; a longer
// label would push its colon out of line with every other field line.
constexpr UINTN kMaxFieldLabelLength = 41;

constexpr bool IsValidField(const Field &F) {
  if (F.Label == nullptr || F.Width == 0 || F.LowBit + F.Width > 32) {
    return false;
  }
  const UINTN Length = TextLength(F.Label);
  return Length > 0 && Length <= kMaxFieldLabelLength;
}

template <UINTN N>
constexpr bool AreValidFields(const Field (&Table)[N]) {
  for (const Field &F : Table) {
    if (!IsValidField(F)) {
      return false;
    }
  }
  return true;
}

// The value of one field of a register set: shifted down and masked.
UINT32 FieldValue(const CpuidRegisters &Registers, const Field &F);

// "  EAX:%08x  EBX:%08x  ECX:%08x  EDX:%08x\n"
void PrintRegisterLine(const CpuidRegisters &Registers);

// One field line, "%5a%42a: %x\n", for every row of the table, in order.
void PrintFields(const CpuidRegisters &Registers, const Field *Table, UINTN Count);

template <UINTN N>
void PrintFields(const CpuidRegisters &Registers, const Field (&Table)[N]) {
  PrintFields(Registers, Table, N);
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

UINT64 FieldValue(UINT64 Value, const Field64 &F);

// One field line for every row, in the leaves' form with the register
// column left blank: "%5a%42a: %x\n", the value up to 16 digits.
void PrintFields(UINT64 Value, const Field64 *Table, UINTN Count);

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
