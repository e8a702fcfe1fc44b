// What a catalogue row names and in which form: its header's name and form,
// and its fields' labels. The line forms (report/LineForms.h) print and parse
// these; the catalogue checks its rows against them at compile time.
#pragma once
#include "Uefi.h"

// The header line: "NAME (Leaf %08x)" or "NAME (Leaf %08x, Sub-Leaf %08x)".
enum class HeaderForm : UINT8 { Leaf, SubLeaf };

// Every header name starts with this and holds only A-Z, 0-9 and _.
inline constexpr CHAR8 kHeaderNamePrefix[] = "CPUID_";
// The longest header name of the catalogue, with room to grow; a longer one
// fails the catalogue's check.
inline constexpr UINTN kMaxHeaderNameLength = 63;

constexpr BOOLEAN IsHeaderNameChar(CHAR8 C) { return (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_'; }

constexpr BOOLEAN IsHeaderName(const CHAR8 *Name) {
  if (Name == nullptr) {
    return false;
  }
  UINTN I = 0;
  for (; Name[I] != 0; ++I) {
    if (!IsHeaderNameChar(Name[I]) || (I < sizeof(kHeaderNamePrefix) - 1 && Name[I] != kHeaderNamePrefix[I])) {
      return false;
    }
  }
  return I > sizeof(kHeaderNamePrefix) - 1 && I <= kMaxHeaderNameLength;
}

// The longest field label: the field line's label column holds it and the
// separator's colon.
inline constexpr UINTN kMaxFieldLabelLength = 41;
