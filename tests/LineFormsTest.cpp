// The line forms read back: what the printer writes parses to what it was
// given, and each way a line can be malformed is told apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineForms.h"

namespace {

// The view borrows the string's memory, so the string must live as long as a parsed Start pointer
// is read. A literal passed here makes a temporary string that dies at the end of the statement,
// so the tests that do this read back numbers and kinds, while those that read names or text keep
// the string in a variable. Passing the size lets a line hold a NUL.
LineText Text(const std::string &Line) { return {Line.data(), Line.size()}; }

// The printer writes just the part after the name, so the test joins the two before parsing. The
// leaf has its top bit set and the sub-leaf has two digits, which shows that the full eight-digit
// numbers survive the round trip.
TEST(LineFormsTest, HeaderLinesReadBackInBothForms) {
  for (const HeaderForm Form : {HeaderForm::Leaf, HeaderForm::SubLeaf}) {
    CHAR8 Numbers[kHeaderNumbersSize];
    FormatHeaderNumbers(0x8000001D, Form, 0x3F, Numbers);
    const std::string Line = std::string("CPUID_CACHE_TOPOLOGY") + Numbers;
    HeaderLine H{};
    // An ASSERT, because the name read next is a pointer and a length that mean something when the
    // parse succeeded.
    ASSERT_EQ(ParseHeaderLine(Text(Line), H), HeaderFault::None) << Line;
    EXPECT_EQ(std::string(H.Name.Start, H.Name.Length), "CPUID_CACHE_TOPOLOGY");
    EXPECT_EQ(H.Leaf, 0x8000001Du);
    EXPECT_EQ(H.Form, Form);
    // The printer is given 0x3F in both rounds. In the Leaf form it is not part of the line, so
    // the reader must report 0 and not a leftover value.
    EXPECT_EQ(H.SubLeaf, Form == HeaderForm::SubLeaf ? 0x3Fu : 0u);
  }
  // The round trip alone would still pass if printer and parser changed in the same way. This
  // literal pins the text itself: a leading space, eight digits with leading zeros, and a comma
  // before the sub-leaf.
  CHAR8 Numbers[kHeaderNumbersSize];
  FormatHeaderNumbers(4, HeaderForm::SubLeaf, 1, Numbers);
  EXPECT_STREQ(Numbers, " (Leaf 00000004, Sub-Leaf 00000001)");
}

// A line counts as a header once it has " (Leaf", even with no name before it or a wrong character
// after it; from then on the fault names the broken part. Seven or nine digits are both a Leaf
// fault, and text after the closing bracket, even one space, is an End fault. Lower case is
// refused in the name but accepted in the hexadecimal digits.
TEST(LineFormsTest, HeaderFaultsInTheOrderTheyAreLookedFor) {
  const struct {
    const char *Line;
    HeaderFault Fault;
  } kCases[] = {
      {"CPUID_SIGNATURE", HeaderFault::NotAHeader},
      {"CPUID_SIGNATURE (Leaf 0000000)", HeaderFault::Leaf},
      {"CPUID_SIGNATURE (Leaf 000000000)", HeaderFault::Leaf},
      {"CPUID_SIGNATURE (Leaf0 00000000)", HeaderFault::Leaf},
      {"CPUID_X (Leaf 00000004, Sub-Leaf 1)", HeaderFault::SubLeaf},
      {"CPUID_X (Leaf 00000004) ", HeaderFault::End},
      {"CPUID_X (Leaf 00000004, Sub-Leaf 00000001", HeaderFault::End},
      {"CPUID_x (Leaf 00000004)", HeaderFault::Name},
      {" (Leaf 00000004)", HeaderFault::Name},
      {"CPUID_X (Leaf 0000000a)", HeaderFault::None},
  };
  for (const auto &Case : kCases) {
    // A fresh H for each case keeps the result of one line from reaching the next.
    HeaderLine H{};
    EXPECT_EQ(ParseHeaderLine(Text(Case.Line), H), Case.Fault) << Case.Line;
  }
}

// A name needs the CPUID_ prefix and at least one character after it. Capitals, digits and
// underscores pass; lower case and spaces do not.
TEST(LineFormsTest, HeaderNamesOfTheForm) {
  EXPECT_TRUE(IsHeaderName("CPUID_SIGNATURE"));
  EXPECT_TRUE(IsHeaderName("CPUID_V2_EXTENDED_TOPOLOGY"));
  EXPECT_FALSE(IsHeaderName("CPUID_"));
  EXPECT_FALSE(IsHeaderName("CPUID_Key_Locker"));
  EXPECT_FALSE(IsHeaderName("CPUID KEY_LOCKER"));
  EXPECT_FALSE(IsHeaderName("LEAF_18"));
  // Each character here is allowed, so the length alone must cause the refusal: the prefix adds
  // six characters to kMaxHeaderNameLength.
  EXPECT_FALSE(IsHeaderName(("CPUID_" + std::string(kMaxHeaderNameLength, 'X')).c_str()));
}

TEST(LineFormsTest, RegisterLinesReadBackExactOrPadded) {
  CHAR8 Line[kRegisterLineSize];
  FormatRegisterLine({0x80000008, 0, 0x1F, 0xFFFFFFFF}, Line);
  // The buffer's size counts the closing NUL, so one is taken off; with it, the parser would see a
  // character after the last digit.
  const RegisterLine Printed = ParseRegisterLine({Line, kRegisterLineSize - 1});
  EXPECT_EQ(Printed.Fault, RegisterLineFault::None);
  EXPECT_TRUE(Printed.Exact);
  EXPECT_EQ(Printed.Registers.Eax, 0x80000008u);
  EXPECT_EQ(Printed.Registers.Ebx, 0u);
  EXPECT_EQ(Printed.Registers.Ecx, 0x1Fu);
  EXPECT_EQ(Printed.Registers.Edx, 0xFFFFFFFFu);
  // A leading tab, one or three blanks between registers, a lower-case digit and trailing blanks
  // are all read. Exact is what tells such a line from one in the printer's own layout, so a
  // caller that needs the printed form must test it as well as Fault.
  const RegisterLine Padded = ParseRegisterLine(Text("\tEAX:00000001 EBX:00000002   ECX:00000003  EDX:0000000a  "));
  EXPECT_EQ(Padded.Fault, RegisterLineFault::None);
  EXPECT_FALSE(Padded.Exact);
  EXPECT_EQ(Padded.Registers.Edx, 0xAu);
}

// Register counts from 0 for EAX to 3 for EDX. FaultAt is where the faulty register's label
// starts, not the wrong digit: in "EAX:00000001 EBX:00000002,ECX:..." the comma spoils EBX, so At
// is 13. When the line ends early it is the line's length, 12 after EAX alone. For text after EDX
// it is the first character past the blank: three registers with their blanks take 39, EDX takes
// 12, the blank is at 51, so At is 52.
TEST(LineFormsTest, RegisterLineFaultsNameTheRegisterAndWhere) {
  const struct {
    const char *Line;
    RegisterLineFault Fault;
    UINT8 Register;
    UINTN At;
  } kCases[] = {
      {"", RegisterLineFault::EndsBefore, 0, 0},
      {"EAX:00000001", RegisterLineFault::EndsBefore, 1, 12},
      {"EAX:00000001EBX:00000002", RegisterLineFault::Digits, 0, 0},
      {"EAX:00000001 EBX:00000002,ECX:00000003", RegisterLineFault::Digits, 1, 13},
      {"EAX:00000001 ECX:00000002", RegisterLineFault::Label, 1, 13},
      {"EAX:0000001 EBX:00000002", RegisterLineFault::Digits, 0, 0},
      {"EAX:1 EBX:2 ECX:3 EDX:4", RegisterLineFault::Digits, 0, 0},
      {"EAX:00000001 EBX:00000002 ECX:00000003 EDX:00000004 more", RegisterLineFault::TextAfter, 3, 52},
  };
  for (const auto &Case : kCases) {
    const RegisterLine R = ParseRegisterLine(Text(Case.Line));
    EXPECT_EQ(R.Fault, Case.Fault) << Case.Line;
    EXPECT_EQ(R.Register, Case.Register) << Case.Line;
    EXPECT_EQ(R.FaultAt, Case.At) << Case.Line;
    // A faulty line must never read as exact, so Exact is checked along with each fault.
    EXPECT_FALSE(R.Exact) << Case.Line;
  }
}

// The label is right-aligned in a column of 42 after the five characters of "  Ebx". This one has
// 41 letters, so a single blank is left before it, close to the tightest fit. The value has its
// top bit set, to catch a signed conversion.
TEST(LineFormsTest, FieldLinesReadBackAtTheirColumns) {
  CHAR8 Line[kFieldLineSize];
  FormatFieldLine(Ebx, "MaximumAddressableIdsForLogicalProcessors", 0x80000000, Line);
  const std::string Printed(Line);
  FieldLine F{};
  ASSERT_TRUE(ParseFieldLine(Text(Printed), F));
  EXPECT_EQ(F.Register, Ebx);
  EXPECT_EQ(std::string(F.Label.Start, F.Label.Length), "MaximumAddressableIdsForLogicalProcessors");
  EXPECT_EQ(std::string(F.Value.Start, F.Value.Length), "80000000");
  EXPECT_EQ(F.Number, 0x80000000u);

  // A zero value must still print one digit. The three letters of PBE leave 42 - 3 = 39 blanks,
  // and the literal fixes that column independently of the parser.
  FormatFieldLine(Edx, "PBE", 0, Line);
  const std::string Zero(Line);
  EXPECT_EQ(Zero, "  Edx" + std::string(39, ' ') + "PBE: 0");
  ASSERT_TRUE(ParseFieldLine(Text(Zero), F));
  EXPECT_EQ(F.Number, 0u);

  // The same 39 blanks as in the good line above, so each bad line differs from it in one way. In
  // "PB : 0" the colon stays in its column and just the label ends short, while " PBE: 0" pushes
  // the colon one column to the right.
  const std::string Pad(39, ' ');
  for (const std::string &Bad : {
           "  Edx" + Pad + "PBE:0",           // no space after the colon
           "  Edx" + Pad + " PBE: 0",         // the label past its column
           "  Edx" + Pad + "PB : 0",          // the label short of its column
           "  Esx" + Pad + "PBE: 0",          // no register of that name
           "  Edx" + Pad + "PBE: ",           // no value
           "  Edx" + Pad + "PBE: 123456789",  // more than 8 digits
           "  Edx" + Pad + "P E: 0",          // a space inside the label
       }) {
    EXPECT_FALSE(ParseFieldLine(Text(Bad), F)) << Bad;
  }
}

// Copies by length, since the views point into a longer line and have no NUL at their end.
std::string AsString(LineText T) { return std::string(T.Start, T.Length); }

// A value line is split at its first " = ", and the value keeps the rest as it stands, double
// blanks and further equals signs included. It also counts as pairs when the whole line is two or
// more NAME = NUMBER pairs, with hexadecimal numbers of at most eight digits. So "Family = 6" is
// text, and "Family = 6  Model = 4G" is text as a whole, not one pair and a remainder.
TEST(LineFormsTest, ValueLinesReadBackAsTextOrAsNumbers) {
  struct Case {
    std::string Line;
    bool Parses;
    std::string Name;
    std::string Value;
    std::vector<std::pair<std::string, UINT32>> Pairs;  // empty: a text value
  };
  const Case Cases[] = {
      {"  Signature = GenuineIntel", true, "Signature", "GenuineIntel", {}},
      {"Brand String = Intel(R) Core(TM)  i7", true, "Brand String", "Intel(R) Core(TM)  i7", {}},
      {"Vendor Brand String = ", true, "Vendor Brand String", "", {}},
      {"  Family = 6  Model = 4E  Stepping = 3",
       true,
       "Family",
       "6  Model = 4E  Stepping = 3",
       {{"Family", 6}, {"Model", 0x4E}, {"Stepping", 3}}},
      {"  Family = 6  Model = 4e", true, "Family", "6  Model = 4e", {{"Family", 6}, {"Model", 0x4E}}},
      // One number is a text value; a pair that is not a number makes the
      // whole line text, as does anything after the last pair.
      {"  Family = 6", true, "Family", "6", {}},
      {"  Family = 6  Model = 4G", true, "Family", "6  Model = 4G", {}},
      {"  Family = 6  Model = 4E   x", true, "Family", "6  Model = 4E   x", {}},
      {"  Family = 6  Model = 123456789", true, "Family", "6  Model = 123456789", {}},
      {"  Processor Serial Number = 00", true, "Processor Serial Number", "00", {}},
      {"  Signature= GenuineIntel", false, "", "", {}},
      {"  Signature  = GenuineIntel", false, "", "", {}},
      {"  = GenuineIntel", false, "", "", {}},
      {"  Leaf_1 = 2", false, "", "", {}},
  };
  for (const Case &C : Cases) {
    ValueLine V{};
    // Stops the test on a mismatch, because the checks below read views that a refused line does
    // not promise to fill.
    ASSERT_EQ(ParseValueLine(Text(C.Line), V), C.Parses) << C.Line;
    if (!C.Parses) {
      continue;
    }
    EXPECT_EQ(AsString(V.Name), C.Name) << C.Line;
    EXPECT_EQ(AsString(V.Value), C.Value) << C.Line;
    // An empty list in the table means a text value, so the flag is compared with whether the list
    // has entries.
    EXPECT_EQ(V.Pairs, !C.Pairs.empty()) << C.Line;
    if (!V.Pairs) {
      continue;
    }
    std::vector<std::pair<std::string, UINT32>> Read;
    // The walk starts from V.Text and not V.Value, because Value begins after the first " = " and
    // has lost the first name. NextValuePair moves Rest forward and returns false when nothing is
    // left. The Family line gives (Family, 6), (Model, 0x4E), (Stepping, 3), in that order.
    LineText Rest = V.Text;
    ValuePair P{};
    while (NextValuePair(Rest, P)) {
      Read.emplace_back(AsString(P.Name), P.Number);
    }
    EXPECT_EQ(Read, C.Pairs) << C.Line;
  }
}

// The category starts at column 2 and the description at column 11, counted from 0. "TLB" is
// followed by six blanks (2 + 3 + 6), and "Prefetch", with eight letters, by one (2 + 8 + 1).
TEST(LineFormsTest, DescriptorLinesAtTheirColumns) {
  DescriptorLine D{};
  const std::string Tlb = "  TLB      Data TLB: 4 KByte pages";
  ASSERT_TRUE(ParseDescriptorLine(Text(Tlb), D));
  EXPECT_EQ(AsString(D.Category), "TLB");
  EXPECT_EQ(AsString(D.Description), "Data TLB: 4 KByte pages");
  const std::string Prefetch = "  Prefetch 64-byte prefetching";
  ASSERT_TRUE(ParseDescriptorLine(Text(Prefetch), D));
  EXPECT_EQ(AsString(D.Category), "Prefetch");
  // Several of these keep the description at column 11 so that the category alone is wrong: "
  // TLB" has 3 + 3 + 5 characters before it, and "  TL B" has 2 + 4 + 5.
  for (const std::string &Bad : std::vector<std::string>{
           "  TLB     Data TLB",    // the description a column early
           "  TLB       Data TLB",  // a column late
           "   TLB     Data TLB",   // the category not at its column
           "  TL B     Data TLB",   // a space inside the category
           "  Prefetch ",           // no description
           "TLB        Data TLB",   // no indent
       }) {
    EXPECT_FALSE(ParseDescriptorLine(Text(Bad), D)) << Bad;
  }
}

// The writers and the reader are checked against literal text, so neither can drift from the
// printed form. Wherever a value was not read, the line carries words in place of digits.
TEST(LineFormsTest, MachineStateLinesAsPrintedReadBack) {
  CHAR8 Revision[kMicrocodeRevisionLineSize];
  FormatMicrocodeRevisionLine(MachineValue::Read, 0xF0, Revision);
  EXPECT_STREQ(Revision, "  Microcode revision: 000000F0");
  // The number 0xF0 is passed again on purpose: for a state other than Read it must not appear in
  // the line.
  FormatMicrocodeRevisionLine(MachineValue::NotRead, 0xF0, Revision);
  EXPECT_STREQ(Revision, "  Microcode revision: not read on this processor");
  FormatMicrocodeRevisionLine(MachineValue::Refused, 0xF0, Revision);
  EXPECT_STREQ(Revision, "  Microcode revision: not readable");

  CHAR8 Msr[kMsrLineSize];
  // The value needs more than 32 bits, so a writer or reader that cuts it to the lower half would
  // fail.
  FormatMsrLine("IA32_FEATURE_CONTROL", 0x3A, MachineValue::Read, 0x0000000100000005, Msr);
  EXPECT_STREQ(Msr, "  IA32_FEATURE_CONTROL (MSR 0000003A): 0000000100000005");
  // L.Name will point into Line, so the name is checked before Line is given the next text.
  std::string Line = Msr;
  MachineLine L = ParseMachineLine(Text(Line));
  EXPECT_EQ(L.Kind, MachineLineKind::Msr);
  EXPECT_TRUE(L.HasValue);
  EXPECT_EQ(L.Index, 0x3Au);
  EXPECT_EQ(L.Value, 0x0000000100000005u);
  EXPECT_EQ(std::string(L.Name.Start, L.Name.Length), "IA32_FEATURE_CONTROL");
  FormatMsrLine("IA32_APIC_BASE", 0x1B, MachineValue::Refused, 0, Msr);
  EXPECT_STREQ(Msr, "  IA32_APIC_BASE (MSR 0000001B): not readable");
  Line = Msr;
  L = ParseMachineLine(Text(Line));
  EXPECT_EQ(L.Kind, MachineLineKind::Msr);
  // Refused and HasValue are separate answers: a refused MSR has no value, and its 0 must not be
  // taken for one that was read.
  EXPECT_TRUE(L.Refused);
  EXPECT_FALSE(L.HasValue);

  CHAR8 Field[kMsrFieldLineSize];
  FormatMsrFieldLine("APIC_Base", 0xFFFFFFFFFull, Field);
  // The blank register column takes 5 and the label column 42; the nine letters of APIC_Base are
  // taken off, which leaves 38 blanks. The value is printed without leading zeros.
  EXPECT_EQ(std::string(Field), std::string(5 + 42 - 9, ' ') + "APIC_Base: FFFFFFFFF");
  Line = Field;
  L = ParseMachineLine(Text(Line));
  EXPECT_EQ(L.Kind, MachineLineKind::Field);
  EXPECT_EQ(L.Value, 0xFFFFFFFFFull);
  EXPECT_EQ(std::string(L.Name.Start, L.Name.Length), "APIC_Base");
}

// The line that stands for every MSR when none was tried: written with its
// reason (cut to its room), and read back with it.
TEST(LineFormsTest, TheUnreachableLineCarriesItsReason) {
  // Six characters more than fit, so the cut is visible. A null and an empty reason both give the
  // bare line, without brackets.
  const std::string Long(kMaxMsrsReasonLength + 6, 'r');
  struct Written {
    const char *Reason;
    std::string Line;
  };
  const Written Writes[] = {
      {"no #GP guard: EFI_NOT_FOUND", "  MSRs: not readable (no #GP guard: EFI_NOT_FOUND)"},
      {"/dev/cpu/0/msr is missing: modprobe msr, as root",
       "  MSRs: not readable (/dev/cpu/0/msr is missing: modprobe msr, as root)"},
      {nullptr, "  MSRs: not readable"},
      {"", "  MSRs: not readable"},
      {Long.c_str(), "  MSRs: not readable (" + Long.substr(0, kMaxMsrsReasonLength) + ")"},
  };
  for (const Written &W : Writes) {
    CHAR8 Line[kMsrsUnreachableLineSize];
    FormatMsrsUnreachableLine(W.Reason, Line);
    EXPECT_EQ(std::string(Line), W.Line);
    // Parses the expected text, which equals the written one and outlives the loop's buffer, so
    // L.Name stays valid for the comparison below.
    const MachineLine L = ParseMachineLine(Text(W.Line));
    EXPECT_EQ(L.Kind, MachineLineKind::Unreachable) << W.Line;
    // The null test must come first, as a std::string cannot be built from a null pointer.
    const std::string Expected = W.Reason == nullptr ? "" : std::string(W.Reason).substr(0, kMaxMsrsReasonLength);
    EXPECT_EQ(L.Fault, MachineLineFault::None) << W.Line;
    EXPECT_EQ(std::string(L.Name.Start, L.Name.Length), Expected) << W.Line;
  }
  // What the writer never writes is no reason: a control character, more
  // than its room.
  struct Read {
    std::string Line;
    MachineLineFault Fault;
    std::string Reason;
  };
  // A carriage return and blanks at the end are dropped before the closing bracket is looked for.
  // A reason of exactly kMaxMsrsReasonLength characters is accepted and one more is a fault, so
  // the reader's limit matches the writer's cut.
  const Read Reads[] = {
      {"  MSRs: not readable (permission denied: run as root)\r  ",
       MachineLineFault::None,
       "permission denied: run as root"},
      {"  MSRs: not readable (tab\there)", MachineLineFault::Unreachable, ""},
      {"  MSRs: not readable (" + Long.substr(0, kMaxMsrsReasonLength) + ")",
       MachineLineFault::None,
       Long.substr(0, kMaxMsrsReasonLength)},
      {"  MSRs: not readable (" + Long.substr(0, kMaxMsrsReasonLength + 1) + ")", MachineLineFault::Unreachable, ""},
  };
  for (const Read &R : Reads) {
    const MachineLine L = ParseMachineLine(Text(R.Line));
    EXPECT_EQ(L.Kind, MachineLineKind::Unreachable) << R.Line;
    EXPECT_EQ(L.Fault, R.Fault) << R.Line;
    // The kind stays Unreachable even when the reason is malformed. The Reason of such a row is
    // not compared.
    if (R.Fault == MachineLineFault::None) {
      EXPECT_EQ(std::string(L.Name.Start, L.Name.Length), R.Reason) << R.Line;
    }
  }
}

TEST(LineFormsTest, MachineStateLinesOfEveryKindAndFault) {
  using K = MachineLineKind;
  using F = MachineLineFault;
  // Kind says what sort of line it is, and Fault which part of it is malformed; a faulty line
  // keeps its kind. HasValue and Refused are both false for a line that is "not read on this
  // processor", as well as for a faulty one.
  struct Case {
    std::string Line;
    MachineLineKind Kind;
    MachineLineFault Fault;
    bool HasValue;
    bool Refused;
    UINT64 Value;
    const char *Name;
  };
  // An MSR field line: the blank register column and the label right-aligned
  // in its column; Text is "LABEL: VALUE".
  const auto Field = [](const std::string &Text) {
    // Puts the first colon in the same column whatever the label's length. The text must hold a
    // colon, or find returns npos and the count of blanks wraps. The parameter hides the outer
    // Text function inside this lambda.
    return std::string(kFieldRegisterColumns + kFieldLabelColumns - Text.find(':'), ' ') + Text;
  };
  // The visible text is 30 characters long and the NUL makes it 31. A reader that stopped at the
  // NUL would take the line as good.
  const std::string WithNul = std::string("  Microcode revision: 000000F0", 30) + '\0';
  // The length is given because a string built from the literal alone would end at the NUL. Up to
  // the value there are 33 characters, then eight zeros, the NUL and seven digits: 33 + 16 = 49.
  // The value thus has the right width of 16, and the fault can come only from the NUL.
  const std::string NulInValue = std::string("  IA32_APIC_BASE (MSR 0000001B): 00000000\0EE00900", 49);
  // For an MSR line the number is judged before the name and the name before the value, so a
  // number fault leaves the name empty while a value fault still reports it. Revisions need
  // exactly 8 digits and MSR values exactly 16, but a field takes up to 16: sixteen F's give the
  // largest 64-bit number, and a 1 with sixteen zeros is refused. A field line moved one column
  // either way is a fault, not another kind.
  const std::vector<Case> Cases = {
      {"  Microcode revision: 000000f0\r", K::Revision, F::None, true, false, 0xF0, ""},
      {"  Microcode revision: not readable  ", K::Revision, F::None, false, true, 0, ""},
      {"  Microcode revision: not read on this processor", K::Revision, F::None, false, false, 0, ""},
      {"  Microcode revision: F0", K::Revision, F::RevisionValue, false, false, 0, ""},
      {"  Microcode revision: 0000000F0", K::Revision, F::RevisionValue, false, false, 0, ""},
      {"  Microcode revision: ", K::Revision, F::RevisionValue, false, false, 0, ""},
      {"  Microcode revision: not readable at all", K::Revision, F::RevisionValue, false, false, 0, ""},
      {WithNul, K::Revision, F::RevisionValue, false, false, 0, ""},
      {"  Microcode revision 000000F0", K::Other, F::None, false, false, 0, ""},
      {"  MSRs: not readable", K::Unreachable, F::None, false, false, 0, ""},
      {"  MSRs: not readable (another reason)", K::Unreachable, F::None, false, false, 0, "another reason"},
      {"  MSRs: not readable (no #GP guard: EFI_NOT_FOUND)",
       K::Unreachable,
       F::None,
       false,
       false,
       0,
       "no #GP guard: EFI_NOT_FOUND"},
      {"  MSRs: not readable ()", K::Unreachable, F::Unreachable, false, false, 0, ""},
      {"  MSRs: not readable at all", K::Unreachable, F::Unreachable, false, false, 0, ""},
      {"  MSRs: not readable (open", K::Unreachable, F::Unreachable, false, false, 0, ""},
      {"  IA32_APIC_BASE (MSR 0000001b): 00000000fee00900", K::Msr, F::None, true, false, 0xFEE00900, "IA32_APIC_BASE"},
      {"  IA32_APIC_BASE (MSR 0000001B): not readable", K::Msr, F::None, false, true, 0, "IA32_APIC_BASE"},
      {"  IA32_APIC_BASE (MSR 1B): 00000000FEE00900", K::Msr, F::MsrNumber, false, false, 0, ""},
      {"  IA32_APIC_BASE (MSR 0000001B)00000000FEE00900", K::Msr, F::MsrNumber, false, false, 0, ""},
      {"  IA32_APIC_BASE (MSR 0000001B):00000000FEE00900", K::Msr, F::MsrNumber, false, false, 0, ""},
      {"  IA32_APIC_BASE (msr 0000001b): 00000000FEE00900", K::Other, F::None, false, false, 0, ""},
      {"  (MSR 0000001B): 00000000FEE00900", K::Msr, F::MsrName, false, false, 0, ""},
      {"   (MSR 0000001B): 00000000FEE00900", K::Msr, F::MsrName, false, false, 0, ""},
      {"  ia32 apic (MSR 0000001B): 00000000FEE00900", K::Msr, F::MsrName, false, false, 0, "ia32 apic"},
      {"  IA32_APIC_BASE (MSR 0000001B): FEE00900", K::Msr, F::MsrValue, false, false, 0, "IA32_APIC_BASE"},
      {"  IA32_APIC_BASE (MSR 0000001B): zzzz", K::Msr, F::MsrValue, false, false, 0, "IA32_APIC_BASE"},
      {"  IA32_APIC_BASE (MSR 0000001B):", K::Msr, F::MsrValue, false, false, 0, "IA32_APIC_BASE"},
      {NulInValue, K::Msr, F::MsrValue, false, false, 0, "IA32_APIC_BASE"},
      {Field("BSP: 1"), K::Field, F::None, true, false, 1, "BSP"},
      {Field("BSP: FFFFFFFFFFFFFFFF"), K::Field, F::None, true, false, ~UINT64{0}, "BSP"},
      {Field("odd label: x: 1"), K::Field, F::Field, false, false, 0, ""},
      {"     : 5", K::Field, F::Field, false, false, 0, ""},
      {Field("BSP: 10000000000000000"), K::Field, F::Field, false, false, 0, ""},
      {Field("BSP : 1"), K::Field, F::Field, false, false, 0, ""},
      {(Field("BSP: 1") + "  "), K::Field, F::None, true, false, 1, "BSP"},
      {(" " + Field("BSP: 1")), K::Field, F::Field, false, false, 0, ""},
      {Field("BSP: 1").substr(1), K::Field, F::Field, false, false, 0, ""},
      {"Machine state", K::Other, F::None, false, false, 0, ""},
      {"  Something else", K::Other, F::None, false, false, 0, ""},
  };
  for (const Case &C : Cases) {
    const MachineLine L = ParseMachineLine(Text(C.Line));
    EXPECT_EQ(L.Kind, C.Kind) << C.Line;
    EXPECT_EQ(L.Fault, C.Fault) << C.Line;
    EXPECT_EQ(L.HasValue, C.HasValue) << C.Line;
    EXPECT_EQ(L.Refused, C.Refused) << C.Line;
    // Checked for faulty and refused lines too: they must leave 0, not the part of a number read
    // before the fault.
    EXPECT_EQ(L.Value, C.Value) << C.Line;
    EXPECT_EQ(std::string(L.Name.Start, L.Name.Length), C.Name) << C.Line;
  }
}

// The Raw answers lines as written read back, the answer line in the form
// of cpuid -r; a line that is not one of them reads as Other.
TEST(LineFormsTest, RawAnswerLinesAsWrittenReadBack) {
  // One buffer serves the lines in turn, so each is checked before the next is written over it.
  CHAR8 Line[kRawLineSize];
  // The leaf takes eight digits; the sub-leaf takes at least two and grows when needed, so 0x103
  // prints in full here and 1 prints as 0x01 below.
  FormatRawAnswerLine(0x8000001D, 0x103, {0xDEADBEEF, 0, 0x1F, 0xFFFFFFFF}, Line);
  EXPECT_STREQ(Line, "   0x8000001d 0x103: eax=0xdeadbeef ebx=0x00000000 ecx=0x0000001f edx=0xffffffff");
  RawLine L = ParseRawLine(Text(Line));
  EXPECT_EQ(L.Kind, RawLineKind::Answer);
  EXPECT_EQ(L.Leaf, 0x8000001Du);
  EXPECT_EQ(L.SubLeaf, 0x103u);
  EXPECT_EQ(L.Registers.Eax, 0xDEADBEEFu);
  EXPECT_EQ(L.Registers.Edx, 0xFFFFFFFFu);
  FormatRawAnswerLine(4, 1, {}, Line);
  EXPECT_STREQ(Line, "   0x00000004 0x01: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x00000000");

  // Processor numbers are decimal, unlike the hexadecimal leaf numbers above.
  FormatRawProcessorLine(447, Line);
  EXPECT_STREQ(Line, "CPU 447:");
  L = ParseRawLine(Text(Line));
  EXPECT_EQ(L.Kind, RawLineKind::Processor);
  EXPECT_EQ(L.Number, 447u);
  // The kind chooses both the words and the base: 12 prints as decimal after "CPU", while the APIC
  // ID 0x1F prints as 0x and eight hexadecimal digits.
  FormatRawNumberLine(RawLineKind::OtherAnswersAs, 12, Line);
  EXPECT_STREQ(Line, "  Other answers as CPU 12");
  EXPECT_EQ(ParseRawLine(Text(Line)).Number, 12u);
  FormatRawNumberLine(RawLineKind::ApicId, 0x1F, Line);
  EXPECT_STREQ(Line, "  APIC ID: 0x0000001f");
  EXPECT_EQ(ParseRawLine(Text(Line)).Kind, RawLineKind::ApicId);
  FormatRawNoteLine("No MP Services protocol: only the running processor is listed", Line);
  // Text(Line) would build a temporary string from the array, and L.Text would point into it after
  // it is gone. The named copy keeps the note's text alive for the check below.
  const std::string Note = Line;
  L = ParseRawLine(Text(Note));
  EXPECT_EQ(L.Kind, RawLineKind::Note);
  EXPECT_EQ(std::string(L.Text.Start, L.Text.Length), "No MP Services protocol: only the running processor is listed");

  // Trailing blanks and a carriage return are allowed. An answer needs its sub-leaf, all four
  // registers and nothing after them. A processor number of ten digits is refused even though
  // 1234567890 would fit in 32 bits, and an APIC ID without 0x is refused too. The microcode line
  // belongs to the machine state lines and must not be claimed here.
  const struct {
    const char *Line;
    RawLineKind Kind;
  } Cases[] = {
      {"  No answer", RawLineKind::NoAnswer},
      {"  Disabled\r", RawLineKind::Disabled},
      {"CPU 3:  ", RawLineKind::Processor},
      {"   0x00000001 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x0000000G", RawLineKind::Other},
      {"   0x00000001: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x00000000", RawLineKind::Other},
      {"   0x00000001 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x00000000", RawLineKind::Other},
      {"   0x00000001 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x00000000 x", RawLineKind::Other},
      {"CPU 1234567890:", RawLineKind::Other},
      {"CPU :", RawLineKind::Other},
      {"  Other answers as CPU", RawLineKind::Other},
      {"  APIC ID: 1F", RawLineKind::Other},
      {"  Microcode revision: 000000F0", RawLineKind::Other},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(ParseRawLine(Text(C.Line)).Kind, C.Kind) << C.Line;
  }
}

// The version may differ from the one in kBanner, so output of another version is still
// recognised, but the words must match in case and the version part must be present.
TEST(LineFormsTest, BannerOfAnyVersionIsRecognised) {
  EXPECT_TRUE(IsBannerLine(Text(kBanner)));
  EXPECT_TRUE(IsBannerLine(Text("UEFI TARVIK Version 9.1")));
  EXPECT_FALSE(IsBannerLine(Text("UEFI TARVIK version 0.5")));
  EXPECT_FALSE(IsBannerLine(Text("UEFI TARVIK")));
}

}  // namespace
