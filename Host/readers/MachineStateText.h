// The lines of the machine state section (MachineState.h) read back: the
// one reader of their forms, for the dump reader (a saved report's MSRs)
// and the JSON view ("machine").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::string_view kMachineStateTitle = "Machine state";

struct MachineStateLine {
  enum class Kind {
    Revision,     // "  Microcode revision: 000000F0" (or not readable, not read)
    Msr,          // "  IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900" (or not readable)
    Field,        // "       BSP: 1", a field of the MSR above
    Unreachable,  // "  MSRs: not readable (...)"
    Other,        // a line of another form (a newer tarvik's)
  };
  Kind Type = Kind::Other;
  bool HasValue = false;  // Revision, Msr and Field: a value was printed
  bool Refused = false;   // Revision and Msr: "not readable"
  uint32_t Index = 0;     // Msr
  std::string Name;       // Msr: its name; Field: its label
  uint64_t Value = 0;
};

// Line without its line end.
MachineStateLine ParseMachineStateLine(std::string_view Line);
