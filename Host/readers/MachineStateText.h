// The lines of the machine state section read back through LineForms'
// parser, in the Linux tool's types, for the dump reader (a saved report's
// MSRs) and the JSON view ("machine").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "LineForms.h"

struct MachineStateLine {
  using Kind = MachineLineKind;
  Kind Type = Kind::Other;
  bool HasValue = false;  // Revision, Msr and Field: a value was printed
  bool Refused = false;   // Revision and Msr: "not readable"
  uint32_t Index = 0;     // Msr
  std::string Name;       // Msr: its name; Field: its label
  uint64_t Value = 0;
  std::string Reason;  // Unreachable: the words in its parentheses
};

// Line without its line end.
MachineStateLine ParseMachineStateLine(std::string_view Line);
