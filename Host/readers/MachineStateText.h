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

// What the fault of L, parsed from Text, says, for a message.
std::string MachineLineFaultText(const MachineStateLine &L, std::string_view Text);

// The section's row of an MSR, or null for one the section does not read.
const MsrReport *MachineStateMsrOf(uint32_t Index);

// What a saved report's section shows, and where (for JSON, every line is
// the document's): the revision, and each row of kMachineStateMsrs that
// has a line.
struct MachineStateShown {
  size_t TitleLine = 0;
  size_t RevisionLine = 0;
  // The revision as shown; JSON's null is "not readable" or "not read on
  // this processor", which RevisionKnown false leaves open.
  MachineValue Revision = MachineValue::NotRead;
  bool RevisionKnown = true;
  size_t UnreachableLine = 0;                   // "MSRs: not readable"
  size_t MsrLines[kMachineStateMsrCount] = {};  // 0: the row has no line
};

// Whether the section is what the machine state reads print on a processor
// of these facts (the CPUID answers of its own report): each value shown
// where its gate holds, "not read on this processor" and no MSR line where
// it does not. A section that says otherwise was not printed by tarvik, and
// read back it would print something else. False with Line (the line at
// fault, or the title's for a line missing) and What.
bool MachineStateFitsFacts(const MachineStateShown &Shown, const ProcessorFacts &Facts, size_t &Line,
                           std::string &What);

// The section of a saved report, line by line after its title, as the
// MSR reads that printed it: the revision's, each MSR's value or refusal,
// MSRs that could not be reached. Each line must be one of the section's
// forms and in its place: the revision line first and once, each MSR of
// the section once, under its own name, none after the unreachable line,
// field lines under a value. A wrong line ends the reading with What, the
// message without the file and line.
class MachineStateSection {
 public:
  MachineStateSection(FakeMsrs &Msrs, size_t TitleLine) : Msrs_(Msrs) { Shown_.TitleLine = TitleLine; }
  // Number is the line's number in the file.
  bool Line(std::string_view Text, size_t Number, std::string &What);
  // After the section's last line.
  bool End(std::string &What) const;
  const MachineStateShown &Shown() const { return Shown_; }

 private:
  FakeMsrs &Msrs_;
  MachineStateShown Shown_;
  bool FieldsMayFollow_ = false;
};

// Whether a line that does not start with the section's indent still
// holds one of its lines after stray bytes (a NUL, a no-break space): the
// section's end is a line of text at the left margin, not damage.
bool HoldsMachineLineAfterStrayBytes(std::string_view Line);
