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
