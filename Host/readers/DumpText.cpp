#include "DumpText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DumpReader.h"

bool ReadWholeFile(const std::string &Path, std::string &Out, std::string &Error, size_t MaxBytes) {
  const bool Stdin = Path == "-";
  const std::string Name = Stdin ? "<stdin>" : Path;
  FILE *File = Stdin ? stdin : std::fopen(Path.c_str(), "rb");
  if (File == nullptr) {
    Error = Name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  Out.clear();
  char Buffer[65536];
  bool Ok = true;
  for (;;) {
    const size_t Got = std::fread(Buffer, 1, sizeof Buffer, File);
    Out.append(Buffer, Got);
    if (Out.size() > MaxBytes) {
      Error = Name + ": the file is larger than " + std::to_string(MaxBytes / (1024 * 1024)) +
              " MiB; no CPUID dump is that large";
      Ok = false;
      break;
    }
    if (Got < sizeof Buffer) {
      if (std::ferror(File)) {
        Error = Name + ": cannot read: " + std::strerror(errno);
        Ok = false;
      }
      break;
    }
  }
  if (!Stdin) {
    std::fclose(File);
  }
  return Ok;
}

namespace {

bool DecodeUtf16(const std::string &Raw, size_t Start, bool BigEndian, std::string &Out, std::string &Error,
                 const std::string &Name) {
  if ((Raw.size() - Start) % 2 != 0) {
    Error = Name + ": UTF-16 text with an odd number of bytes (the file is cut short)";
    return false;
  }
  Out.clear();
  Out.reserve(Raw.size() / 2);
  auto Unit = [&](size_t I) {
    const unsigned char A = static_cast<unsigned char>(Raw[I]);
    const unsigned char B = static_cast<unsigned char>(Raw[I + 1]);
    return BigEndian ? uint32_t(A << 8 | B) : uint32_t(B << 8 | A);
  };
  for (size_t I = Start; I < Raw.size(); I += 2) {
    uint32_t Code = Unit(I);
    if (Code >= 0xD800 && Code < 0xDC00 && I + 3 < Raw.size()) {
      const uint32_t Low = Unit(I + 2);
      if (Low >= 0xDC00 && Low < 0xE000) {
        Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
        I += 2;
      }
    }
    if (Code >= 0xD800 && Code < 0xE000) {
      Code = 0xFFFD;  // an unpaired surrogate
    }
    AppendUtf8(Out, Code);
  }
  return true;
}

}  // namespace

bool DecodeDumpText(const std::string &Raw, std::string &Out, std::string &Error, const std::string &Name) {
  auto Byte = [&](size_t I) { return I < Raw.size() ? static_cast<unsigned char>(Raw[I]) : 0x100u; };
  if (Byte(0) == 0xFF && Byte(1) == 0xFE) {
    return DecodeUtf16(Raw, 2, false, Out, Error, Name);
  }
  if (Byte(0) == 0xFE && Byte(1) == 0xFF) {
    return DecodeUtf16(Raw, 2, true, Out, Error, Name);
  }
  // UCS-2 text saved without a mark still shows itself: ASCII characters
  // followed by zero bytes.
  if (Raw.size() >= 4 && Byte(0) != 0 && Byte(0) < 0x80 && Byte(1) == 0 && Byte(2) != 0 && Byte(2) < 0x80 &&
      Byte(3) == 0) {
    return DecodeUtf16(Raw, 0, false, Out, Error, Name);
  }
  const size_t Start = Byte(0) == 0xEF && Byte(1) == 0xBB && Byte(2) == 0xBF ? 3 : 0;
  Out.assign(Raw, Start, std::string::npos);
  return true;
}

bool LineCursor::Next(TextLine &Line) {
  if (Pos_ >= Text_.size()) {
    return false;
  }
  const size_t Start = Pos_;
  size_t End = Start;
  if (Start >= LoneCrsEnd_) {
    while (End < Text_.size() && Text_[End] != '\n' && Text_[End] != '\r') {
      ++End;
    }
  }
  Pos_ = End + 1;
  if (End < Text_.size() && Text_[End] == '\r' && End >= LoneCrsEnd_) {
    size_t AfterCrs = End;
    while (AfterCrs < Text_.size() && Text_[AfterCrs] == '\r') {
      ++AfterCrs;
    }
    if (AfterCrs < Text_.size() && Text_[AfterCrs] == '\n') {
      Pos_ = AfterCrs + 1;
    } else {
      // Each CR of this run ends a line of its own; remembered so that a
      // long run is looked at once, not once per line.
      LoneCrsEnd_ = AfterCrs;
    }
  }
  Line = {++Number_, Text_.substr(Start, End - Start)};
  return true;
}

bool CheckDumpLines(std::string_view Text, std::string &Error, const std::string &Name) {
  LineCursor Lines(Text);
  TextLine L;
  while (Lines.Next(L)) {
    if (L.Text.size() <= kMaxDumpLineLength) {
      continue;
    }
    size_t Characters = 0;
    for (char C : L.Text) {
      Characters += (static_cast<unsigned char>(C) & 0xC0) != 0x80;
    }
    if (Characters > kMaxDumpLineLength) {
      Error = Name + ":" + std::to_string(L.Number) + ": line longer than " + std::to_string(kMaxDumpLineLength) +
              " characters; not a CPUID dump";
      return false;
    }
  }
  return true;
}
