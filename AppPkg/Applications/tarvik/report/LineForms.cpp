/*
 * Writes the report's text lines and reads them back, with both sides built largely on the same
 * constants, so that a changed constant moves writer and reader together. The Format functions
 * fill a fixed-size buffer through LineBuilder, which checks no bound, and their Print partners
 * hand that buffer on. The Parse functions take a start and a length rather than a NUL-ended
 * string, and the pieces they give back point into the caller's line, which must therefore outlive
 * them. A line that does not fit comes back as false, as a fault, or as the kind Other.
 */
#include "LineForms.h"

#include "NumberText.h"
#include "Print.h"

namespace {

constexpr CHAR8 kSubLeafSeparator[] = ", Sub-Leaf ";
constexpr CHAR8 kHeaderClose[] = ")";

// Appends to a buffer that the caller sized for the whole line.
struct LineBuilder {
  CHAR8 *Out;
  // Characters written so far, and so the index of the next one. The buffer needs one byte more
  // than the final Length, for the NUL that End writes.
  UINTN Length;

  void Put(CHAR8 C) { Out[Length++] = C; }
  void Put(const CHAR8 *Text) {
    for (; *Text != 0; ++Text) {
      Put(*Text);
    }
  }
  void Pad(UINTN Count) {
    for (UINTN I = 0; I < Count; ++I) {
      Put(' ');
    }
  }
  // As few digits as the value needs (field values), or at least
  // MinDigits (a raw answer line's sub-leaf: two).
  void Hex(UINT32 Value, UINTN MinDigits = 1, const CHAR8 *Digits = kUpperHexDigits) {
    Length += WriteHex(Value, MinDigits, Digits, Out + Length);
  }
  // Eight digits, leading zeros kept: registers, leaves and sub-leaves.
  void Hex8(UINT32 Value, const CHAR8 *Digits = kUpperHexDigits) { Hex(Value, 8, Digits); }
  void Decimal(UINT32 Value) { Length += WriteDecimal(Value, Out + Length); }
  // As few digits as the value needs, up to 16: MSR field values.
  void Hex64(UINT64 Value) {
    const UINT32 High = static_cast<UINT32>(Value >> 32);
    if (High != 0) {
      Hex(High);
      // The low half keeps its leading zeros once a high half stands before it: 0x100000002 gives
      // "1" and then "00000002", where the short form would give "12".
      Hex8(static_cast<UINT32>(Value));
    } else {
      Hex(static_cast<UINT32>(Value));
    }
  }
  // Belongs after the last Put: Length does not move here, so a later Put would overwrite the NUL
  // and leave the text unterminated.
  void End() { Out[Length] = 0; }
};

// C must be a hex digit already. In ASCII the digits sort below the letters, and setting bit 0x20
// turns an upper-case letter into its lower-case one: 'F' becomes 'f', and 'f' - 'a' + 10 is 15.
UINT32 HexValue(CHAR8 C) {
  if (C <= '9') {
    return static_cast<UINT32>(C - '0');
  }
  return static_cast<UINT32>((C | 0x20) - 'a' + 10);
}

// Reads a line from left to right.
struct LineReader {
  LineText Text;
  UINTN Pos;

  BOOLEAN AtEnd() const { return Pos >= Text.Length; }
  CHAR8 Peek() const { return AtEnd() ? '\0' : Text.Start[Pos]; }
  // Moves Pos only when the whole literal matched. After a failed Take the reader stands where it
  // was, so callers can try one literal after another.
  BOOLEAN Take(const CHAR8 *Literal) {
    UINTN I = 0;
    while (Literal[I] != 0) {
      if (Pos + I >= Text.Length || Text.Start[Pos + I] != Literal[I]) {
        return false;
      }
      ++I;
    }
    Pos += I;
    return true;
  }
  // The white space here; its length.
  UINTN SkipSpace() {
    const UINTN Start = Pos;
    while (!AtEnd() && IsLineSpace(Text.Start[Pos])) {
      ++Pos;
    }
    return Pos - Start;
  }
  // All hex digits here; true when there were MinDigits to MaxDigits.
  BOOLEAN Hex(UINT32 &Value, UINTN MinDigits, UINTN MaxDigits) {
    // A longer run shifts its first digits out of V, but no caller allows more than eight digits,
    // so the count refuses such a run. On failure Value is untouched while Pos has already passed
    // the digits, so no caller reads on with the same reader.
    UINT32 V = 0;
    UINTN N = 0;
    while (!AtEnd() && IsHexText(Text.Start[Pos])) {
      V = (V << 4) | HexValue(Text.Start[Pos]);
      ++N;
      ++Pos;
    }
    if (N < MinDigits || N > MaxDigits) {
      return false;
    }
    Value = V;
    return true;
  }
};

// The whole of Text as Digits hex digits of either case (Digits 0: 1 to 16).
BOOLEAN ParseHex64(LineText Text, UINTN Digits, UINT64 &Value) {
  // Sixteen digits are exactly 64 bits, so no digit is shifted out below. Value keeps its old
  // content on failure.
  if (Text.Length == 0 || Text.Length > 16 || (Digits != 0 && Text.Length != Digits)) {
    return false;
  }
  UINT64 V = 0;
  for (UINTN I = 0; I < Text.Length; ++I) {
    if (!IsHexText(Text.Start[I])) {
      return false;
    }
    V = (V << 4) | HexValue(Text.Start[I]);
  }
  Value = V;
  return true;
}

// At must not be above Text.Length, since the subtraction is unsigned and would wrap to a huge
// length. Callers check the length or a match first.
LineText TextFrom(LineText Text, UINTN At) { return {Text.Start + At, Text.Length - At}; }

}  // namespace

// Equal only when both end together. The zero test inside the loop keeps a longer Text from
// reading past the literal, and the return refuses a Text that is merely the literal's beginning.
BOOLEAN SameText(LineText Text, const CHAR8 *Literal) {
  UINTN I = 0;
  for (; I < Text.Length; ++I) {
    if (Literal[I] == 0 || Literal[I] != Text.Start[I]) {
      return false;
    }
  }
  return Literal[I] == 0;
}

// Gives the offset of the first match at or after From, or Text.Length when there is none: ": " in
// "ab: c" is found at 2. Callers compare the result with the length to tell a miss.
UINTN FindText(LineText Text, const CHAR8 *Literal, UINTN From) {
  const UINTN Length = TextLength(Literal);
  for (UINTN At = From; At + Length <= Text.Length; ++At) {
    if (SameText({Text.Start + At, Length}, Literal)) {
      return At;
    }
  }
  return Text.Length;
}

BOOLEAN SameLineText(LineText A, LineText B) {
  if (A.Length != B.Length) {
    return false;
  }
  for (UINTN I = 0; I < A.Length; ++I) {
    if (A.Start[I] != B.Start[I]) {
      return false;
    }
  }
  return true;
}

// A line of nothing but white space gives an empty piece whose Start is the old end, so callers
// test the Length and not the pointer.
LineText StripLine(LineText Text) {
  UINTN Begin = 0;
  UINTN End = Text.Length;
  while (Begin < End && IsLineSpace(Text.Start[Begin])) {
    ++Begin;
  }
  while (End > Begin && IsLineSpace(Text.Start[End - 1])) {
    --End;
  }
  return {Text.Start + Begin, End - Begin};
}

BOOLEAN StartsWith(LineText Text, const CHAR8 *Prefix) {
  LineReader R{Text, 0};
  return R.Take(Prefix);
}

// ------------------------------------------------------------------ banner

void PrintBanner() { PrintLine(kBanner); }

// Goes by the first kBannerStemLength characters alone, so banners that differ after that stem are
// still recognized.
BOOLEAN IsBannerLine(LineText Line) {
  if (Line.Length < kBannerStemLength) {
    return false;
  }
  for (UINTN I = 0; I < kBannerStemLength; ++I) {
    if (Line.Start[I] != kBanner[I]) {
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------------- header line

void FormatHeaderNumbers(UINT32 Leaf, HeaderForm Form, UINT32 SubLeaf, CHAR8 (&Out)[kHeaderNumbersSize]) {
  LineBuilder B{Out, 0};
  B.Put(kHeaderLeafOpen);
  B.Hex8(Leaf);
  if (Form == HeaderForm::SubLeaf) {
    // Leaf 4 with sub-leaf 1 ends in "00000004, Sub-Leaf 00000001)". ParseHeaderLine asks for the
    // same eight digits in both numbers.
    B.Put(kSubLeafSeparator);
    B.Hex8(SubLeaf);
  }
  B.Put(kHeaderClose);
  B.End();
}

void PrintHeaderLine(const CHAR8 *Name, UINT32 Leaf, HeaderForm Form, UINT32 SubLeaf) {
  CHAR8 Numbers[kHeaderNumbersSize];
  FormatHeaderNumbers(Leaf, Form, SubLeaf, Numbers);
  Print(u"%a%a\n", Name, Numbers);
}

// Looks for the opening words first; without them the line is no header and Out is untouched. From
// there on the first part that fails gives the fault, and the numbers are checked before the name,
// so a line wrong in both reports its numbers.
HeaderFault ParseHeaderLine(LineText Line, HeaderLine &Out) {
  // The name ends where the numbers start: a name holds no space.
  constexpr UINTN kOpenLength = kHeaderLeafWordsLength;
  // The search goes by the parenthesis: field lines are mostly spaces, and
  // a space would start a comparison at every one of them.
  UINTN Open = 0;
  for (;; ++Open) {
    // This test also bounds the reads of the line below, so it has to stay ahead of them.
    if (Open + kOpenLength > Line.Length) {
      return HeaderFault::NotAHeader;
    }
    if (Line.Start[Open + 1] != kHeaderLeafOpen[1]) {
      continue;
    }
    UINTN I = 0;
    while (I < kOpenLength && Line.Start[Open + I] == kHeaderLeafOpen[I]) {
      ++I;
    }
    if (I == kOpenLength) {
      break;
    }
  }
  // Filled in before the checks, so a caller that gets a fault still finds the text ahead of the
  // opening words in Name. Form turns to SubLeaf only after the sub-leaf's number was read.
  Out.Name = {Line.Start, Open};
  Out.Form = HeaderForm::Leaf;
  Out.SubLeaf = 0;
  LineReader R{Line, Open};
  if (!R.Take(kHeaderLeafOpen) || !R.Hex(Out.Leaf, 8, 8)) {
    return HeaderFault::Leaf;
  }
  if (R.Take(kSubLeafSeparator)) {
    if (!R.Hex(Out.SubLeaf, 8, 8)) {
      return HeaderFault::SubLeaf;
    }
    Out.Form = HeaderForm::SubLeaf;
  }
  // Nothing may follow the closing parenthesis, not even a space or a carriage return, so the line
  // has to come without its line end.
  if (!R.Take(kHeaderClose) || !R.AtEnd()) {
    return HeaderFault::End;
  }
  // An empty name needs its own test, because the loop below would pass it without looking at a
  // character.
  if (Open == 0) {
    return HeaderFault::Name;
  }
  for (UINTN I = 0; I < Open; ++I) {
    if (!IsHeaderNameChar(Line.Start[I])) {
      return HeaderFault::Name;
    }
  }
  return HeaderFault::None;
}

// ----------------------------------------------------------- register line

void FormatRegisterLine(const CpuidRegisters &Registers, CHAR8 (&Out)[kRegisterLineSize]) {
  LineBuilder B{Out, 0};
  for (UINTN R = 0; R < kCpuidRegisterCount; ++R) {
    // The separator goes before the first register too, so the line begins with it.
    // ParseRegisterLine measures Exact against this layout.
    B.Put(kRegisterLineSeparator);
    B.Put(kRegisterLineLabels[R]);
    B.Put(':');
    B.Hex8(RegisterValue(Registers, static_cast<CpuidRegister>(R)));
  }
  B.End();
}

void PrintRegisterLine(const CpuidRegisters &Registers) {
  CHAR8 Line[kRegisterLineSize];
  FormatRegisterLine(Registers, Line);
  PrintLine(Line);
}

// Accepts other spacing than the writer's and notes it in Exact, so a line can be free of faults
// and still not be Exact. Reading stops at the first fault; the registers read until then keep
// their values and the rest stay 0.
RegisterLine ParseRegisterLine(LineText Line) {
  RegisterLine Out{{0, 0, 0, 0}, RegisterLineFault::None, 0, 0, true};
  LineReader R{Line, 0};
  // Register is the index of the register where reading stopped and FaultAt an offset into the
  // line. Out is captured by reference, so the returned copy includes what was read before.
  const auto Fail = [&Out](RegisterLineFault Fault, UINTN Register, UINTN At) {
    Out.Fault = Fault;
    Out.Register = static_cast<UINT8>(Register);
    Out.FaultAt = At;
    Out.Exact = false;
    return Out;
  };
  for (UINTN Index = 0; Index < kCpuidRegisterCount; ++Index) {
    const UINTN SpaceAt = R.Pos;
    const UINTN Space = R.SkipSpace();
    // Only the first register may stand without white space before it. The later ones need some,
    // or two registers would run together; at the line's end the same test means that registers
    // are missing.
    if (Index > 0 && Space == 0) {
      return Fail(R.AtEnd() ? RegisterLineFault::EndsBefore : RegisterLineFault::NoSpaceBefore, Index, R.Pos);
    }
    // The length is compared before the characters, so white space of the right length but of
    // another kind clears Exact as well.
    if (Space != sizeof(kRegisterLineSeparator) - 1 ||
        !SameText({Line.Start + SpaceAt, Space}, kRegisterLineSeparator)) {
      Out.Exact = false;
    }
    // Reached when the line is blank, or when white space follows a register and nothing comes
    // after it.
    if (R.AtEnd()) {
      return Fail(RegisterLineFault::EndsBefore, Index, R.Pos);
    }
    const UINTN LabelAt = R.Pos;
    if (!R.Take(kRegisterLineLabels[Index]) || !R.Take(":")) {
      return Fail(RegisterLineFault::Label, Index, LabelAt);
    }
    CpuidRegisters &Registers = Out.Registers;
    // Hex takes the whole run of digits, so nine digits fail on their count, while "0000000Ax" has
    // eight good digits and fails on the character after them. The fault points at the label, not
    // at the digits.
    if (!R.Hex(RegisterOf(Registers, static_cast<CpuidRegister>(Index)), 8, 8) ||
        (!R.AtEnd() && !IsLineSpace(R.Peek()))) {
      return Fail(RegisterLineFault::Digits, Index, LabelAt);
    }
  }
  // White space after the last register is no fault, but FormatRegisterLine writes none.
  if (R.SkipSpace() != 0) {
    Out.Exact = false;
  }
  if (!R.AtEnd()) {
    return Fail(RegisterLineFault::TextAfter, kCpuidRegisterCount - 1, R.Pos);
  }
  return Out;
}

// -------------------------------------------------------------- field line

namespace {

// The label right-aligned in its column, then the separator: the part a
// leaf's field line and an MSR's field line share.
void PutFieldLabel(LineBuilder &B, const CHAR8 *Label) {
  const UINTN Length = TextLength(Label);
  // The subtraction is unsigned, so a label as wide as its column or wider gets no padding instead
  // of a wrapped count. The loop's second bound cuts a label at kMaxFieldLabelLength, which keeps
  // the line within its buffer.
  B.Pad(Length < kFieldLabelColumns ? kFieldLabelColumns - Length : 0);
  for (UINTN I = 0; I < Length && I < kMaxFieldLabelLength; ++I) {
    B.Put(Label[I]);
  }
  B.Put(kFieldSeparator);
}

}  // namespace

void FormatFieldLine(CpuidRegister Register, const CHAR8 *Label, UINT32 Value, CHAR8 (&Out)[kFieldLineSize]) {
  LineBuilder B{Out, 0};
  const CHAR8 *const Name = kFieldRegisterNames[static_cast<UINT8>(Register)];
  // There is no guard here as there is for labels: a name in kFieldRegisterNames must not be wider
  // than kFieldRegisterColumns, or the unsigned count wraps.
  B.Pad(kFieldRegisterColumns - TextLength(Name));
  B.Put(Name);
  PutFieldLabel(B, Label);
  B.Hex(Value);
  B.End();
}

void PrintFieldLine(CpuidRegister Register, const CHAR8 *Label, UINT32 Value) {
  CHAR8 Line[kFieldLineSize];
  FormatFieldLine(Register, Label, Value, Line);
  PrintLine(Line);
}

void FormatMsrFieldLine(const CHAR8 *Label, UINT64 Value, CHAR8 (&Out)[kMsrFieldLineSize]) {
  LineBuilder B{Out, 0};
  // The blank register column lines the label up with those of a leaf's fields, and it is what
  // ParseMachineLine recognizes such a line by.
  B.Pad(kFieldRegisterColumns);
  PutFieldLabel(B, Label);
  B.Hex64(Value);
  B.End();
}

void PrintMsrFieldLine(const CHAR8 *Label, UINT64 Value) {
  CHAR8 Line[kMsrFieldLineSize];
  FormatMsrFieldLine(Label, Value, Line);
  PrintLine(Line);
}

// Reads by fixed columns: the separator has to stand at kSeparatorAt, and the texts are cut from
// the columns before it. A label that overran its column pushes the separator to the right, and
// the line is then refused. Out is written on success only.
BOOLEAN ParseFieldLine(LineText Line, FieldLine &Out) {
  constexpr UINTN kSeparatorAt = kFieldRegisterColumns + kFieldLabelColumns;
  constexpr UINTN kValueAt = kSeparatorAt + sizeof(kFieldSeparator) - 1;
  // The length test asks for at least one character of value and covers the fixed offsets read
  // below, so it has to come first.
  if (Line.Length <= kValueAt || !SameText({Line.Start + kSeparatorAt, kValueAt - kSeparatorAt}, kFieldSeparator)) {
    return false;
  }
  // Each column's text ends at its right edge.
  if (Line.Start[kFieldRegisterColumns - 1] == ' ' || Line.Start[kSeparatorAt - 1] == ' ') {
    return false;
  }
  const LineText Name = StripLine({Line.Start, kFieldRegisterColumns});
  UINTN Register = 0;
  while (Register < kCpuidRegisterCount && !SameText(Name, kFieldRegisterNames[Register])) {
    ++Register;
  }
  if (Register == kCpuidRegisterCount) {
    return false;
  }
  const LineText Label = StripLine({Line.Start + kFieldRegisterColumns, kFieldLabelColumns});
  if (Label.Length == 0) {
    return false;
  }
  for (UINTN I = 0; I < Label.Length; ++I) {
    // StripLine removed the padding at the ends, so a space found here lies inside the label, and
    // the column holds something other than one field name.
    if (Label.Start[I] == ' ') {
      return false;
    }
  }
  LineReader R{Line, kValueAt};
  UINT32 Number = 0;
  if (!R.Hex(Number, 1, 8) || !R.AtEnd()) {
    return false;
  }
  Out = {static_cast<CpuidRegister>(Register), Label, {Line.Start + kValueAt, Line.Length - kValueAt}, Number};
  return true;
}

// -------------------------------------------------------------- value lines

namespace {

// The name at the start of Text and the separator after it.
BOOLEAN TakeValueName(LineText Text, LineText &Name) {
  // The length is tested before the separator is compared, so a name at the very end of the text
  // is refused without reading past it.
  const UINTN N = ValueNameLength(Text);
  if (N == 0 || N + sizeof(kValueSeparator) - 1 > Text.Length ||
      !SameText({Text.Start + N, sizeof(kValueSeparator) - 1}, kValueSeparator)) {
    return false;
  }
  Name = {Text.Start, N};
  return true;
}

// One "NAME = HEX" pair; Rest moves past it and the gap after it (to the
// end when there is no gap). Number: the value was 1 to 8 hex digits.
BOOLEAN TakeValuePair(LineText &Rest, ValuePair &Out, BOOLEAN &Number) {
  LineText Name{};
  if (!TakeValueName(Rest, Name)) {
    return false;
  }
  LineText Value = TextFrom(Rest, Name.Length + sizeof(kValueSeparator) - 1);
  const UINTN Gap = FindText(Value, kValuePairGap, 0);
  // Rest has to be worked out while Value still reaches to the end of the text; Value is cut at
  // the gap only afterwards. Without a gap Rest becomes an empty piece at the end, which tells
  // callers that this was the last pair.
  Rest =
      Gap == Value.Length ? LineText{Value.Start + Value.Length, 0} : TextFrom(Value, Gap + sizeof(kValuePairGap) - 1);
  Value.Length = Gap;
  LineReader R{Value, 0};
  // A value that is no number does not fail the pair: the name and the text are still handed out.
  // Out.Number counts only when Number is true, because "12xy" leaves 0x12 in it.
  Number = R.Hex(Out.Number, 1, 8) && R.AtEnd();
  Out.Name = Name;
  Out.Value = Value;
  return true;
}

}  // namespace

// Counts the letters and single inner spaces that a name may hold: "Serial Number = 0" gives 13,
// because the space before "Number" counts and the one before '=' does not.
UINTN ValueNameLength(LineText Text) {
  const auto IsLetter = [](CHAR8 C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); };
  UINTN N = 0;
  // A space is the name's only between words: not before another space or
  // the separator's '='.
  while (N < Text.Length && (IsLetter(Text.Start[N]) || (Text.Start[N] == ' ' && N + 1 < Text.Length &&
                                                         Text.Start[N + 1] != ' ' && Text.Start[N + 1] != '='))) {
    ++N;
  }
  // The loop can accept a leading space that has a letter after it, so a text that begins with a
  // space is turned away here.
  return N > 0 && Text.Start[0] != ' ' ? N : 0;
}

void PrintValueLine(ValueName Name, const CHAR8 *Value) {
  const ValueForm &Form = FormOf(Name);
  Print(u"%a%a%a%a\n", Form.Margin == ValueMargin::Indented ? kValueLineIndent : "", Form.Name, kValueSeparator, Value);
}

void PrintSerialNumberLine(UINT32 High, UINT32 Middle, UINT32 Low) {
  // The format spells out three words of eight digits, so a change of kSerialNumberWords has to
  // stop the build here.
  static_assert(kSerialNumberWords == 3);
  Print(u"%a%a%a%08x%08x%08x\n",
        kValueLineIndent,
        FormOf(ValueName::SerialNumber).Name,
        kValueSeparator,
        High,
        Middle,
        Low);
}

void PrintFamilyLine(UINT32 Family, UINT32 Model, UINT32 Stepping) {
  // Three pairs share one line, joined by the gap that TakeValuePair splits at. ParseValueLine
  // reports such a line with Pairs set.
  Print(u"%a%a%a%x%a%a%a%x%a%a%a%x\n",
        kValueLineIndent,
        FormOf(ValueName::Family).Name,
        kValueSeparator,
        Family,
        kValuePairGap,
        FormOf(ValueName::Model).Name,
        kValueSeparator,
        Model,
        kValuePairGap,
        FormOf(ValueName::Stepping).Name,
        kValueSeparator,
        Stepping);
}

// Tells a line of one value from a line of several "NAME = HEX" pairs. Value runs from the first
// separator to the line's end in both cases; with Pairs set, the caller can walk a copy of Text
// with NextValuePair. Out is untouched when the line does not start with a name and a separator.
BOOLEAN ParseValueLine(LineText Line, ValueLine &Out) {
  UINTN Indent = 0;
  while (Indent < Line.Length && Line.Start[Indent] == ' ') {
    ++Indent;
  }
  const LineText Text = TextFrom(Line, Indent);
  LineText Name{};
  if (!TakeValueName(Text, Name)) {
    return false;
  }
  UINTN Count = 0;
  BOOLEAN AllNumbers = true;
  LineText Rest = Text;
  ValuePair Pair{};
  BOOLEAN Number = false;
  // The name was found above, so this takes at least one pair. Free text such as a brand string is
  // no number and ends the loop after that pair.
  while (AllNumbers && TakeValuePair(Rest, Pair, Number)) {
    AllNumbers = Number;
    ++Count;
    if (Rest.Length == 0) {
      break;
    }
  }
  Out.Name = Name;
  Out.Value = TextFrom(Text, Name.Length + sizeof(kValueSeparator) - 1);
  Out.Text = Text;
  // A single pair does not count as Pairs. Text left in Rest means that what followed a gap was no
  // pair, so the gap's characters belonged to an ordinary value.
  Out.Pairs = AllNumbers && Count > 1 && Rest.Length == 0;
  return true;
}

BOOLEAN NextValuePair(LineText &Rest, ValuePair &Out) {
  BOOLEAN Number = false;
  // False at the end of the text and also at a value that is no number; in the second case Rest
  // has already moved past that pair.
  return Rest.Length > 0 && TakeValuePair(Rest, Out, Number) && Number;
}

// --------------------------------------------------------- descriptor line

void PrintDescriptorLine(const CHAR8 *Category, const CHAR8 *Description) {
  static_assert(kDescriptorCategoryColumns == 8, "the width of the category in the format");
  Print(u"%a%-8a %a\n", kDescriptorIndent, Category, Description);
}

BOOLEAN ParseDescriptorLine(LineText Line, DescriptorLine &Out) {
  constexpr UINTN kCategoryAt = sizeof(kDescriptorIndent) - 1;
  constexpr UINTN kGapAt = kCategoryAt + kDescriptorCategoryColumns;
  constexpr UINTN kDescriptionAt = kGapAt + 1;
  // The length test comes first because the other tests read at fixed offsets. The category starts
  // at the left of its column, one space follows the column, and a longer category would run into
  // that space and fail here.
  if (Line.Length <= kDescriptionAt || !StartsWith(Line, kDescriptorIndent) || Line.Start[kCategoryAt] == ' ' ||
      Line.Start[kGapAt] != ' ' || Line.Start[kDescriptionAt] == ' ') {
    return false;
  }
  const LineText Category = StripLine({Line.Start + kCategoryAt, kDescriptorCategoryColumns});
  for (UINTN I = 0; I < Category.Length; ++I) {
    if (Category.Start[I] == ' ') {
      return false;
    }
  }
  Out = {Category, TextFrom(Line, kDescriptionAt)};
  return true;
}

// ------------------------------------------------------- machine state lines

void PrintMachineStateTitle() { PrintLine(kMachineStateTitle); }

void FormatMicrocodeRevisionLine(MachineValue State, UINT32 Revision, CHAR8 (&Out)[kMicrocodeRevisionLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(kMicrocodeRevisionLead);
  if (State == MachineValue::Read) {
    B.Hex8(Revision);
  } else {
    // A state other than Read and Refused is written as not read, and Revision is then ignored.
    B.Put(State == MachineValue::Refused ? kMachineValueRefused : kMicrocodeRevisionNotRead);
  }
  B.End();
}

void PrintMicrocodeRevisionLine(MachineValue State, UINT32 Revision) {
  CHAR8 Line[kMicrocodeRevisionLineSize];
  FormatMicrocodeRevisionLine(State, Revision, Line);
  PrintLine(Line);
}

void FormatMsrLine(const CHAR8 *Name, UINT32 Index, MachineValue State, UINT64 Value, CHAR8 (&Out)[kMsrLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(kMachineLineIndent);
  // A name longer than kMaxHeaderNameLength is cut, which bounds the line; ParseMsrLine refuses
  // longer names by the same limit.
  for (UINTN I = 0; Name[I] != 0 && I < kMaxHeaderNameLength; ++I) {
    B.Put(Name[I]);
  }
  B.Put(kMsrOpen);
  B.Hex8(Index);
  B.Put(kMsrClose);
  if (State == MachineValue::Read) {
    // Two halves of eight digits keep the leading zeros: a value of 1 is written as
    // "0000000000000001". ParseMsrLine insists on all 16 digits, so Hex64 would not do here.
    B.Hex8(static_cast<UINT32>(Value >> 32));
    B.Hex8(static_cast<UINT32>(Value));
  } else {
    B.Put(kMachineValueRefused);
  }
  B.End();
}

void PrintMsrLine(const CHAR8 *Name, UINT32 Index, MachineValue State, UINT64 Value) {
  CHAR8 Line[kMsrLineSize];
  FormatMsrLine(Name, Index, State, Value, Line);
  PrintLine(Line);
}

void FormatMsrsUnreachableLine(const CHAR8 *Reason, CHAR8 (&Out)[kMsrsUnreachableLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(kMsrsUnreachableLead);
  // A null or empty reason leaves the lead alone, without an empty pair of brackets, which the
  // reader would refuse.
  if (Reason != nullptr && Reason[0] != 0) {
    B.Put(kMsrsReasonOpen);
    for (UINTN I = 0; Reason[I] != 0 && I < kMaxMsrsReasonLength; ++I) {
      B.Put(Reason[I]);
    }
    B.Put(kMsrsReasonClose);
  }
  B.End();
}

void PrintMsrsUnreachableLine(const CHAR8 *Reason) {
  CHAR8 Line[kMsrsUnreachableLineSize];
  FormatMsrsUnreachableLine(Reason, Line);
  PrintLine(Line);
}

namespace {

// The words after kMsrsUnreachableLead: none, or " (REASON)" with a reason
// of its own words, as many as the writer keeps. Reason gets the words.
BOOLEAN ParseMsrsUnreachableRest(LineText Rest, LineText &Reason) {
  Reason = {Rest.Start, 0};
  if (Rest.Length == 0) {
    return true;
  }
  constexpr UINTN kOpenLength = sizeof(kMsrsReasonOpen) - 1;
  constexpr UINTN kCloseLength = sizeof(kMsrsReasonClose) - 1;
  // The minimum length, one character of reason between the brackets, has to be tested before the
  // last subtraction, which would wrap on a shorter text.
  if (!StartsWith(Rest, kMsrsReasonOpen) || Rest.Length < kOpenLength + 1 + kCloseLength ||
      !SameText(TextFrom(Rest, Rest.Length - kCloseLength), kMsrsReasonClose) ||
      Rest.Length - kOpenLength - kCloseLength > kMaxMsrsReasonLength) {
    return false;
  }
  Reason = {Rest.Start + kOpenLength, Rest.Length - kOpenLength - kCloseLength};
  for (UINTN I = 0; I < Reason.Length; ++I) {
    const CHAR8 C = Reason.Start[I];
    // Only printable ASCII counts as a reason, so a control byte or a byte of a UTF-8 sequence
    // makes the line a fault.
    if (C < ' ' || C > '~') {
      return false;
    }
  }
  return Reason.Start[0] != ' ';
}

// A field line of an MSR: the register column blank, the label
// right-aligned in its column, the separator, 1 to 16 hex digits.
MachineLineFault ParseMsrFieldLine(LineText Line, MachineLine &L) {
  constexpr UINTN kSeparatorAt = kFieldRegisterColumns + kFieldLabelColumns;
  constexpr UINTN kValueAt = kSeparatorAt + sizeof(kFieldSeparator) - 1;
  // The blank register column is not tested here, because ParseMachineLine has counted it before
  // the call. A label must end at its column's right edge, which also makes sure that the search
  // for its start finds a character.
  if (Line.Length <= kValueAt || !SameText({Line.Start + kSeparatorAt, kValueAt - kSeparatorAt}, kFieldSeparator) ||
      Line.Start[kSeparatorAt - 1] == ' ') {
    return MachineLineFault::Field;
  }
  UINTN Start = kFieldRegisterColumns;
  while (Start < kSeparatorAt && Line.Start[Start] == ' ') {
    ++Start;
  }
  for (UINTN I = Start; I < kSeparatorAt; ++I) {
    // Field labels may hold lower-case letters besides the characters of a header name. A space
    // inside the label is refused here, since only the padding before it was skipped.
    if (!IsHeaderNameChar(Line.Start[I]) && !(Line.Start[I] >= 'a' && Line.Start[I] <= 'z')) {
      return MachineLineFault::Field;
    }
  }
  if (!ParseHex64(TextFrom(Line, kValueAt), 0, L.Value)) {
    return MachineLineFault::Field;
  }
  L.HasValue = true;
  L.Name = {Line.Start + Start, kSeparatorAt - Start};
  return MachineLineFault::None;
}

// "  NAME (MSR %08X): VALUE", Open where " (MSR " stands.
MachineLineFault ParseMsrLine(LineText Line, UINTN Open, MachineLine &L) {
  constexpr UINTN kNameAt = sizeof(kMachineLineIndent) - 1;
  constexpr UINTN kCloseLength = sizeof(kMsrClose) - 1;
  const UINTN IndexAt = Open + sizeof(kMsrOpen) - 1;
  UINT64 Index = 0;
  if (IndexAt + 8 > Line.Length || !ParseHex64({Line.Start + IndexAt, 8}, 8, Index)) {
    return MachineLineFault::MsrNumber;
  }
  // The separator's last space went with the trailing white space where
  // the value is missing.
  const LineText After = TextFrom(Line, IndexAt + 8);
  // ParseMachineLine has cut trailing spaces, so a line without a value arrives ending in "):". It
  // passes this test and is reported below as a missing value rather than as a bad number.
  if (!StartsWith(After, "):") || (After.Length > kCloseLength - 1 && !StartsWith(After, kMsrClose))) {
    return MachineLineFault::MsrNumber;
  }
  L.Index = static_cast<UINT32>(Index);
  // A name of no characters is caught first, so the subtraction after it cannot wrap.
  if (Open <= kNameAt || Open - kNameAt > kMaxHeaderNameLength) {
    return MachineLineFault::MsrName;
  }
  L.Name = {Line.Start + kNameAt, Open - kNameAt};
  for (UINTN I = kNameAt; I < Open; ++I) {
    if (!IsHeaderNameChar(Line.Start[I])) {
      return MachineLineFault::MsrName;
    }
  }
  if (After.Length < kCloseLength) {
    return MachineLineFault::MsrValue;
  }
  const LineText Value = TextFrom(After, kCloseLength);
  L.Refused = SameText(Value, kMachineValueRefused);
  L.HasValue = ParseHex64(Value, 16, L.Value);
  // The index and the name are already stored, so a caller can say which MSR has the bad value.
  return L.Refused || L.HasValue ? MachineLineFault::None : MachineLineFault::MsrValue;
}

}  // namespace

// Sorts a line by its beginning, the most definite forms first: the two fixed leads, then the
// blank register column of a field, and last a search for the MSR words. A line that matches none
// stays Other without a fault; a fault means that the kind was recognized but its content does not
// fit.
MachineLine ParseMachineLine(LineText Line) {
  MachineLine L{MachineLineKind::Other, MachineLineFault::None, false, false, 0, {Line.Start, 0}, 0};
  while (Line.Length > 0 && (Line.Start[Line.Length - 1] == '\r' || Line.Start[Line.Length - 1] == ' ')) {
    --Line.Length;
  }
  if (!StartsWith(Line, kMachineLineIndent)) {
    return L;
  }
  // The lead's last space goes with the trailing white space where the
  // value is missing.
  constexpr UINTN kLeadLength = sizeof(kMicrocodeRevisionLead) - 1;
  // The literal is kMicrocodeRevisionLead without its last space, so the two have to change
  // together. The length test lets a line in that lost its value, which then gets the fault
  // RevisionValue.
  if (StartsWith(Line, kMicrocodeRevisionLead) ||
      (Line.Length == kLeadLength - 1 && SameText(Line, "  Microcode revision:"))) {
    const LineText Value = TextFrom(Line, Line.Length < kLeadLength ? Line.Length : kLeadLength);
    L.Kind = MachineLineKind::Revision;
    L.Refused = SameText(Value, kMachineValueRefused);
    L.HasValue = ParseHex64(Value, 8, L.Value);
    // The words for a revision that was not read are valid too: they leave HasValue and Refused
    // both false, with no fault.
    if (!L.Refused && !L.HasValue && !SameText(Value, kMicrocodeRevisionNotRead)) {
      L.Fault = MachineLineFault::RevisionValue;
    }
    return L;
  }
  if (StartsWith(Line, kMsrsUnreachableLead)) {
    L.Kind = MachineLineKind::Unreachable;
    // For this kind L.Name carries the reason, and it is empty when the line gives none.
    if (!ParseMsrsUnreachableRest(TextFrom(Line, sizeof(kMsrsUnreachableLead) - 1), L.Name)) {
      L.Fault = MachineLineFault::Unreachable;
    }
    return L;
  }
  // A field line's register column is blank.
  UINTN Blank = 0;
  while (Blank < kFieldRegisterColumns && Blank < Line.Length && Line.Start[Blank] == ' ') {
    ++Blank;
  }
  if (Blank == kFieldRegisterColumns) {
    L.Kind = MachineLineKind::Field;
    L.Fault = ParseMsrFieldLine(Line, L);
    return L;
  }
  const UINTN Open = FindText(Line, kMsrOpen, 0);
  if (Open == Line.Length) {
    return L;
  }
  L.Kind = MachineLineKind::Msr;
  L.Fault = ParseMsrLine(Line, Open, L);
  return L;
}

// --------------------------------------------------------- raw answer lines

void FormatRawProcessorLine(UINT32 Number, CHAR8 (&Out)[kRawLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(kRawProcessorLead);
  B.Decimal(Number);
  B.Put(':');
  B.End();
}

void FormatRawAnswerLine(UINT32 Leaf, UINT32 SubLeaf, const CpuidRegisters &Registers, CHAR8 (&Out)[kRawLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(kRawAnswerIndent);
  B.Put("0x");
  B.Hex8(Leaf, kLowerHexDigits);
  B.Put(" 0x");
  // Two digits at least and more where needed: sub-leaf 1 is written as "0x01" and sub-leaf 0x100
  // as "0x100". ParseRawLine accepts two to eight.
  B.Hex(SubLeaf, 2, kLowerHexDigits);
  B.Put(':');
  for (UINTN R = 0; R < kCpuidRegisterCount; ++R) {
    B.Put(' ');
    B.Put(kRawRegisterNames[R]);
    B.Put("=0x");
    B.Hex8(RegisterOf(Registers, static_cast<CpuidRegister>(R)), kLowerHexDigits);
  }
  B.End();
}

void FormatRawNumberLine(RawLineKind Kind, UINT32 Number, CHAR8 (&Out)[kRawLineSize]) {
  LineBuilder B{Out, 0};
  if (Kind == RawLineKind::ApicId) {
    B.Put(kRawApicIdLead);
    B.Put("0x");
    B.Hex8(Number, kLowerHexDigits);
  } else {
    B.Put(kRawOtherAnswersLead);
    B.Decimal(Number);
  }
  B.End();
}

void FormatRawNoteLine(const CHAR8 *Note, CHAR8 (&Out)[kRawLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(kRawNoteLead);
  // The bound counts the lead as well and keeps one byte for the NUL, so a note that is too long
  // is cut instead of overrunning the buffer.
  for (UINTN I = 0; Note[I] != 0 && B.Length + 1 < kRawLineSize; ++I) {
    B.Put(Note[I]);
  }
  B.End();
}

namespace {

// A processor's number: 1 to 9 decimal digits, as the listings write them.
BOOLEAN ParseDecimal(LineReader &R, UINT32 &Value) {
  UINT32 V = 0;
  UINTN Digits = 0;
  while (!R.AtEnd() && R.Peek() >= '0' && R.Peek() <= '9') {
    V = V * 10 + static_cast<UINT32>(R.Peek() - '0');
    ++R.Pos;
    // Nine digits reach at most 999999999, which fits 32 bits, while ten could overflow. The tenth
    // digit therefore ends the parse, with Value untouched.
    if (++Digits > 9) {
      return false;
    }
  }
  Value = V;
  return Digits > 0;
}

}  // namespace

// Kind stays Other until the whole line has matched. A line with a known lead and a bad rest is
// returned at once, not tried as another kind, and Number, Leaf or some registers may then be
// filled, so they count only when Kind names their form.
RawLine ParseRawLine(LineText Line) {
  RawLine L = {};
  L.Kind = RawLineKind::Other;
  while (Line.Length > 0 && (Line.Start[Line.Length - 1] == '\r' || IsLineSpace(Line.Start[Line.Length - 1]))) {
    --Line.Length;
  }
  // Made after the trim, because the reader holds its own copy of the line's length.
  LineReader R{Line, 0};
  if (R.Take(kRawProcessorLead)) {
    if (ParseDecimal(R, L.Number) && R.Take(":") && R.AtEnd()) {
      L.Kind = RawLineKind::Processor;
    }
    return L;
  }
  if (SameText(Line, kRawNoAnswerLine) || SameText(Line, kRawDisabledLine)) {
    L.Kind = SameText(Line, kRawNoAnswerLine) ? RawLineKind::NoAnswer : RawLineKind::Disabled;
    return L;
  }
  if (R.Take(kRawNoteLead)) {
    L.Kind = RawLineKind::Note;
    L.Text = TextFrom(Line, R.Pos);
    return L;
  }
  if (R.Take(kRawOtherAnswersLead)) {
    if (ParseDecimal(R, L.Number) && R.AtEnd()) {
      L.Kind = RawLineKind::OtherAnswersAs;
    }
    return L;
  }
  if (R.Take(kRawApicIdLead)) {
    if (R.Take("0x") && R.Hex(L.Number, 8, 8) && R.AtEnd()) {
      L.Kind = RawLineKind::ApicId;
    }
    return L;
  }
  R.SkipSpace();
  // The indent may be of any width, but the two numbers must be one space apart and the colon must
  // follow the sub-leaf directly.
  if (!R.Take("0x") || !R.Hex(L.Leaf, 8, 8) || !R.Take(" 0x") || !R.Hex(L.SubLeaf, 2, 8) || !R.Take(":")) {
    return L;
  }
  for (UINTN I = 0; I < kCpuidRegisterCount; ++I) {
    UINT32 Value = 0;
    if (R.SkipSpace() == 0 || !R.Take(kRawRegisterNames[I]) || !R.Take("=0x") || !R.Hex(Value, 8, 8)) {
      return L;
    }
    RegisterOf(L.Registers, static_cast<CpuidRegister>(I)) = Value;
  }
  if (R.AtEnd()) {
    L.Kind = RawLineKind::Answer;
  }
  return L;
}

// Begins a line and clears the counts, so one object can serve class after class. The order of
// calls is Start, then Name for the bits, then Control for the controls, and Print last; a Name
// after a Control would land behind the closed list.
void SpeculationClassLine::Start(const CHAR8 *Id, SpeculationVerdict Verdict) {
  Length = 0;
  Names = 0;
  Controls = 0;
  const CHAR8 *Pieces[] = {
      kSpeculationLineIndent, Id, kSpeculationIdSeparator, kSpeculationVerdictWords[static_cast<UINT8>(Verdict)]};
  for (const CHAR8 *Piece : Pieces) {
    for (; *Piece != 0 && Length + 1 < kSpeculationLineSize; ++Piece) {
      Text[Length++] = *Piece;
    }
  }
  Text[Length] = 0;
}

namespace {

// Cuts a piece at the end of the buffer and puts the NUL back after every piece, so Text is a
// complete string between calls.
void PutSpeculationPiece(SpeculationClassLine &Line, const CHAR8 *Piece) {
  for (; *Piece != 0 && Line.Length + 1 < kSpeculationLineSize; ++Piece) {
    Line.Text[Line.Length++] = *Piece;
  }
  Line.Text[Line.Length] = 0;
}

// Names goes back to 0 once the bracket is written, so a second call adds nothing. That lets Print
// call Finish after a Control or an earlier Finish has already closed the list.
void CloseSpeculationNames(SpeculationClassLine &Line) {
  if (Line.Names != 0 && Line.Controls == 0) {
    PutSpeculationPiece(Line, kSpeculationNamesClose);
    Line.Names = 0;
  }
}

}  // namespace

void SpeculationClassLine::Name(const CHAR8 *Bit, BOOLEAN Clear) {
  // The first name opens the bracket and the later ones are set off by a space, so a class without
  // names shows no bracket at all.
  PutSpeculationPiece(*this, Names == 0 ? kSpeculationNamesOpen : " ");
  ++Names;
  const CHAR8 Mark[] = {kSpeculationClearMark, 0};
  if (Clear) {
    PutSpeculationPiece(*this, Mark);
  }
  PutSpeculationPiece(*this, Bit);
}

void SpeculationClassLine::Control(const CHAR8 *Bit) {
  // Has to run before Controls is counted up, since the bracket is closed only while no control
  // has been written.
  CloseSpeculationNames(*this);
  PutSpeculationPiece(*this, Controls == 0 ? kSpeculationControlsLead : " ");
  ++Controls;
  PutSpeculationPiece(*this, Bit);
}

void SpeculationClassLine::Finish() { CloseSpeculationNames(*this); }

void SpeculationClassLine::Print() {
  Finish();
  PrintLine(Text);
}

void PrintSpeculationTitle() { PrintLine(kSpeculationTitle); }
void PrintSpeculationHypervisorLine() { PrintLine(kSpeculationHypervisorLine); }
void PrintSpeculationMsrNotReadLine() { PrintLine(kSpeculationMsrNotReadLine); }

// Tries the three fixed lines first and then takes a class line apart: id, verdict, names,
// controls. The result's class fields are filled together at the end, so a line that fails halfway
// comes back as Other with empty pieces.
SpeculationLine ParseSpeculationLine(LineText Line) {
  SpeculationLine L{
      SpeculationLineKind::Other, {Line.Start, 0}, SpeculationVerdict::Unknown, {Line.Start, 0}, {Line.Start, 0}};
  while (Line.Length > 0 && (Line.Start[Line.Length - 1] == '\r' || Line.Start[Line.Length - 1] == ' ')) {
    --Line.Length;
  }
  if (SameText(Line, kSpeculationTitle)) {
    L.Kind = SpeculationLineKind::Title;
    return L;
  }
  if (SameText(Line, kSpeculationHypervisorLine)) {
    L.Kind = SpeculationLineKind::Hypervisor;
    return L;
  }
  if (SameText(Line, kSpeculationMsrNotReadLine)) {
    L.Kind = SpeculationLineKind::MsrNotRead;
    return L;
  }
  constexpr UINTN kIdAt = sizeof(kSpeculationLineIndent) - 1;
  const UINTN Separator = FindText(Line, kSpeculationIdSeparator, 0);
  // Asks for the indent, at least one character of id after it, and a separator that was really
  // found.
  if (!StartsWith(Line, kSpeculationLineIndent) || Separator <= kIdAt || Separator == Line.Length) {
    return L;
  }
  for (UINTN I = kIdAt; I < Separator; ++I) {
    const CHAR8 C = Line.Start[I];
    if (!((C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_')) {
      return L;
    }
  }
  LineText Rest = TextFrom(Line, Separator + sizeof(kSpeculationIdSeparator) - 1);
  const UINTN Lead = FindText(Rest, kSpeculationControlsLead, 0);
  const LineText Controls = Lead == Rest.Length ? LineText{Rest.Start + Rest.Length, 0}
                                                : TextFrom(Rest, Lead + sizeof(kSpeculationControlsLead) - 1);
  // Cuts the controls off, so that the bracket of names has to be the last thing in Rest.
  Rest.Length = Lead;
  // The longest words first: "not affected" also ends in "affected".
  constexpr SpeculationVerdict kOrder[] = {
      SpeculationVerdict::Unknown, SpeculationVerdict::NotAffected, SpeculationVerdict::Affected};
  for (const SpeculationVerdict V : kOrder) {
    const CHAR8 *Words = kSpeculationVerdictWords[static_cast<UINT8>(V)];
    if (!StartsWith(Rest, Words)) {
      continue;
    }
    LineText After = TextFrom(Rest, TextLength(Words));
    LineText Names = {After.Start, 0};
    if (V != SpeculationVerdict::Unknown) {
      // "(NAMES)" after the words: at least one name.
      constexpr UINTN kOpen = sizeof(kSpeculationNamesOpen) - 1;
      // The shortest valid bracket holds one character of name between its opening and its close,
      // hence kOpen + 2.
      if (!StartsWith(After, kSpeculationNamesOpen) || After.Length < kOpen + 2 ||
          After.Start[After.Length - 1] != kSpeculationNamesClose[0]) {
        return L;
      }
      Names = {After.Start + kOpen, After.Length - kOpen - 1};
    } else if (After.Length != 0) {
      return L;
    }
    L.Kind = SpeculationLineKind::Class;
    L.Id = {Line.Start + kIdAt, Separator - kIdAt};
    L.Verdict = V;
    L.Names = Names;
    L.Controls = Controls;
    return L;
  }
  return L;
}

// -------------------------------------------------------- comparison lines

namespace {

// Size bounds the whole line so far, not Text by itself, and the loop stops at a length of Size -
// 1 at the latest. A caller passes less than the buffer's size to keep room for what it still has
// to add.
void PutBounded(LineBuilder &B, const CHAR8 *Text, UINTN Size) {
  for (; *Text != 0 && B.Length + 1 < Size; ++Text) {
    B.Put(*Text);
  }
}

}  // namespace

void FormatComparisonLine(ComparisonLead Lead, const CHAR8 *Name, CHAR8 (&Out)[kComparisonLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(Lead == ComparisonLead::Unchanged ? kUnchangedSinceLead : kChangedSinceLead);
  B.Put(kComparisonFolder);
  // The name stops at kComparisonLineSize - 2 characters of line, the closing mark makes it one
  // more, and the NUL takes the last byte.
  PutBounded(B, Name, kComparisonLineSize - 1);
  B.Put(Lead == ComparisonLead::Unchanged ? '.' : ':');
  B.End();
}

void FormatNotComparedLine(const CHAR8 *Name, UINT32 Line, const CHAR8 *Reason, CHAR8 (&Out)[kComparisonLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(kNotComparedLead);
  B.Put(kComparisonFolder);
  // Leaves room for kNotReadAsReport and 64 bytes more. The longest line number needs 17 of them:
  // "line ", ten digits and ").". A reason is bounded by itself below.
  PutBounded(B, Name, kComparisonLineSize - sizeof(kNotReadAsReport) - 64);
  B.Put(kNotReadAsReport);
  if (Reason == nullptr) {
    B.Put("line ");
    B.Decimal(Line);
  } else {
    // Three bytes are held back for ")." and the NUL.
    PutBounded(B, Reason, kComparisonLineSize - 3);
  }
  B.Put(").");
  B.End();
}

void FormatMoreLinesLine(UINT32 More, CHAR8 (&Out)[kComparisonLineSize]) {
  LineBuilder B{Out, 0};
  B.Put(kComparisonIndent);
  B.Put("... and ");
  B.Decimal(More);
  B.Put(More == 1 ? " more line" : " more lines");
  B.End();
}

// Kind is stored last, so a line with a known lead and a bad rest is still Other, with empty
// pieces or none that count.
ComparisonLine ParseComparisonLine(LineText Line) {
  ComparisonLine L = {ComparisonLineKind::Other, {Line.Start, 0}, {Line.Start, 0}};
  LineReader R{Line, 0};
  ComparisonLineKind Kind = ComparisonLineKind::Other;
  if (R.Take(kUnchangedSinceLead)) {
    Kind = ComparisonLineKind::Unchanged;
  } else if (R.Take(kChangedSinceLead)) {
    Kind = ComparisonLineKind::Changed;
  } else if (R.Take(kNotComparedLead)) {
    Kind = ComparisonLineKind::NotCompared;
  }
  // After the folder there must be at least one character of name and the closing mark, which also
  // keeps the length arithmetic below from wrapping.
  if (Kind == ComparisonLineKind::Other || !R.Take(kComparisonFolder) || Line.Length < R.Pos + 2) {
    return L;
  }
  const LineText Rest = TextFrom(Line, R.Pos);
  if (Kind != ComparisonLineKind::NotCompared) {
    if (Rest.Start[Rest.Length - 1] != (Kind == ComparisonLineKind::Unchanged ? '.' : ':')) {
      return L;
    }
    // Only the last character is the line's own mark, so a name with a dot in it survives:
    // "report.txt." gives "report.txt".
    L.Name = {Rest.Start, Rest.Length - 1};
  } else {
    const UINTN At = FindText(Rest, kNotReadAsReport, 0);
    constexpr UINTN kOpen = sizeof(kNotReadAsReport) - 1;
    // The name must not be empty, but the reason may be: the length asks just for the closing ")."
    // after the words.
    if (At == Rest.Length || At == 0 || Rest.Length < At + kOpen + 2 ||
        !SameText(TextFrom(Rest, Rest.Length - 2), ").")) {
      return L;
    }
    L.Name = {Rest.Start, At};
    L.Reason = {Rest.Start + At + kOpen, Rest.Length - At - kOpen - 2};
  }
  L.Kind = Kind;
  return L;
}
