// The text of a dump file: reading a file whole within a size bound,
// turning UTF-16 or UTF-8 with a byte-order mark into UTF-8, and walking its
// lines (LF, CR LF or CR) within a length bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "TextCursor.h"
#include "Utf8.h"

struct TextLine {
  size_t Number;          // 1-based, as an editor counts
  std::string_view Text;  // without the line end
};

// Reads the whole file (or standard input for "-"). A file of more than
// MaxBytes is refused, without reading past the bound.
bool ReadWholeFile(const std::string &Path, std::string &Out, std::string &Error, size_t MaxBytes);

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
  size_t NextLf_ = 0;  // the first LF at or after Pos_ (or the end), while Pos_ <= NextLf_
  static constexpr size_t kMaxCrWindow = size_t{1} << 30;
  size_t CrWindow_ = 4096;
  // The first CR at or after Pos_ while Pos_ <= NextCr_, or CrSearchedTo_
  // when the search up to there found none.
  size_t NextCr_ = 0;
  size_t CrSearchedTo_ = 0;
  size_t LoneCrsEnd_ = 0;  // CRs before this offset end a line each
  size_t TooLongLine_ = 0;
};
