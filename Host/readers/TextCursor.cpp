/*
 * Trims text as a view into the caller's characters, and builds new strings for hex values and
 * quoted text.
 */
#include "TextCursor.h"

#include <cstdio>

std::string_view Strip(std::string_view Text) {
  size_t B = 0, E = Text.size();
  while (B < E && IsSpace(Text[B])) {
    ++B;
  }
  while (E > B && IsSpace(Text[E - 1])) {
    --E;
  }
  return Text.substr(B, E - B);
}

std::string Hex8(uint32_t Value) {
  // By hand, not snprintf: --json writes four of these for every block.
  std::string Digits(8, '0');
  // Fills from the right, lowest four bits first: 0x1A gives 0000001A.
  for (size_t I = 8; I-- > 0; Value >>= 4) {
    Digits[I] = "0123456789ABCDEF"[Value & 0xF];
  }
  return Digits;
}

std::string QuoteForMessage(std::string_view Text) {
  std::string W;
  for (size_t I = 0; I < Text.size(); ++I) {
    // Tested on the escaped length before each byte, so no escape is cut: 23 characters plus \x00
    // make 27 before the dots.
    if (W.size() >= 24) {
      W += "...";
      break;
    }
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C < 0x20 || C >= 0x7F) {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      W += Hex;
    } else {
      W += Text[I];
    }
  }
  return W;
}
