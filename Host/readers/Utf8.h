// Code points written as UTF-8.
#pragma once
#include <cstdint>
#include <string>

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

// UTF-16 text (every unit a code point: the console's UCS-2) to UTF-8.
inline std::string ToUtf8(const std::u16string &Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char16_t C : Text) {
    AppendUtf8(Out, C);
  }
  return Out;
}

// UTF-8 text to the console's UCS-2: a byte that begins no well-formed
// sequence, and a code point past the 16-bit range, become U+FFFD.
inline std::u16string FromUtf8(const std::string &Text) {
  std::u16string Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    const auto Lead = static_cast<uint8_t>(Text[I]);
    const size_t Length = Lead < 0x80 ? 1 : Lead >= 0xC2 && Lead < 0xE0 ? 2 : Lead >= 0xE0 && Lead < 0xF0 ? 3 : 0;
    uint32_t Code = Length == 1 ? Lead : Length == 2 ? Lead & 0x1Fu : Lead & 0x0Fu;
    bool Formed = Length != 0 && I + Length <= Text.size();
    for (size_t K = 1; Formed && K < Length; ++K) {
      const auto Next = static_cast<uint8_t>(Text[I + K]);
      Formed = (Next & 0xC0) == 0x80;
      Code = (Code << 6) | (Next & 0x3Fu);
    }
    // An overlong three-byte form or a surrogate is no character.
    Formed = Formed && !(Length == 3 && (Code < 0x800 || (Code >= 0xD800 && Code < 0xE000)));
    Out += Formed ? static_cast<char16_t>(Code) : u'\uFFFD';
    I += Formed ? Length : 1;
  }
  return Out;
}
