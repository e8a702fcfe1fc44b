// The type of the catalogue's field tables: one named bit field of a
// register, and the value it reads from a register set.
#pragma once
#include "CpuidRegisters.h"
#include "Print.h"
#include "RowNames.h"
#include "Uefi.h"

// The one pool of the field tables' labels (generated from the tables by
// scripts/generate_field_labels.py): kFieldLabels and kFieldLabelStarts.
#include "FieldLabels.inc"

inline constexpr UINT16 kNoFieldLabel = 0xFFFF;
inline constexpr UINTN kFieldLabelCount = sizeof(kFieldLabelStarts) / sizeof(kFieldLabelStarts[0]);
static_assert(sizeof(kFieldLabels) < kNoFieldLabel, "every label's offset fits 16 bits");

// Called only where a row is made at compile time with a label that is not
// in the pool: not constexpr, so that the build stops there.
inline void TheLabelIsNotInTheFieldLabelPool() {}

// The offset of Label in kFieldLabels (a binary search of the sorted pool),
// or kNoFieldLabel.
constexpr UINT16 FieldLabelAt(const CHAR8 *Label) {
  if (Label != nullptr) {
    UINTN Low = 0;
    UINTN High = kFieldLabelCount;
    while (Low < High) {
      const UINTN Middle = Low + (High - Low) / 2;
      const CHAR8 *Entry = kFieldLabels + kFieldLabelStarts[Middle];
      UINTN I = 0;
      while (Entry[I] != 0 && Entry[I] == Label[I]) {
        ++I;
      }
      const auto A = static_cast<UINT8>(Entry[I]);
      const auto B = static_cast<UINT8>(Label[I]);
      if (A == B) {
        return kFieldLabelStarts[Middle];
      }
      if (A < B) {
        Low = Middle + 1;
      } else {
        High = Middle;
      }
    }
  }
  if (__builtin_is_constant_evaluated()) {
    TheLabelIsNotInTheFieldLabelPool();
  }
  return kNoFieldLabel;
}

// One named bit field of a register: its label (an offset in the label
// pool), lowest bit, width and register, in one 32-bit word: no pointer, so
// a table costs the same on both targets and needs no relocation.
struct Field {
  UINT16 LabelAt;
  UINT8 LowBit;
  UINT8 Width : 6;
  CpuidRegister Register : 2;

  constexpr const CHAR8 *Label() const { return LabelAt == kNoFieldLabel ? nullptr : kFieldLabels + LabelAt; }
};
static_assert(sizeof(Field) == 4, "a field row is one 32-bit word");

constexpr Field MakeField(CpuidRegister Register, const CHAR8 *Label, UINT8 LowBit, UINT8 Width) {
  return Field{FieldLabelAt(Label), LowBit, Width, Register};
}

// Table rows are written as the processor vendor's documents write them:
// a single bit, or a range from the highest bit down to the lowest.
constexpr Field Flag(CpuidRegister Register, const CHAR8 *Label, UINT8 Bit) {
  return MakeField(Register, Label, Bit, 1);
}
constexpr Field Bits(CpuidRegister Register, const CHAR8 *Label, UINT8 High, UINT8 Low) {
  return MakeField(Register, Label, Low, static_cast<UINT8>(High - Low + 1));
}

constexpr bool IsValidField(const Field &F) {
  if (F.Label() == nullptr || F.Width == 0 || F.LowBit + F.Width > 32) {
    return false;
  }
  const UINTN Length = TextLength(F.Label());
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
