/*
 * Reads the machine state section of a saved report back into the MSR reads that printed it, and
 * compares what it showed with the CPUID facts of the report. Each line is parsed into a
 * MachineStateLine, then MachineStateSection::Line checks its place, fills the FakeMsrs it was
 * given and notes the line's number in a MachineStateShown. End follows the last line, and
 * MachineStateFitsFacts holds the noted numbers against each row's gate. A number of 0 means that
 * no such line was seen, so callers must count lines from 1.
 */
#include "MachineStateText.h"

#include <algorithm>
#include <iterator>

#include "TextCursor.h"

MachineStateLine ParseMachineStateLine(std::string_view Line) {
  const MachineLine Parsed = ParseMachineLine({Line.data(), Line.size()});
  MachineStateLine L;
  L.Type = Parsed.Kind;
  L.Fault = Parsed.Fault;
  L.HasValue = Parsed.HasValue;
  L.Refused = Parsed.Refused;
  L.Index = Parsed.Index;
  // The name is copied by start and length, so L stays good after the text of Line is gone.
  L.Name = std::string(Parsed.Name.Start, Parsed.Name.Length);
  L.Value = Parsed.Value;
  return L;
}

namespace {

std::string Quoted(std::string_view Text) { return "\"" + QuoteForMessage(Strip(Text)) + "\""; }

// What follows Lead in Text, for a message about a value.
std::string_view After(std::string_view Text, std::string_view Lead) {
  // Cuts at the first Lead and drops it: with ":" a text "A: B: C" gives " B: C". Without a Lead
  // the whole text is shown, so a message never loses the line it is about.
  const size_t At = Text.find(Lead);
  return At == std::string_view::npos ? Text : Text.substr(At + Lead.size());
}

std::string MsrNumber(uint32_t Index) { return "MSR " + Hex8(Index); }

}  // namespace

std::string MachineLineFaultText(const MachineStateLine &L, std::string_view Text) {
  switch (L.Fault) {
    case MachineLineFault::RevisionValue:
      return std::string("the microcode revision must be 8 hex digits, \"") + kMachineValueRefused + "\" or \"" +
             kMicrocodeRevisionNotRead + "\": " + Quoted(After(Text, ":"));
    case MachineLineFault::MsrNumber:
      return std::string("malformed MSR line: expected 8 hex digits between \"") + (kMsrOpen + 1) + "\" and \"" +
             kMsrClose + "\": " + Quoted(Text);
    case MachineLineFault::MsrName:
      return "malformed MSR line: the MSR's name may hold only A-Z, 0-9 and _: " + Quoted(Text);
    case MachineLineFault::MsrValue:
      return L.Name + " (" + MsrNumber(L.Index) + ") must be 16 hex digits or \"" + kMachineValueRefused +
             "\": " + Quoted(After(Text, "):"));
    case MachineLineFault::Unreachable:
      return std::string("malformed line: \"") + (kMsrsUnreachableLead + 2) +
             "\" goes on with nothing or a reason in parentheses: " + Quoted(Text);
    case MachineLineFault::Field:
      return "malformed MSR field line: the label right-aligned in its column, then \": \" and 1 to 16 hex digits: " +
             Quoted(Text);
    // A line of Kind::Other without a fault of its own ends here too, and gets the general message
    // below.
    case MachineLineFault::None:
      break;
  }
  return "not a line of the machine state section: " + Quoted(Text);
}

// The result points into kMachineStateMsrs itself, so callers may subtract the array's start to
// get the row's number, which is also its place in MsrLines: the third row gives 2.
const MsrReport *MachineStateMsrOf(uint32_t Index) {
  for (size_t I = 0; I < kMachineStateMsrCount; ++I) {
    if (kMachineStateMsrs[I].Index == Index) {
      return &kMachineStateMsrs[I];
    }
  }
  return nullptr;
}

bool MachineStateSection::Line(std::string_view Text, size_t Number, std::string &What) {
  const MachineStateLine L = ParseMachineStateLine(Text);
  // Refused before anything is recorded, so a malformed line changes neither Shown_ nor Msrs_.
  if (L.Type == MachineStateLine::Kind::Other || L.Fault != MachineLineFault::None) {
    What = MachineLineFaultText(L, Text);
    return false;
  }
  if (Shown_.RevisionLine == 0 && L.Type != MachineStateLine::Kind::Revision) {
    What = std::string("the machine state section starts with its microcode revision line, not ") + Quoted(Text);
    return false;
  }
  // The permission holds for one line. It is taken and cleared here, and only a value line or an
  // accepted field line grants it again, so fields must follow their value without a line of
  // another kind between.
  const bool Fields = FieldsMayFollow_;
  FieldsMayFollow_ = false;
  switch (L.Type) {
    case MachineStateLine::Kind::Revision:
      if (Shown_.RevisionLine != 0) {
        What = "a second microcode revision line (the first is on line " + std::to_string(Shown_.RevisionLine) + ")";
        return false;
      }
      Shown_.RevisionLine = Number;
      // Three outcomes are kept apart because the gate check treats them differently: a refused
      // read was still tried, while NotRead says that the processor was never asked.
      Shown_.Revision = L.HasValue ? MachineValue::Read : L.Refused ? MachineValue::Refused : MachineValue::NotRead;
      // A revision not read stays unread: the read sequence must not turn
      // it into the 0 that it writes first.
      if (L.HasValue) {
        Msrs_.Set(MSR_IA32_BIOS_SIGN_ID, RevisionMsrValue(static_cast<uint32_t>(L.Value)));
      } else {
        Msrs_.Refuse(MSR_IA32_BIOS_SIGN_ID);
      }
      return true;
    case MachineStateLine::Kind::Msr: {
      // Together with the check in the Unreachable case this keeps the two forms exclusive,
      // whichever comes first.
      if (Shown_.UnreachableLine != 0) {
        What = "an MSR line after the line that says the MSRs are not readable (line " +
               std::to_string(Shown_.UnreachableLine) + ")";
        return false;
      }
      const MsrReport *Row = MachineStateMsrOf(L.Index);
      if (Row == nullptr) {
        What = "the machine state section has no " + MsrNumber(L.Index) + " (" + L.Name + ")";
        return false;
      }
      if (L.Name != Row->Name) {
        What = MsrNumber(L.Index) + " is " + Row->Name + ", not " + L.Name;
        return false;
      }
      // A reference into Shown_, so that setting Seen below records the row as shown, for the
      // duplicate check and for MachineStateFitsFacts.
      size_t &Seen = Shown_.MsrLines[Row - kMachineStateMsrs];
      if (Seen != 0) {
        What = "a second line of " + L.Name + " (the first is on line " + std::to_string(Seen) + ")";
        return false;
      }
      Seen = Number;
      // A refused MSR has no value to take apart, so a field line right under it is an error;
      // after a value any number of field lines may follow.
      if (L.Refused) {
        Msrs_.Refuse(L.Index);
      } else {
        Msrs_.Set(L.Index, L.Value);
        FieldsMayFollow_ = true;
      }
      return true;
    }
    case MachineStateLine::Kind::Field:
      // The fields follow from the value above them.
      if (!Fields) {
        What = "a field line without an MSR's value above it: " + Quoted(Text);
        return false;
      }
      FieldsMayFollow_ = true;
      return true;
    case MachineStateLine::Kind::Unreachable:
      if (Shown_.UnreachableLine != 0 ||
          std::any_of(std::begin(Shown_.MsrLines), std::end(Shown_.MsrLines), [](size_t N) { return N != 0; })) {
        What = "the line that says the MSRs are not readable after a line of the MSRs";
        return false;
      }
      Shown_.UnreachableLine = Number;
      Msrs_.SetUnreachable(L.Name);
      return true;
    case MachineStateLine::Kind::Other:
      break;
  }
  return true;
}

// Only the revision line is required here. Which MSR lines must be there depends on the processor,
// and MachineStateFitsFacts decides that.
bool MachineStateSection::End(std::string &What) const {
  if (Shown_.RevisionLine == 0) {
    What = std::string("an empty machine state section: no microcode revision line under \"") + kMachineStateTitle +
           "\" (line " + std::to_string(Shown_.TitleLine) + ")";
    return false;
  }
  return true;
}

bool MachineStateFitsFacts(const MachineStateShown &Shown, const ProcessorFacts &Facts, size_t &Line,
                           std::string &What) {
  const auto Say = [&What](const std::string &Thing, bool Gated) {
    What = Thing + (Gated ? " is missing, but the CPUID answers of its report let it be read"
                          : " is shown, but the CPUID answers of its report keep it from being read");
  };
  const bool Gated = MicrocodeRevisionGated(Facts) != 0;
  // True for a mismatch in either direction: the gate holds but the revision is NotRead, or the
  // gate does not hold but it is Read or Refused.
  if (Shown.RevisionKnown && Gated == (Shown.Revision == MachineValue::NotRead)) {
    Line = Shown.RevisionLine;
    Say("the microcode revision", Gated);
    return false;
  }
  // Without reachable MSRs there are no MSR lines to compare, so only the revision is held against
  // the facts.
  if (Shown.UnreachableLine != 0) {
    return true;
  }
  for (size_t I = 0; I < kMachineStateMsrCount; ++I) {
    const MsrReport &Row = kMachineStateMsrs[I];
    const bool Has = Shown.MsrLines[I] != 0;
    // A refused MSR has a line and so counts as shown. A line missing has no number of its own,
    // and the title's stands in for it.
    if ((Row.Gate(Facts) != 0) != Has) {
      Line = Has ? Shown.MsrLines[I] : Shown.TitleLine;
      Say(std::string(Row.Name) + " (" + MsrNumber(Row.Index) + ")", !Has);
      return false;
    }
  }
  return true;
}

bool HoldsMachineLineAfterStrayBytes(std::string_view Line) {
  // A line that starts with a space, an ASCII letter or a digit is ordinary text to this test, as
  // is an empty one. Only a line with some other first byte is searched.
  if (Line.empty() || Line[0] == ' ' || (Line[0] >= 'A' && Line[0] <= 'Z') || (Line[0] >= 'a' && Line[0] <= 'z') ||
      (Line[0] >= '0' && Line[0] <= '9')) {
    return false;
  }
  // The first two characters of both leads are skipped, so that a line whose start was damaged is
  // still recognised by the rest, wherever in the line it stands.
  const std::string_view Words[] = {kMicrocodeRevisionLead + 2, kMsrsUnreachableLead + 2, kMsrOpen};
  for (const std::string_view W : Words) {
    if (Line.find(W) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}
