#include "DumpText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DumpReader.h"

bool ReadWholeFile(const std::string &Path, std::string &Out, std::string &Error, size_t MaxBytes) {
  const bool Stdin = Path == "-";
  const std::string Name = Stdin ? "<stdin>" : Path;
  const int File = Stdin ? STDIN_FILENO : open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (File < 0) {
    Error = Name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  const auto TooLarge = [&]() {
    Error = Name + ": the file is larger than " + std::to_string(MaxBytes / (1024 * 1024)) +
            " MiB; no CPUID dump is that large";
    return false;
  };
  // A file whose size is known is read in one read into room for one byte
  // more (a file that grows meanwhile shows it); a pipe in pieces.
  struct stat Info {};
  const bool Sized = fstat(File, &Info) == 0 && S_ISREG(Info.st_mode);
  if (Sized && size_t(Info.st_size) > MaxBytes) {
    if (!Stdin) {
      close(File);
    }
    return TooLarge();
  }
  Out.clear();
  size_t Used = 0;
  bool Ok = true;
  for (;;) {
    if (Out.size() == Used) {
      Out.resize(Sized && Used == 0 ? size_t(Info.st_size) + 1 : std::max<size_t>(65536, 2 * Used));
    }
    const ssize_t Got = read(File, Out.data() + Used, Out.size() - Used);
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      Error = Name + ": cannot read: " + std::strerror(errno);
      Ok = false;
      break;
    }
    if (Got == 0) {
      break;
    }
    Used += size_t(Got);
    if (Used > MaxBytes) {
      Ok = TooLarge();
      break;
    }
    // Less than asked of a file is its end: no second read to learn it.
    if (Sized && Used < Out.size()) {
      break;
    }
  }
  Out.resize(Ok ? Used : 0);
  if (!Stdin) {
    close(File);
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

bool DecodeDumpText(const std::string &Raw, std::string &Buffer, std::string_view &Text, std::string &Error,
                    const std::string &Name) {
  auto Byte = [&](size_t I) { return I < Raw.size() ? static_cast<unsigned char>(Raw[I]) : 0x100u; };
  bool Utf16 = false, BigEndian = false;
  size_t Start = 0;
  if (Byte(0) == 0xFF && Byte(1) == 0xFE) {
    Utf16 = true;
    Start = 2;
  } else if (Byte(0) == 0xFE && Byte(1) == 0xFF) {
    Utf16 = BigEndian = true;
    Start = 2;
  } else if (Raw.size() >= 4 && Byte(0) != 0 && Byte(0) < 0x80 && Byte(1) == 0 && Byte(2) != 0 && Byte(2) < 0x80 &&
             Byte(3) == 0) {
    // UCS-2 text saved without a mark still shows itself: ASCII characters
    // followed by zero bytes.
    Utf16 = true;
  }
  if (Utf16) {
    if (!DecodeUtf16(Raw, Start, BigEndian, Buffer, Error, Name)) {
      return false;
    }
    Text = Buffer;
    return true;
  }
  Start = Byte(0) == 0xEF && Byte(1) == 0xBB && Byte(2) == 0xBF ? 3 : 0;
  Text = std::string_view(Raw).substr(Start);
  return true;
}

bool LineCursor::Next(TextLine &Line) {
  if (Pos_ >= Text_.size() || TooLongLine_ != 0) {
    return false;
  }
  const size_t Start = Pos_;
  size_t End = Start;
  if (Start < LoneCrsEnd_) {
    // Inside a run of CRs that no LF follows: each ends an empty line.
    Pos_ = Start + 1;
  } else {
    // One LF search serves every line up to it: lines ended by lone CRs
    // (an old Mac file) do not search the rest of the text again each.
    if (!LfKnown_ || Start > NextLf_) {
      LfKnown_ = true;
      const void *Lf = std::memchr(Text_.data() + Start, '\n', Text_.size() - Start);
      NextLf_ = Lf != nullptr ? size_t(static_cast<const char *>(Lf) - Text_.data()) : Text_.size();
    }
    // Likewise one CR search serves the lines up to the CR it finds, within
    // a window past the line that doubles at each search: a file of LF
    // lines is searched for a CR a few times, not once a line, and a read
    // that stops early (at the second processor) does not search the rest
    // of the file.
    const bool NoCrSearched = NextCr_ == CrSearchedTo_;
    if (Start > NextCr_ || (NoCrSearched && CrSearchedTo_ < NextLf_)) {
      const size_t From = NoCrSearched ? std::max(Start, CrSearchedTo_) : Start;
      CrSearchedTo_ = std::min(Text_.size(), std::max(NextLf_, From) + CrWindow_);
      CrWindow_ = std::min(CrWindow_ * 2, kMaxCrWindow);
      const void *Cr = std::memchr(Text_.data() + From, '\r', CrSearchedTo_ - From);
      NextCr_ = Cr != nullptr ? size_t(static_cast<const char *>(Cr) - Text_.data()) : CrSearchedTo_;
    }
    if (NextCr_ >= NextLf_) {
      End = NextLf_;
      Pos_ = NextLf_ + 1;
    } else {
      End = NextCr_;
      size_t AfterCrs = End;
      while (AfterCrs < Text_.size() && Text_[AfterCrs] == '\r') {
        ++AfterCrs;
      }
      if (AfterCrs < Text_.size() && Text_[AfterCrs] == '\n') {
        Pos_ = AfterCrs + 1;
      } else {
        // Each CR of this run ends a line of its own; remembered so that a
        // long run is looked at once, not once per line.
        Pos_ = End + 1;
        LoneCrsEnd_ = AfterCrs;
      }
    }
  }
  Line = {++Number_, Text_.substr(Start, End - Start)};
  if (MaxCharacters_ != 0 && Line.Text.size() > MaxCharacters_) {
    size_t Characters = 0;
    for (char C : Line.Text) {
      Characters += (static_cast<unsigned char>(C) & 0xC0) != 0x80;
    }
    if (Characters > MaxCharacters_) {
      TooLongLine_ = Line.Number;
      return false;
    }
  }
  return true;
}

std::string LineCursor::TooLongError(const std::string &Name) const {
  return Name + ":" + std::to_string(TooLongLine_) + ": line longer than " + std::to_string(MaxCharacters_) +
         " characters; not a CPUID dump";
}
