#include "MachineStateText.h"

namespace {

// Exactly Digits upper- or lower-case hex digits (Digits 0: 1 to 16).
bool ParseHex(std::string_view Text, size_t Digits, uint64_t &Value) {
  if (Text.empty() || Text.size() > 16 || (Digits != 0 && Text.size() != Digits)) {
    return false;
  }
  Value = 0;
  for (char C : Text) {
    const bool Digit = C >= '0' && C <= '9';
    const bool Letter = (C | 0x20) >= 'a' && (C | 0x20) <= 'f';
    if (!Digit && !Letter) {
      return false;
    }
    Value = (Value << 4) | static_cast<uint64_t>(Digit ? C - '0' : (C | 0x20) - 'a' + 10);
  }
  return true;
}

bool StartsWith(std::string_view Text, std::string_view Prefix) { return Text.substr(0, Prefix.size()) == Prefix; }

constexpr std::string_view kRefused = "not readable";

}  // namespace

MachineStateLine ParseMachineStateLine(std::string_view Line) {
  MachineStateLine L;
  while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) {
    Line.remove_suffix(1);
  }
  if (!StartsWith(Line, "  ")) {
    return L;
  }
  constexpr std::string_view kRevision = "  Microcode revision: ";
  if (StartsWith(Line, kRevision)) {
    const std::string_view Value = Line.substr(kRevision.size());
    L.Type = MachineStateLine::Kind::Revision;
    L.Refused = Value == kRefused;
    L.HasValue = ParseHex(Value, 8, L.Value);
    return L;
  }
  if (StartsWith(Line, "  MSRs: not readable")) {
    L.Type = MachineStateLine::Kind::Unreachable;
    return L;
  }
  // Field lines have a blank register column of five.
  if (StartsWith(Line, "     ")) {
    const size_t Colon = Line.rfind(": ");
    const size_t Start = Line.find_first_not_of(' ');
    if (Colon != std::string_view::npos && Start < Colon && ParseHex(Line.substr(Colon + 2), 0, L.Value)) {
      L.Type = MachineStateLine::Kind::Field;
      L.HasValue = true;
      L.Name = std::string(Line.substr(Start, Colon - Start));
    }
    return L;
  }
  const size_t Open = Line.find(" (MSR ");
  const size_t Close = Line.find("): ");
  uint64_t Index = 0;
  if (Open == std::string_view::npos || Close != Open + 14 || !ParseHex(Line.substr(Open + 6, 8), 8, Index)) {
    return L;
  }
  const std::string_view Value = Line.substr(Close + 3);
  L.Refused = Value == kRefused;
  L.HasValue = ParseHex(Value, 16, L.Value);
  if (!L.Refused && !L.HasValue) {
    return L;
  }
  L.Type = MachineStateLine::Kind::Msr;
  L.Index = static_cast<uint32_t>(Index);
  L.Name = std::string(Line.substr(2, Open - 2));
  return L;
}
