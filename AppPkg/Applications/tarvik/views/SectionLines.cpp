// The sections' line builder and their lists of processors.
#include "SectionLines.h"

#include "Print.h"

namespace {

constexpr const CHAR8 *kContinuation = "    ";

}  // namespace

// The helpers are used all over the sections; kept out of line (noinline)
// so that the images carry each once.
__attribute__((noinline)) void SectionLine::Put(const CHAR8 *Piece) {
  for (; *Piece != 0 && Length < kSectionWidth; ++Piece) {
    Text[Length++] = *Piece;
  }
}

void SectionLine::PutNumber(UINT32 Value) {
  CHAR8 Number[11];
  FormatNumber(Value, false, Number);
  Put(Number);
}

void SectionLine::Flush() {
  Text[Length] = 0;
  PrintLine(Text);
  Length = 0;
}

__attribute__((noinline)) void FormatNumber(UINT32 Value, BOOLEAN Hex, CHAR8 *Out) {
  CHAR8 Digits[10];
  UINTN Count = 0;
  do {
    if (Hex) {
      Digits[Count++] = "0123456789ABCDEF"[Value & 0xF];
      Value >>= 4;
    } else {
      // A 32-bit division by a constant: no 64-bit division helper needed.
      Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
      Value /= 10;
    }
  } while (Value != 0);
  UINTN Length = 0;
  while (Count > 0) {
    Out[Length++] = Digits[--Count];
  }
  Out[Length] = 0;
}

void PutNumberList(SectionLine &Line, const NumberList &List) {
  BOOLEAN FirstItem = true;
  for (UINTN I = List.First; I != kEndOfNumberList; I = List.Next(List.Context, I)) {
    UINT32 Low = 0;
    CHAR8 Item[24];
    if (!List.Number(List.Context, I, Low)) {
      Item[0] = '?';
      Item[1] = 0;
    } else {
      // The run goes on while the list's next processor has the next number.
      UINT32 High = Low;
      UINTN Last = I;
      for (UINTN J = List.Next(List.Context, I); J != kEndOfNumberList; J = List.Next(List.Context, J)) {
        UINT32 Following = 0;
        if (!List.Number(List.Context, J, Following) || Following != High + 1) {
          break;
        }
        High = Following;
        Last = J;
      }
      I = Last;
      FormatNumber(Low, List.Hex, Item);
      if (High != Low) {
        const UINTN Length = TextLength(Item);
        Item[Length] = '-';
        FormatNumber(High, List.Hex, Item + Length + 1);
      }
    }
    // Each line keeps room for the comma that says the list goes on.
    if (!FirstItem) {
      if (Line.Length + 2 + TextLength(Item) + 1 > kSectionWidth) {
        Line.Put(",");
        Line.Flush();
        Line.Put(kContinuation);
      } else {
        Line.Put(", ");
      }
    }
    Line.Put(Item);
    FirstItem = false;
  }
  Line.Flush();
}
