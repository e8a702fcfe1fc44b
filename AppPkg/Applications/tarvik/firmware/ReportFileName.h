// The parts of a report file's name that say which processor it is: the
// stick's saved files and the uploaded ones both begin with them.
#pragma once
#include "NumberText.h"
#include "Uefi.h"

// A short 8-bit text built piece by piece; what passes its size is dropped.
template <UINTN N>
struct ShortText {
  CHAR8 Chars[N + 1];
  UINTN Length;

  void Add(CHAR8 C) {
    if (Length < N) {
      Chars[Length++] = C;
    }
    Chars[Length] = 0;
  }
  void Add(const CHAR8 *Text) {
    for (; *Text != 0; ++Text) {
      Add(*Text);
    }
  }
  // Value fits in Digits (1 to 8).
  void AddHex(UINT32 Value, UINTN Digits) {
    CHAR8 Hex[8];
    const UINTN Count = WriteHex(Value, Digits, kUpperHexDigits, Hex);
    for (UINTN I = 0; I < Count; ++I) {
      Add(Hex[I]);
    }
  }
  void AddDecimal(UINT32 Value, UINTN Digits) {
    UINT32 Scale = 1;
    for (UINTN I = 1; I < Digits; ++I) {
      Scale *= 10;
    }
    for (; Scale != 0; Scale /= 10) {
      Add(static_cast<CHAR8>('0' + Value / Scale % 10));
    }
  }
};

constexpr UINTN kVendorChars = 12;
// "GenuineIntel-000506E3-"
constexpr UINTN kProcessorPartChars = kVendorChars + 1 + 8 + 1;
using ProcessorPart = ShortText<kProcessorPartChars>;
// A saved report's name, "GenuineIntel-000506E3-001.txt": the processor's
// part, three digits, ".txt".
constexpr UINTN kReportNameChars = kProcessorPartChars + 3 + 4;
using ReportName = ShortText<kReportNameChars>;

// The name of Part's report number Number (1 to 999).
ReportName NumberedReportName(const ProcessorPart &Part, UINT32 Number);
// The number of the report Name (as a folder lists it) when it is one of
// Part's (in any case, as FAT matches names), or 0 for any other name.
UINT32 ReportNumberOf(const CHAR16 *Name, const ProcessorPart &Part);

// The vendor text of leaf 0x00 (letters and digits, anything else as "_"),
// leaf 0x01 EAX in eight hex digits, each followed by "-".
ProcessorPart ProcessorNamePart();
