/*
 * Runs the whole application under a query limit and checks its output against the rules that hold
 * for any processor. RunWholeWalk records calls, pools and queries in a WalkRun. CheckWalk then
 * tests pool use, the form of each printed line and the worst-case bounds, and hands the lines to
 * WalkReader. That reader classifies each line, groups lines into one block per header, and judges
 * them by the answers in the query log. Faults collect in one shared Problems list instead of
 * stopping the check.
 */
#include "WalkInvariants.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>
#include <utility>

#include "CacheDescriptors.h"
#include "LineForms.h"
#include "Print.h"
#include "ReportOptions.h"
#include "Reports.h"

namespace {

using ReportShape = LeafReport;

bool HasSubLeafForm(const LeafReport &Row) { return Row.Form == HeaderForm::SubLeaf; }

// The first row of the leaf decides, so the rows of one leaf have to agree on their header form. A
// leaf without a row counts as having no sub-leaves.
bool HasSubLeaves(uint32_t Leaf) {
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (Row.Leaf == Leaf) {
      return HasSubLeafForm(Row);
    }
  }
  return false;
}

bool AllLeaves(uint32_t Options) { return (Options & kOptionAllLeaves) != 0; }

// The rows a run with these options may print.
bool InRun(const LeafReport &Row, uint32_t Options) { return !IsFurtherLeaf(Row) || AllLeaves(Options); }

// A leaf can have several rows; one that takes part under these options is enough.
bool IsWalkLeaf(uint32_t Leaf, uint32_t Options) {
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (Row.Leaf == Leaf && InRun(Row, Options)) {
      return true;
    }
  }
  return false;
}

// -------------------------------------------------------------- text helpers

std::string Escaped(const std::string &Line) {
  std::string Out;
  for (const char Char : Line) {
    // Where char is signed, a byte such as 0x85 would be negative and print as FFFFFF85. The
    // unsigned copy keeps it to two digits.
    const unsigned char C = static_cast<unsigned char>(Char);
    // The backslash is escaped too, as \x5C, so that a printed \x sequence always means an escaped
    // byte.
    if (C >= 0x20 && C < 0x7F && C != '\\') {
      Out.push_back(static_cast<char>(C));
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
      Out += Hex;
    }
  }
  return Out;
}

std::string Hex32(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%08X", Value);
  return Text;
}

bool IsControl(uint32_t C) { return C < 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F); }

// The text the processor's words spell, lowest byte first, up to the first
// NUL, with control bytes shown as '?'.
std::string MaskedText(const std::vector<uint32_t> &Words) {
  std::string Out;
  for (uint32_t W : Words) {
    for (int I = 0; I < 4; ++I) {
      // Takes the lowest byte first: 0x756E6547 gives 47, 65, 6E, 75, which reads "Genu".
      const uint32_t Byte = (W >> (8 * I)) & 0xFF;
      if (Byte == 0) {
        return Out;
      }
      Out.push_back(static_cast<char>(IsControl(Byte) ? '?' : Byte));
    }
  }
  return Out;
}

bool StartsWith(const std::string &S, const char *Prefix) { return S.rfind(Prefix, 0) == 0; }

// Reads a line from left to right against its expected form.
struct Cursor {
  // A reference, so the line has to outlive the cursor.
  const std::string &S;
  size_t Pos = 0;

  // Moves on only after a full match, so Pos never passes the end of the line. compare clips to
  // what is left, which makes a line that is too short a plain mismatch.
  bool Lit(const char *Text) {
    const size_t Length = std::strlen(Text);
    if (S.compare(Pos, Length, Text) != 0) {
      return false;
    }
    Pos += Length;
    return true;
  }
  // Upper-case hexadecimal: exactly Digits digits, or (Digits == 0) one to
  // eight digits without a leading zero.
  bool Hex(size_t Digits, uint32_t *Value = nullptr) {
    size_t N = 0;
    uint32_t V = 0;
    // Stops after eight digits, the most a 32-bit value holds. A ninth digit is left for the next
    // step, which lets two calls in a row read sixteen digits as two words.
    while (Pos + N < S.size() && N < 8) {
      const char C = S[Pos + N];
      uint32_t D;
      if (C >= '0' && C <= '9') {
        D = static_cast<uint32_t>(C - '0');
      } else if (C >= 'A' && C <= 'F') {
        D = static_cast<uint32_t>(C - 'A' + 10);
      } else {
        break;
      }
      V = V * 16 + D;
      ++N;
    }
    if (N == 0) {
      return false;
    }
    if (Digits != 0 && N != Digits) {
      return false;
    }
    // "0" alone is accepted, "0F" is not.
    if (Digits == 0 && N > 1 && S[Pos] == '0') {
      return false;
    }
    Pos += N;
    if (Value != nullptr) {
      *Value = V;
    }
    return true;
  }
  bool End() const { return Pos == S.size(); }
};

enum class Kind {
  Banner,
  Header,
  Register,
  Field,
  Family,
  Descriptor,
  Serial,
  Signature,
  NotSupported,
  BrandString,
  VendorBrandString,
  Malformed,
};

// Shape points into the catalogue and is set only when ParseHeader succeeds; it must not be
// followed before that.
struct Header {
  const ReportShape *Shape = nullptr;
  uint32_t SubLeaf = 0;
};

// A header exactly as printed, of a name the catalogue knows, in the form
// and with the leaf of that name's rows.
bool ParseHeader(const std::string &Line, Header &H) {
  HeaderLine Parsed{};
  if (ParseHeaderLine({Line.data(), Line.size()}, Parsed) != HeaderFault::None) {
    return false;
  }
  const LeafReport *Named = FindLeafReportByName(Parsed.Name.Start, Parsed.Name.Length);
  // The name picks the row, and the printed leaf and form must then agree with it. A known name
  // with another leaf's number is refused here.
  if (Named == nullptr || Parsed.Leaf != Named->Leaf || Parsed.Form != Named->Form) {
    return false;
  }
  CHAR8 Numbers[kHeaderNumbersSize];
  FormatHeaderNumbers(Parsed.Leaf, Parsed.Form, Parsed.SubLeaf, Numbers);
  // Whatever spelling the parser lets through, only a line equal to the reprint of its own parsed
  // numbers counts as a header.
  if (Line != std::string(Named->Name) + Numbers) {
    return false;
  }
  // A sub-leaf past the leaf's last row is taken as of that row, whose
  // bound the reader then finds broken.
  const LeafReport *Shape = FindLeafReport(Parsed.Leaf, Parsed.SubLeaf);
  if (Shape == nullptr) {
    // Needs the rows of one leaf to stand next to each other. The loop runs at least once, since
    // Named has the parsed leaf, so Shape is not null from here on.
    for (const LeafReport *Row = Named; Row != LeafCatalogueEnd() && Row->Leaf == Parsed.Leaf; ++Row) {
      Shape = Row;
    }
  }
  H.Shape = Shape;
  H.SubLeaf = Parsed.SubLeaf;
  return true;
}

std::string RegisterLineStart() { return std::string(kRegisterLineSeparator) + kRegisterLineLabels[0] + ":"; }

// A register line exactly as printed: upper-case digits.
bool IsRegisterLine(const std::string &Line) {
  const RegisterLine R = ParseRegisterLine({Line.data(), Line.size()});
  if (!R.Exact) {
    return false;
  }
  CHAR8 Printed[kRegisterLineSize];
  // Printing the parsed registers again and comparing catches differences that parsing alone does
  // not show, such as the case of the digits.
  FormatRegisterLine(R.Registers, Printed);
  return Line == Printed;
}

// A field line exactly as printed: the register's name, a label of A-Z,
// a-z, 0-9 and _ that fits its column, the value in upper-case digits
// without leading zeros.
bool IsFieldLine(const std::string &Line) {
  FieldLine F{};
  if (!ParseFieldLine({Line.data(), Line.size()}, F) || F.Label.Length > kMaxFieldLabelLength) {
    return false;
  }
  for (size_t I = 0; I < F.Label.Length; ++I) {
    const char C = F.Label.Start[I];
    if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_')) {
      return false;
    }
  }
  CHAR8 Printed[kFieldLineSize];
  // The label is known by start and length only, so a copy supplies the terminating NUL. The
  // temporary lives until the call returns.
  FormatFieldLine(F.Register, std::string(F.Label.Start, F.Label.Length).c_str(), F.Number, Printed);
  return Line == Printed;
}

// "NAME = " of a value line, with its indent.
std::string ValueLead(ValueName Name) {
  const ValueForm &Form = FormOf(Name);
  return std::string(Form.Margin == ValueMargin::Indented ? kValueLineIndent : "") + Form.Name + kValueSeparator;
}

bool IsFamilyLine(const std::string &Line) {
  Cursor C{Line};
  uint32_t Family = 0, Model = 0, Stepping = 0;
  const std::string Gap = kValuePairGap;
  // The family reaches 0xF + 0xFF, the model 0xFF, the stepping 0xF.
  return C.Lit(ValueLead(ValueName::Family).c_str()) && C.Hex(0, &Family) &&
         C.Lit((Gap + ValueLead(ValueName::Model)).c_str()) && C.Hex(0, &Model) &&
         C.Lit((Gap + ValueLead(ValueName::Stepping)).c_str()) && C.Hex(0, &Stepping) && C.End() && Family <= 0x10E &&
         Model <= 0xFF && Stepping <= 0xF;
}

// The serial number's top word is printed as zeros.
bool IsSerialLine(const std::string &Line) {
  Cursor C{Line};
  // The line check below is written for three words: one of fixed zeros and two that are read.
  // Another count would need another check.
  static_assert(kSerialNumberWords == 3);
  // The two reads split the remaining sixteen digits, because one Hex call takes no more than
  // eight.
  return C.Lit((ValueLead(ValueName::SerialNumber) + "00000000").c_str()) && C.Hex(8) && C.Hex(8) && C.End();
}

// The descriptor line of every row that FindCacheDescriptor can return.
const std::set<std::string> &DescriptorLines() {
  // Built on the first call and kept for all later ones. Bytes whose rows print the same text
  // share one entry.
  static const std::set<std::string> Lines = [] {
    std::set<std::string> Out;
    // The counter is wider than a byte on purpose: a UINT8 would wrap from 0xFF to 0 and the loop
    // would not end.
    for (unsigned Byte = 1; Byte <= 0xFF; ++Byte) {
      const CacheDescriptorEntry *E = FindCacheDescriptor(static_cast<UINT8>(Byte));
      if (E == nullptr) {
        continue;
      }
      std::string Category = CacheDescriptorCategoryName(E->Category);
      // Pads the category to its column so that the description starts where the printed line has
      // it. A longer name is left whole.
      while (Category.size() < kDescriptorCategoryColumns) {
        Category.push_back(' ');
      }
      Out.insert(kDescriptorIndent + Category + " " + E->Description);
    }
    return Out;
  }();
  return Lines;
}

// A line that begins like one kind is judged as that kind only; if the rest is wrong it is
// Malformed, not tried as another. H is meaningful only when the result is Kind::Header.
Kind Classify(const std::string &Line, Header &H) {
  if (Line == kBanner) {
    return Kind::Banner;
  }
  if (StartsWith(Line, kHeaderNamePrefix)) {
    return ParseHeader(Line, H) ? Kind::Header : Kind::Malformed;
  }
  if (StartsWith(Line, RegisterLineStart().c_str())) {
    return IsRegisterLine(Line) ? Kind::Register : Kind::Malformed;
  }
  if (StartsWith(Line, ValueLead(ValueName::Family).c_str())) {
    return IsFamilyLine(Line) ? Kind::Family : Kind::Malformed;
  }
  if (StartsWith(Line, ValueLead(ValueName::SerialNumber).c_str())) {
    return IsSerialLine(Line) ? Kind::Serial : Kind::Malformed;
  }
  // The texts: at most as long as the registers that hold them.
  for (const auto &[Name, Length, Found] :
       {std::tuple{ValueName::Signature, kSignatureLength, Kind::Signature},
        {ValueName::BrandString, kBrandStringLength, Kind::BrandString},
        {ValueName::VendorBrandString, kBrandStringLength, Kind::VendorBrandString}}) {
    const std::string Lead = ValueLead(Name);
    if (StartsWith(Line, Lead.c_str())) {
      // Only the length is judged here. Read compares the text itself with the processor's
      // answers, where the log holds them.
      return Line.size() <= Lead.size() + Length ? Found : Kind::Malformed;
    }
  }
  if (Line == kNotSupportedLine) {
    return Kind::NotSupported;
  }
  // Field and descriptor lines have no fixed start to test for, so they are matched whole, after
  // the kinds that do.
  if (IsFieldLine(Line)) {
    return Kind::Field;
  }
  if (DescriptorLines().count(Line) != 0) {
    return Kind::Descriptor;
  }
  return Kind::Malformed;
}

// Collects the faults of one check in the order they are found. The checks share it by reference,
// so the cap in Add holds for all of them together.
class Problems {
 public:
  void Add(const std::string &Message) {
    // The first faults tell the story; a broken run can break every line.
    if (List_.size() < 40) {
      List_.push_back(Message);
    }
  }
  void AtLine(size_t Index, const std::string &Line, const std::string &Message) {
    // Index counts from 0, the message from 1. The line is escaped so that control bytes stay
    // visible in the test's output.
    Add("line " + std::to_string(Index + 1) + " \"" + Escaped(Line) + "\": " + Message);
  }
  // Moves the list out, so it belongs at the very end of a check.
  std::vector<std::string> Take() { return std::move(List_); }

 private:
  std::vector<std::string> List_;
};

// The earliest matching query wins, and null means there was none. Callers pass 0 for leaves
// without sub-leaves, so those queries need to be logged with sub-leaf 0. The pointer is valid
// only while the vector is unchanged.
const CpuidQuery *FirstQuery(const std::vector<CpuidQuery> &Queries, uint32_t Leaf, uint32_t SubLeaf) {
  for (const CpuidQuery &Q : Queries) {
    if (Q.Leaf == Leaf && Q.SubLeaf == SubLeaf) {
      return &Q;
    }
  }
  return nullptr;
}

// What one report (one header and the lines under it) held.
struct Block {
  // Line is the index of the header, where Close reports its faults. The counters start at zero
  // for each header and grow only for lines found in their right place.
  const ReportShape *Shape = nullptr;
  uint32_t SubLeaf = 0;
  size_t Line = 0;
  bool Register = false;
  size_t Fields = 0;
  size_t Descriptors = 0;
  size_t Family = 0;
  size_t Serial = 0;
  size_t Signature = 0;
  size_t NotSupported = 0;
  size_t VendorBrandString = 0;
};

// The structural pass over the lines of a run in which every Print was
// served.
class WalkReader {
 public:
  // Keeps references only: the run, the lines and the list all have to outlive the reader.
  WalkReader(const WalkRun &Run, const std::vector<std::string> &Lines, Problems &P)
      : Run_(Run), Lines_(Lines), P_(P) {}

  void Read();

 private:
  void Open(const Header &H, size_t Index);
  void Close();
  void CheckText(size_t Index, const std::string &Prefix, const std::string &Expected);
  bool Printed(uint32_t Leaf, uint32_t SubLeaf) const { return Printed_.count({Leaf, SubLeaf}) != 0; }
  // A Transmeta or Centaur leaf is real when its range's first leaf answers
  // 0x808600xx or 0xC00000xx, not below the leaf.
  bool VendorRangeDeclares(uint32_t Range, uint32_t Leaf) const {
    // For leaf 0x80860002, an answer of 0x80860007 to leaf 0x80860000 passes: the upper 24 bits
    // match and the limit is not below the leaf. An answer such as 0x00000007 declares nothing,
    // and neither does a first leaf that was never queried.
    const CpuidQuery *Q = FirstQuery(Run_.Queries, Range, 0);
    return Q != nullptr && (Q->Answer.Eax >> 8) == (Range >> 8) && Leaf <= Q->Answer.Eax;
  }

  const WalkRun &Run_;
  const std::vector<std::string> &Lines_;
  Problems &P_;
  // Both limits stay at these lowest values when their leaf was never queried, so reports that
  // depend on them are then flagged as well.
  uint32_t MaxBasic_ = 0;
  uint32_t MaxExtended_ = 0x80000000;
  bool HaveBlock_ = false;
  Block B_;
  // The last header's row and sub-leaf outlive their block, which lets Open check the order across
  // the brand string line too.
  const ReportShape *LastShape_ = nullptr;
  uint32_t LastSubLeaf_ = 0;
  // Set when the block of leaf 0x17 sub-leaf 0 closes and read when a later sub-leaf opens, so a
  // block has to be closed before the next is opened.
  bool SocVendorFields_ = false;
  bool HypervisorPresent_ = false;
  size_t BrandStrings_ = 0;
  std::set<std::pair<uint32_t, uint32_t>> Printed_;
};

void WalkReader::CheckText(size_t Index, const std::string &Prefix, const std::string &Expected) {
  const std::string &Line = Lines_[Index];
  if (Line != Prefix + Expected) {
    P_.AtLine(Index, Line, "expected \"" + Escaped(Prefix + Expected) + "\" from the processor's bytes");
  }
}

void WalkReader::Open(const Header &H, size_t Index) {
  const std::string &Line = Lines_[Index];
  const ReportShape &S = *H.Shape;
  if (LastShape_ != nullptr) {
    // Rows are compared by address: the walk follows the catalogue, so a lower address means going
    // back. Within one row the sub-leaf has to rise, and a row without sub-leaves may appear only
    // once.
    if (H.Shape < LastShape_) {
      P_.AtLine(Index, Line, "out of walk order");
    } else if (H.Shape == LastShape_ && (!HasSubLeafForm(S) || H.SubLeaf <= LastSubLeaf_)) {
      P_.AtLine(Index, Line, "repeats or goes back within its leaf");
    }
  }
  // Also catches a sub-leaf that matched no row and that ParseHeader assigned to the leaf's last
  // one.
  if (H.SubLeaf > S.LastSubLeaf) {
    P_.AtLine(
        Index, Line, "sub-leaf beyond the bound of its walk (" + Hex32(static_cast<uint32_t>(S.LastSubLeaf)) + ")");
  }
  // Gates: only leaf 0x03's header and the two limit reports have none.
  const bool Hypervisor = S.Leaf >= kFirstHypervisorLeaf && S.Leaf < 0x80000000;
  // Splits the leaves by number: basic below kFirstHypervisorLeaf, hypervisor from there to
  // 0x7FFFFFFF, extended and vendor ranges above. Each group has its own gate.
  const bool Basic = S.Leaf < kFirstHypervisorLeaf;
  if (Basic && S.Leaf != 0x00 && S.Leaf != 0x03 && MaxBasic_ < S.Leaf) {
    P_.AtLine(Index, Line, "printed although MaxBasicLeaf is " + Hex32(MaxBasic_));
  }
  if (Hypervisor && !HypervisorPresent_) {
    P_.AtLine(Index, Line, "printed although leaf 0x01 flags no hypervisor");
  }
  if (IsFurtherLeaf(S)) {
    if (!AllLeaves(Run_.Options)) {
      P_.AtLine(Index, Line, "a further leaf printed without -l");
    }
    // A missing query is passed over here; for a row with sub-leaves the check for a matching
    // query further down reports it.
    const CpuidQuery *Q = FirstQuery(Run_.Queries, S.Leaf, H.SubLeaf);
    if (Q != nullptr && Q->Answer == CpuidAnswer{}) {
      P_.AtLine(Index, Line, "printed although all four registers are 0");
    }
  }
  // Leaf 0x80860003 gives the range 0x80860000 and leaf 0xC0000001 gives 0xC0000000. For other
  // leaves it is 0, and they answer to the ordinary limits.
  const uint32_t Range = S.Leaf >> 16 == 0x8086 || S.Leaf >> 16 == 0xC000 ? S.Leaf & 0xFFFF0000 : 0;
  if (Range != 0 && !VendorRangeDeclares(Range, S.Leaf)) {
    P_.AtLine(Index, Line, "printed although leaf " + Hex32(Range) + " does not declare it");
  }
  if (!Basic && !Hypervisor && Range == 0 && S.Leaf != 0x80000000 && MaxExtended_ < S.Leaf) {
    P_.AtLine(Index, Line, "printed although MaxExtendedLeaf is " + Hex32(MaxExtended_));
  }
  if (S.Leaf == 0x12) {
    // One query of leaf 0x07 sub-leaf 0 with bit 2 of EBX set is enough, even if another answer
    // lacks the flag.
    bool Sgx = false;
    for (const CpuidQuery &Q : Run_.Queries) {
      if (Q.Leaf == 0x07 && Q.SubLeaf == 0 && (Q.Answer.Ebx & 0x4) != 0) {
        Sgx = true;
      }
    }
    if (!Sgx) {
      P_.AtLine(Index, Line, "SGX reported although leaf 0x07 never showed the SGX flag");
    }
  }
  if (S.Leaf == 0x17 && H.SubLeaf > 0 && !SocVendorFields_) {
    P_.AtLine(Index, Line, "vendor brand sub-leaf although sub-leaf 0 did not allow it");
  }
  if (HasSubLeafForm(S)) {
    // HasSubLeaf must be set as well: a query that did not pass a sub-leaf does not vouch for a
    // sub-leaf header, even if the numbers agree.
    bool Asked = false;
    for (const CpuidQuery &Q : Run_.Queries) {
      if (Q.Leaf == S.Leaf && Q.SubLeaf == H.SubLeaf && Q.HasSubLeaf) {
        Asked = true;
      }
    }
    if (!Asked) {
      P_.AtLine(Index, Line, "sub-leaf printed that was never queried");
    }
  }
  // The block opens even after a fault, so the lines below the header are still counted and do not
  // each show up as misplaced.
  HaveBlock_ = true;
  B_ = Block{};
  B_.Shape = H.Shape;
  B_.SubLeaf = H.SubLeaf;
  B_.Line = Index;
  LastShape_ = H.Shape;
  LastSubLeaf_ = H.SubLeaf;
  Printed_.insert({S.Leaf, H.SubLeaf});
}

void WalkReader::Close() {
  if (!HaveBlock_) {
    return;
  }
  // Cleared first, so that a second Close before the next header, as after the brand string line,
  // does nothing.
  HaveBlock_ = false;
  const Block &B = B_;
  const uint32_t Leaf = B.Shape->Leaf;
  const std::string &Line = Lines_[B.Line];
  const size_t Expected = B.Shape->FieldCount;
  if (B.Family > 1 || B.Serial > 1 || B.Signature > 1 || B.NotSupported > 1 || B.VendorBrandString > 1) {
    P_.AtLine(B.Line, Line, "a line of its own printed twice in one report");
  }
  // The four registers of leaf 0x02 hold sixteen bytes, and the lowest byte of EAX is not a
  // descriptor, which leaves fifteen.
  if (B.Descriptors > 15) {
    P_.AtLine(B.Line, Line, "more than 15 descriptor lines");
  }
  if (Leaf == 0x03) {
    // Three forms are allowed: the header alone, the header with the not-supported line, or the
    // register line with the serial number. The header alone is required when MaxBasicLeaf is
    // below 0x03 and wrong otherwise.
    const bool HeaderOnly = !B.Register && B.NotSupported == 0 && B.Serial == 0;
    const bool NotSupported = !B.Register && B.NotSupported == 1 && B.Serial == 0;
    const bool Serial = B.Register && B.NotSupported == 0 && B.Serial == 1;
    if (!(HeaderOnly || NotSupported || Serial) || B.Fields != 0) {
      P_.AtLine(B.Line, Line, "not one of the three forms of the serial number report");
    } else if (HeaderOnly != (MaxBasic_ < 0x03)) {
      P_.AtLine(B.Line, Line, "serial number report does not follow the gate of MaxBasicLeaf");
    }
    // Returns early because the rules below demand a register line, which two of the three forms
    // do not have.
    return;
  }
  if (!B.Register) {
    P_.AtLine(B.Line, Line, "header without its register line");
    return;
  }
  if (Leaf == 0x17 && B.SubLeaf == 0) {
    // Sub-leaf 0 shows either the not-supported line or its full set of fields. A mixture of both,
    // or only some of the fields, is a fault.
    const bool NotSupported = B.NotSupported == 1 && B.Fields == 0;
    const bool Fields = B.NotSupported == 0 && B.Fields == Expected;
    if (!NotSupported && !Fields) {
      P_.AtLine(B.Line, Line, "neither the not-supported line nor the " + std::to_string(Expected) + " fields");
    }
    // Remembered for the later sub-leaves of leaf 0x17, which may follow only when the fields were
    // printed.
    SocVendorFields_ = Fields;
    return;
  }
  // Reached by the reports without special forms and by the later sub-leaves of leaf 0x17; here
  // the count has to match the row exactly.
  if (B.Fields != Expected) {
    P_.AtLine(B.Line, Line, std::to_string(B.Fields) + " field lines where the report has " + std::to_string(Expected));
  }
  if (B.NotSupported != 0) {
    P_.AtLine(B.Line, Line, "not-supported line in a report that has none");
  }
  if (Leaf == 0x00 && B.Signature != 1) {
    P_.AtLine(B.Line, Line, "no signature line");
  }
  if (Leaf == 0x01 && B.Family != 1) {
    P_.AtLine(B.Line, Line, "no family line");
  }
  if (Leaf == 0x17 && B.SubLeaf == 3 && B.VendorBrandString != 1) {
    P_.AtLine(B.Line, Line, "no vendor brand string line after sub-leaf 3");
  }
}

void WalkReader::Read() {
  // The limits come from the logged answers, not from the printed fields, so a report that prints
  // a wrong limit cannot justify itself.
  if (const CpuidQuery *Q = FirstQuery(Run_.Queries, 0x00, 0)) {
    MaxBasic_ = Q->Answer.Eax;
  } else {
    P_.Add("leaf 0x00 was never queried");
  }
  if (const CpuidQuery *Q = FirstQuery(Run_.Queries, 0x80000000, 0)) {
    MaxExtended_ = Q->Answer.Eax;
  } else {
    P_.Add("leaf 0x80000000 was never queried");
  }
  // The hypervisor leaf's gate asks leaf 0x01 again, the last to do so: a
  // processor that answers differently each time is judged by that answer.
  for (const CpuidQuery &Q : Run_.Queries) {
    if (Q.Leaf == 0x01) {
      HypervisorPresent_ = MaxBasic_ >= 0x01 && (Q.Answer.Ecx & 0x80000000u) != 0;
    }
  }

  // Malformed stands for "nothing before", so no line that needs a certain predecessor can pass as
  // the first one.
  Kind Prev = Kind::Malformed;
  for (size_t I = 0; I < Lines_.size(); ++I) {
    const std::string &Line = Lines_[I];
    Header H;
    const Kind K = Classify(Line, H);
    // Outside a block this is a number that none of the leaf tests below accept, so lines tied to
    // a leaf are reported as misplaced.
    const uint32_t Leaf = HaveBlock_ ? B_.Shape->Leaf : 0xFFFFFFFF;
    auto Misplaced = [&](const char *What) { P_.AtLine(I, Line, std::string(What) + " out of place"); };

    switch (K) {
      case Kind::Banner:
        if (I != 0) {
          Misplaced("banner");
        }
        break;
      case Kind::Header:
        // Closing first judges the finished report and updates what the next header's checks read.
        Close();
        Open(H, I);
        break;
      case Kind::Register:
        if (!HaveBlock_ || Prev != Kind::Header) {
          Misplaced("register line");
        } else {
          B_.Register = true;
        }
        break;
      case Kind::Field:
        // A field may follow the family line because leaf 0x01 prints that line between its
        // registers and its fields.
        if (!HaveBlock_ || !(Prev == Kind::Register || Prev == Kind::Field || Prev == Kind::Family)) {
          Misplaced("field line");
        } else {
          ++B_.Fields;
        }
        break;
      case Kind::Family:
        if (Leaf != 0x01 || Prev != Kind::Register) {
          Misplaced("family line");
        } else {
          ++B_.Family;
        }
        break;
      case Kind::Descriptor:
        if (Leaf != 0x02 || !(Prev == Kind::Register || Prev == Kind::Descriptor)) {
          Misplaced("descriptor line");
        } else {
          ++B_.Descriptors;
        }
        break;
      case Kind::Serial:
        if (Leaf != 0x03 || Prev != Kind::Register) {
          Misplaced("serial number line");
        } else {
          ++B_.Serial;
        }
        break;
      case Kind::Signature:
        if (Leaf != 0x00 || Prev != Kind::Field) {
          Misplaced("signature line");
        } else {
          ++B_.Signature;
          const CpuidQuery *Q = FirstQuery(Run_.Queries, 0x00, 0);
          if (Q != nullptr) {
            // The words go in as EBX, EDX, ECX, the order in which the vendor's text is spread
            // over the registers.
            CheckText(I, ValueLead(ValueName::Signature), MaskedText({Q->Answer.Ebx, Q->Answer.Edx, Q->Answer.Ecx}));
          }
        }
        break;
      case Kind::NotSupported:
        // Leaf 0x03 prints it in place of its register line, leaf 0x17's
        // sub-leaf 0 in place of its fields.
        if (HaveBlock_ &&
            ((Leaf == 0x03 && Prev == Kind::Header) || (Leaf == 0x17 && B_.SubLeaf == 0 && Prev == Kind::Register))) {
          ++B_.NotSupported;
        } else {
          Misplaced("not-supported line");
        }
        break;
      case Kind::VendorBrandString:
        if (Leaf != 0x17 || B_.SubLeaf != 3 || Prev != Kind::Register) {
          Misplaced("vendor brand string line");
        } else {
          ++B_.VendorBrandString;
          std::vector<uint32_t> Words;
          // Three sub-leaves of four registers give twelve words, 48 bytes of text. If one was
          // never queried, the count falls short and the comparison is left out.
          for (uint32_t Sub = 1; Sub <= 3; ++Sub) {
            if (const CpuidQuery *Q = FirstQuery(Run_.Queries, 0x17, Sub)) {
              Words.insert(Words.end(), {Q->Answer.Eax, Q->Answer.Ebx, Q->Answer.Ecx, Q->Answer.Edx});
            }
          }
          if (Words.size() == 12) {
            CheckText(I, ValueLead(ValueName::VendorBrandString), MaskedText(Words));
          }
        }
        break;
      case Kind::BrandString: {
        ++BrandStrings_;
        // The brand string comes after the last of these reports that the limit allowed, so any of
        // the five may precede it.
        const bool AfterExtended = HaveBlock_ && Leaf >= 0x80000000 && Leaf <= 0x80000004;
        if (!AfterExtended || !(Prev == Kind::Field || Prev == Kind::Register)) {
          Misplaced("brand string line");
        }
        // The line belongs to no report. Closing here makes anything but a header after it count
        // as out of place.
        Close();
        // The buffer is the processor's only where all three leaves filled it.
        if (MaxExtended_ >= 0x80000004) {
          std::vector<uint32_t> Words;
          for (uint32_t L = 0x80000002; L <= 0x80000004; ++L) {
            if (const CpuidQuery *Q = FirstQuery(Run_.Queries, L, 0)) {
              Words.insert(Words.end(), {Q->Answer.Eax, Q->Answer.Ebx, Q->Answer.Ecx, Q->Answer.Edx});
            }
          }
          if (Words.size() == 12) {
            CheckText(I, ValueLead(ValueName::BrandString), MaskedText(Words));
          }
        }
        break;
      }
      case Kind::Malformed:
        P_.AtLine(I, Line, "not a report line");
        break;
    }
    // Faulty lines count as predecessors too, so one bad line can make the next be reported as
    // misplaced.
    Prev = K;
  }
  // No header follows the last report, so its block is closed here.
  Close();

  if (Lines_.empty() || Lines_[0] != kBanner) {
    P_.Add("the banner is not the first line");
  }
  if (BrandStrings_ != 1) {
    P_.Add(std::to_string(BrandStrings_) + " brand string lines where every run has one");
  }

  // What the limits promise must be there: the reports without a gate, and
  // every row of the catalogue that prints one sub-leaf and has no
  // condition but its gate (the SGX rows also need the flag of leaf 0x07).
  struct Due {
    uint32_t Leaf;
    uint32_t SubLeaf;
  };
  // These have no limit to meet and are due on every processor.
  const Due Always[] = {{0x00, 0}, {0x03, 0}, {0x80000000, 0}};
  for (const Due &D : Always) {
    if (!Printed(D.Leaf, D.SubLeaf)) {
      P_.Add("no report of leaf " + Hex32(D.Leaf));
    }
  }
  std::vector<Due> Gated;
  for (const LeafReport &Row : LeafCatalogueRows()) {
    // The further leaves' rows print only what is not all zeros (below).
    if (IsFurtherLeaf(Row)) {
      continue;
    }
    // A row that spans several sub-leaves is not demanded, since how many of them are printed
    // depends on the processor.
    if (Row.FirstSubLeaf == Row.LastSubLeaf && Row.Leaf != 0x12) {
      Gated.push_back({Row.Leaf, Row.FirstSubLeaf});
    }
  }
  for (const Due &D : Gated) {
    // With MaxBasicLeaf at 0x01, a row of leaf 0x01 is due and one of leaf 0x02 is not.
    const uint32_t Limit = D.Leaf < 0x80000000 ? MaxBasic_ : MaxExtended_;
    if (Limit >= D.Leaf && !Printed(D.Leaf, D.SubLeaf)) {
      P_.Add("leaf " + Hex32(D.Leaf) + " sub-leaf " + Hex32(D.SubLeaf) + " missing although its gate holds");
    }
  }
  // With -l, every sub-leaf of a further leaf in range that answered
  // anything but zeros.
  if (!AllLeaves(Run_.Options)) {
    return;
  }
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (!IsFurtherLeaf(Row)) {
      continue;
    }
    const uint32_t Leaf = Row.Leaf;
    const uint32_t Range = Leaf >> 16 == 0x8086 || Leaf >> 16 == 0xC000 ? Leaf & 0xFFFF0000 : 0;
    // The vendor ranges have to be tested first: their leaves are also at or above 0x80000000 and
    // would otherwise be held against MaxExtendedLeaf.
    const bool InRange = Range != 0                     ? VendorRangeDeclares(Range, Leaf)
                         : Leaf >= 0x80000000           ? MaxExtended_ >= Leaf
                         : Leaf >= kFirstHypervisorLeaf ? HypervisorPresent_
                                                        : MaxBasic_ >= Leaf;
    if (!InRange) {
      continue;
    }
    // Each sub-leaf in range has to be queried even if it answers zeros; only an answer with
    // something in it has to be printed.
    for (uint32_t Sub = Row.FirstSubLeaf; Sub <= Row.LastSubLeaf; ++Sub) {
      const CpuidQuery *Q = FirstQuery(Run_.Queries, Leaf, Sub);
      if (Q == nullptr) {
        P_.Add("further leaf " + Hex32(Leaf) + " sub-leaf " + Hex32(Sub) + " in range but never queried");
      } else if (!(Q->Answer == CpuidAnswer{}) && !Printed(Leaf, Sub)) {
        P_.Add("further leaf " + Hex32(Leaf) + " sub-leaf " + Hex32(Sub) + " answered but not printed");
      }
    }
  }
}

}  // namespace

// ------------------------------------------------------------------- bounds

// Every sub-leaf a row may print, each with its header, register line and
// field lines, and the lines of the report's own that the row adds; the
// banner comes first.
size_t WorstCaseLines(uint32_t Options) {
  size_t Lines = 1;
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (!InRun(Row, Options)) {
      continue;
    }
    // Both ends count: sub-leaves 0 to 3 make four. With two fields each that is 4 * (2 + 2) = 16
    // lines, plus the row's extra ones.
    const size_t SubLeaves = Row.LastSubLeaf - Row.FirstSubLeaf + 1u;
    Lines += SubLeaves * (2u + Row.FieldCount) + Row.ExtraLines;
  }
  return Lines;
}

// One query for every sub-leaf a row may print (a walk that ends at its
// bound asks no sub-leaf past it), and the queries the row adds.
size_t WorstCaseQueries(uint32_t Options) {
  size_t Queries = 0;
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (!InRun(Row, Options)) {
      continue;
    }
    Queries += Row.LastSubLeaf - Row.FirstSubLeaf + 1u + Row.ExtraQueries;
  }
  return Queries;
}

CpuidAnswer GuardedCpu::Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) {
  // Counts before testing, so exactly Limit_ queries are answered. The next one throws without
  // reaching the inner processor, which breaks off a walk that would otherwise go on for ever.
  if (++Count_ > Limit_) {
    throw RunawayWalk("the walk did not end: more than " + std::to_string(Limit_) +
                      " CPUID queries, the last of leaf " + Hex32(Leaf) + " sub-leaf " + Hex32(SubLeaf));
  }
  return Inner_.Answer(Leaf, SubLeaf, HasSubLeaf);
}

WalkRun RunWholeWalk(CpuidSource &Cpu, size_t FailAllocation, const std::u16string &CommandLine) {
  WalkRun R;
  // Far above the bound, so that a run that only asks too much is still
  // reported by CheckWalk with its whole output.
  GuardedCpu Guard(Cpu, 16 * WorstCaseQueries(kOptionAllLeaves));
  TestFirmware Firmware;
  if (!CommandLine.empty()) {
    Firmware.SetCommandLine(CommandLine);
  }
  // Allocations are numbered from 1, which leaves 0 free to mean that none should fail.
  if (FailAllocation != 0) {
    Firmware.FailAllocationNumber(FailAllocation);
  }
  R.FailedAllocation = FailAllocation;
  // The firmware's records are read only after this returns, when the run is complete. A
  // RunawayWalk thrown inside is not caught here and goes to the caller.
  R.Status = RunApplication(Firmware, Guard, &R.Queries);
  R.Calls = Firmware.Calls();
  R.Allocations = Firmware.Allocations();
  R.Frees = Firmware.Frees();
  R.OutstandingPools = Firmware.OutstandingPools();
  R.BadFree = Firmware.BadFree();
  // A single wrong request clears the flag, and nothing here sets it again.
  for (const auto &[Type, Size] : Firmware.PoolRequests()) {
    if (Type != EfiBootServicesData || Size != kPrintPoolBytes) {
      R.PoolRequestsRight = false;
    }
  }
  // A failure asked for beyond the last allocation never happened.
  if (FailAllocation > R.Allocations) {
    // If allocation 500 was to fail and the run made only 300, CheckWalk must expect no lost line
    // and do its full structural pass.
    R.FailedAllocation = 0;
  }
  R.Options = CommandLineOptions(Firmware);
  return R;
}

// Each rule adds its own message and the check goes on, so one run can show several faults. An
// empty result means that no rule was found broken.
std::vector<std::string> CheckWalk(const WalkRun &Run) {
  Problems P;
  if (Run.Status != EFI_SUCCESS) {
    P.Add("status " + std::to_string(Run.Status) + " instead of EFI_SUCCESS");
  }

  // Pools: one per Print, each given back; a failed one prints nothing.
  const size_t Failed = Run.FailedAllocation != 0 ? 1 : 0;
  if (Run.OutstandingPools != 0) {
    P.Add(std::to_string(Run.OutstandingPools) + " pools never freed");
  }
  if (Run.BadFree) {
    P.Add("FreePool of a pointer that AllocatePool never returned");
  }
  if (!Run.PoolRequestsRight) {
    P.Add("a pool request other than 642 bytes of EfiBootServicesData");
  }
  // A failed request counts as an allocation but brings no free and no output: 100 allocations
  // with one failure go with 99 frees and 99 calls.
  if (Run.Frees + Failed != Run.Allocations || Run.Calls.size() != Run.Frees) {
    P.Add(std::to_string(Run.Allocations) + " allocations, " + std::to_string(Run.Frees) + " frees and " +
          std::to_string(Run.Calls.size()) + " OutputString calls do not match one pool per printed line");
  }

  // Each call is one whole line.
  std::vector<std::string> Lines;
  for (size_t I = 0; I < Run.Calls.size(); ++I) {
    const std::u16string &Call = Run.Calls[I];
    const char16_t *Text = Call.data();
    const size_t Size = Call.size();
    // The line is the call without its last two characters, CR LF.
    std::string Line(Size >= 2 ? Size - 2 : 0, ' ');
    bool Bad = false;
    for (size_t J = 0; J < Size; ++J) {
      const char16_t C = Text[J];
      // Written as a sum because Size - 2 would wrap for a call shorter than two characters. In
      // such a call every place counts as line end, so nothing is written into the empty Line.
      const bool LineEnd = J + 2 >= Size;
      // CR and LF are let through only in the last two places; whether they stand there in the
      // right order is tested separately.
      if (C > 0xFF || (IsControl(C) && !(LineEnd && (C == u'\r' || C == u'\n')))) {
        Bad = true;
      }
      if (!LineEnd) {
        Line[J] = static_cast<char>(C <= 0xFF ? C : '?');
      }
    }
    const bool CrLf = Size >= 2 && Text[Size - 2] == u'\r' && Text[Size - 1] == u'\n';
    if (Call.size() > kPrintMaxChars) {
      P.AtLine(I, Line, std::to_string(Call.size()) + " characters in one Print, above the cap");
    }
    if (!CrLf) {
      P.AtLine(I, Line, "does not end in CR LF");
    }
    if (Bad) {
      P.AtLine(I, Line, "holds a control or non 8-bit character");
    }
    // Faulty lines are kept as well, so that an index means the same call here and in WalkReader.
    Lines.push_back(std::move(Line));
  }

  if (Lines.size() > WorstCaseLines(Run.Options)) {
    P.Add(std::to_string(Lines.size()) + " lines, above the worst case of " +
          std::to_string(WorstCaseLines(Run.Options)));
  }
  if (Run.Queries.size() > WorstCaseQueries(Run.Options)) {
    P.Add(std::to_string(Run.Queries.size()) + " CPUID queries, above the worst case of " +
          std::to_string(WorstCaseQueries(Run.Options)));
  }
  // No more than five query faults are reported, so that a long faulty walk does not use up the
  // room that Problems has for others. The counter moves only when there is a fault.
  size_t Reported = 0;
  for (const CpuidQuery &Q : Run.Queries) {
    std::string Fault;
    // The tests form a chain, so a query is reported for the first rule it breaks and not for the
    // rest.
    if (!IsWalkLeaf(Q.Leaf, Run.Options)) {
      Fault = "a leaf the walk never reports";
    } else if (HasSubLeaves(Q.Leaf) && !Q.HasSubLeaf) {
      Fault = "a leaf with sub-leaves queried without setting ECX";
    } else if (Q.HasSubLeaf && Q.SubLeaf > kMaxSubLeaf) {
      Fault = "a sub-leaf above kMaxSubLeaf";
    }
    if (!Fault.empty() && Reported++ < 5) {
      P.Add("query of leaf " + Hex32(Q.Leaf) + " sub-leaf " + Hex32(Q.SubLeaf) + ": " + Fault);
    }
  }

  // A failed allocation leaves a line out, and the reader would report that gap as a fault. Such a
  // run is held only to the checks above.
  if (Failed == 0) {
    WalkReader(Run, Lines, P).Read();
  }
  return P.Take();
}
