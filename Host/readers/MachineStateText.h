// The lines of the machine state section read back through LineForms'
// parser, in the Linux tool's types, for the dump reader (a saved report's
// MSRs) and the JSON view ("machine").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "LineForms.h"
#include "MachineState.h"
#include "MsrSource.h"

struct MachineStateLine {
  using Kind = MachineLineKind;
  Kind Type = Kind::Other;
  MachineLineFault Fault = MachineLineFault::None;
  bool HasValue = false;  // Revision, Msr and Field: a value was printed
  bool Refused = false;   // Revision and Msr: "not readable"
  uint32_t Index = 0;     // Msr
  std::string Name;       // Msr: its name; Field: its label; Unreachable: its reason
  uint64_t Value = 0;
};

// Line without its line end.
MachineStateLine ParseMachineStateLine(std::string_view Line);

// The section's row of an MSR, or null for one the section does not read.
const MsrReport *MachineStateMsrOf(uint32_t Index);

// The section of a saved report, line by line after its title, as the
// MSR reads that printed it: the revision's, each MSR's value or refusal,
// MSRs that could not be reached. Each line must be one of the section's
// forms and in its place: the revision line first and once, each MSR of
// the section once, under its own name, none after the unreachable line,
// field lines under a value. A wrong line ends the reading with What, the
// message without the file and line.
class MachineStateSection {
 public:
  explicit MachineStateSection(FakeMsrs &Msrs) : Msrs_(Msrs) {}
  // Line is the section's line number N of the file.
  bool Line(std::string_view Text, size_t Number, std::string &What);
  // After the section's last line; TitleLine is where its title stands.
  bool End(size_t TitleLine, std::string &What) const;

 private:
  FakeMsrs &Msrs_;
  size_t RevisionLine_ = 0;
  size_t UnreachableLine_ = 0;
  size_t MsrLines_[kMachineStateMsrCount] = {};  // where each row's MSR line stands
  bool FieldsMayFollow_ = false;
};

// Whether a line that does not start with the section's indent still
// holds one of its lines after stray bytes (a NUL, a no-break space): the
// section's end is a line of text at the left margin, not damage.
bool HoldsMachineLineAfterStrayBytes(std::string_view Line);
