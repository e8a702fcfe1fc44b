// Reading a line of text: white space and hex digits as the readers take
// them, the line as the line forms take it, a cursor that reads a line from
// left to right, and the text of a line quoted in an error message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "LineForms.h"

inline bool IsSpace(char C) { return IsLineSpace(C); }
inline bool IsHexDigit(char C) { return IsHexText(C); }

// The value of each byte as a hex digit, or 0xFF: a dump's query lines are
// mostly hex digits, read one lookup each.
struct HexDigitValues {
  uint8_t Value[256];
  constexpr HexDigitValues() : Value() {
    for (unsigned U = 0; U < 256; ++U) {
      const char C = static_cast<char>(U);
      Value[U] = !IsHexText(C) ? 0xFF : static_cast<uint8_t>(C <= '9' ? C - '0' : (C | 0x20) - 'a' + 10);
    }
  }
};
inline constexpr HexDigitValues kHexDigitValues;

// The 8 hex digits at At (8 bytes that must be there), or false. Read as
// one word: a dump is mostly such words, five a query line.
inline bool Hex8At(const char *At, uint32_t &Value) {
  uint64_t W;
  std::memcpy(&W, At, sizeof W);
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = kOnes * 0x80;
  if ((W & kHigh) != 0) {
    return false;
  }
  // Each byte below 0x80: adding 0x80 - A sets its top bit where it is at
  // least A, and carries into no other byte.
  const auto AtLeast = [](uint64_t X, uint64_t A) { return (X + kOnes * (0x80 - A)) & kHigh; };
  const uint64_t Lower = W | (kOnes * 0x20);
  const uint64_t Digit = AtLeast(W, '0') & ~AtLeast(W, '9' + 1);
  const uint64_t Letter = AtLeast(Lower, 'a') & ~AtLeast(Lower, 'f' + 1);
  if ((Digit | Letter) != kHigh) {
    return false;
  }
  // The digits' values, the first digit in the lowest byte, then packed
  // two, four and eight to a number.
  const uint64_t N = (W & (kOnes * 0x0F)) + (Letter >> 7) * 9;
  uint64_t P = ((N & 0x000F000F000F000Fu) << 4) | ((N & 0x0F000F000F000F00u) >> 8);
  P = (P | (P >> 8)) & 0x0000FFFF0000FFFFu;
  P = (P | (P >> 16)) & 0xFFFFFFFFu;
  Value = __builtin_bswap32(static_cast<uint32_t>(P));
  return true;
}

// A line as the line forms take it, and back.
inline LineText AsLineText(std::string_view Text) { return {Text.data(), Text.size()}; }
inline std::string_view AsView(LineText Text) { return {Text.Start, Text.Length}; }

// The text without the white space around it (a capture may pad a line).
std::string_view Strip(std::string_view Text);

// Eight upper-case hex digits, as the report writes registers and leaves.
std::string Hex8(uint32_t Value);

// Text of a file quoted in an error message: control and non-ASCII bytes
// as \xNN, shortened when long.
std::string QuoteForMessage(std::string_view Text);

class TextCursor {
 public:
  explicit TextCursor(std::string_view Text) : Text_(Text) {}

  bool AtEnd() const { return Pos_ >= Text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : Text_[Pos_]; }
  std::string_view Rest() const { return Text_.substr(Pos_ < Text_.size() ? Pos_ : Text_.size()); }
  void Skip(size_t N) { Pos_ = Pos_ + N > Text_.size() ? Text_.size() : Pos_ + N; }

  // Skips white space; true if there was any.
  bool SkipSpace() {
    const size_t Start = Pos_;
    while (!AtEnd() && IsSpace(Text_[Pos_])) {
      ++Pos_;
    }
    return Pos_ != Start;
  }
  // Consumes Literal if the text continues with it.
  bool Take(std::string_view Literal) {
    if (Rest().substr(0, Literal.size()) != Literal) {
      return false;
    }
    Pos_ += Literal.size();
    return true;
  }
  // Consumes hex digits; true when there were MinDigits..MaxDigits of them.
  bool Hex32(uint32_t &Value, size_t MinDigits, size_t MaxDigits) {
    // Registers and leaves are written with 8 digits: those are read
    // without a check of the end at each digit.
    if (Pos_ + 8 < Text_.size() && MinDigits <= 8 && MaxDigits >= 8) {
      uint32_t V = 0;
      if (Hex8At(Text_.data() + Pos_, V) && !IsHexDigit(Text_[Pos_ + 8])) {
        Value = V;
        Pos_ += 8;
        return true;
      }
    }
    uint64_t V = 0;
    size_t N = 0;
    while (!AtEnd()) {
      const unsigned D = kHexDigitValues.Value[static_cast<unsigned char>(Text_[Pos_])];
      if (D == 0xFF) {
        break;
      }
      if (N < 16) {
        V = (V << 4) | D;
      }
      ++N;
      ++Pos_;
    }
    if (N < MinDigits || N > MaxDigits) {
      return false;
    }
    Value = static_cast<uint32_t>(V);
    return true;
  }
  // The word that starts here (up to white space or one of Stops), for
  // error messages; shortened when long.
  std::string Word(std::string_view Stops = "") const {
    size_t I = Pos_;
    while (I < Text_.size() && !IsSpace(Text_[I]) && Stops.find(Text_[I]) == std::string_view::npos) {
      ++I;
    }
    return QuoteForMessage(Text_.substr(Pos_, I - Pos_));
  }

 private:
  std::string_view Text_;
  size_t Pos_ = 0;
};
