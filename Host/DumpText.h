// Text handling shared by the dump readers: reading a file whole within a
// size bound, turning UTF-16 or UTF-8 with a byte-order mark into UTF-8,
// walking its lines (LF, CR LF or CR) within a length bound, and a small
// cursor for parsing a line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct TextLine {
  size_t Number;          // 1-based, as an editor counts
  std::string_view Text;  // without the line end
};

inline bool IsSpace(char C) { return C == ' ' || C == '\t' || C == '\v' || C == '\f'; }
inline bool IsHexDigit(char C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'F') || (C >= 'a' && C <= 'f'); }

// Reads the whole file (or standard input for "-"). A file of more than
// MaxBytes is refused, without reading past the bound.
bool ReadWholeFile(const std::string &Path, std::string &Out, std::string &Error, size_t MaxBytes);

// One code point as UTF-8 at Out, which has room for 4 bytes; returns the
// end of what it wrote.
inline char *EncodeUtf8(char *Out, uint32_t Code) {
  if (Code < 0x80) {
    *Out++ = static_cast<char>(Code);
  } else if (Code < 0x800) {
    *Out++ = static_cast<char>(0xC0 | (Code >> 6));
    *Out++ = static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    *Out++ = static_cast<char>(0xE0 | (Code >> 12));
    *Out++ = static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    *Out++ = static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    *Out++ = static_cast<char>(0xF0 | (Code >> 18));
    *Out++ = static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    *Out++ = static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    *Out++ = static_cast<char>(0x80 | (Code & 0x3F));
  }
  return Out;
}

// One code point, appended as UTF-8.
inline void AppendUtf8(std::string &Out, uint32_t Code) {
  char Bytes[4];
  Out.append(Bytes, EncodeUtf8(Bytes, Code));
}

// Raw bytes to UTF-8: UTF-16 LE or BE with a byte-order mark (or LE text
// without one, recognised by its zero high bytes), UTF-8 with or without a
// byte-order mark, ASCII. Text is the UTF-8: UTF-16 decoded into Buffer,
// anything else Raw itself (after its mark), not a copy of it.
bool DecodeDumpText(const std::string &Raw, std::string &Buffer, std::string_view &Text, std::string &Error,
                    const std::string &Name);

// Walks the lines of a text one at a time, so that reading a file costs no
// memory per line. LF, CR LF and a CR alone each end a line; CRs right
// before an LF are one line end with it (a serial capture may end lines
// with CR CR LF). With MaxCharacters, a line longer than that (in code
// points of the UTF-8 text, so that non-ASCII text is not cut short) ends
// the walk, and TooLongLine() says which it was: a reader checks each line
// as it reads it, not the whole file first.
class LineCursor {
 public:
  explicit LineCursor(std::string_view Text, size_t MaxCharacters = 0) : Text_(Text), MaxCharacters_(MaxCharacters) {}
  bool Next(TextLine &Line);
  // The number of the line that ended the walk for its length, or 0.
  size_t TooLongLine() const { return TooLongLine_; }
  // The message for it: "NAME:LINE: line longer than ...".
  std::string TooLongError(const std::string &Name) const;

 private:
  std::string_view Text_;
  size_t MaxCharacters_;
  size_t Pos_ = 0;
  size_t Number_ = 0;
  bool LfKnown_ = false;
  size_t NextLf_ = 0;      // the first LF at or after Pos_ (or the end), while Pos_ <= NextLf_
  size_t LoneCrsEnd_ = 0;  // CRs before this offset end a line each
  size_t TooLongLine_ = 0;
};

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
    uint64_t V = 0;
    size_t N = 0;
    while (!AtEnd() && IsHexDigit(Text_[Pos_])) {
      const char C = Text_[Pos_];
      const unsigned D = C <= '9' ? unsigned(C - '0') : unsigned((C | 0x20) - 'a' + 10);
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
