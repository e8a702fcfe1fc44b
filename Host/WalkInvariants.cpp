/*
 * Runs the application once over a guarded CPUID source and a recording firmware, then tests the
 * result against rules meant to hold whatever the processor answers. RunWholeWalk gathers the
 * printed calls, the queries and the pool counts in a WalkRun; CheckWalk turns that into a list of
 * problem messages, empty when no rule was found broken. CheckWalk looks at status and pools, the
 * characters of each call, the worst-case totals and the queries, and then lets WalkReader check
 * the order and completeness of the reports. That last pass needs a run without a failed
 * allocation.
 */
#include "WalkInvariants.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "CacheDescriptors.h"
#include "Print.h"
#include "Reports.h"

namespace {

// Every report the walk can print, in walk order, with its header form and
// the highest sub-leaf it may show.
struct ReportShape {
  const char *Name;
  uint32_t Leaf;
  // When set, the header must name its sub-leaf and the query behind it must have set ECX.
  bool SubLeafForm;
  // Inclusive, and 0 for a report without sub-leaves.
  uint32_t LastSubLeaf;
};

// The order of rows is part of the check: WalkReader::Open compares pointers into this array to
// tell whether the reports follow walk order. Each leaf stands here once, as the lookups below
// stop at the first match. A new row also needs its count in FieldLines, its share in both
// worst-case sums and, if it is due whenever its gate holds, an entry in the list at the end of
// WalkReader::Read.
constexpr ReportShape kShapes[] = {
    {"CPUID_SIGNATURE", 0x00, false, 0},
    {"CPUID_VERSION_INFO", 0x01, false, 0},
    {"CPUID_CACHE_INFO", 0x02, false, 0},
    {"CPUID_SERIAL_NUMBER", 0x03, false, 0},
    {"CPUID_CACHE_PARAMS", 0x04, true, kMaxSubLeaf},
    {"CPUID_MONITOR_MWAIT", 0x05, false, 0},
    {"CPUID_THERMAL_POWER_MANAGEMENT", 0x06, false, 0},
    {"CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS", 0x07, true, kMaxSubLeaf},
    {"CPUID_DIRECT_CACHE_ACCESS_INFO", 0x09, false, 0},
    {"CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING", 0x0A, false, 0},
    {"CPUID_EXTENDED_TOPOLOGY", 0x0B, true, kMaxSubLeaf},
    {"CPUID_EXTENDED_STATE", 0x0D, true, 31},
    {"CPUID_INTEL_RDT_MONITORING", 0x0F, true, 1},
    {"CPUID_INTEL_RDT_ALLOCATION", 0x10, true, 2},
    {"CPUID_INTEL_SGX", 0x12, true, kMaxSubLeaf},
    {"CPUID_INTEL_PROCESSOR_TRACE", 0x14, true, kMaxSubLeaf},
    {"CPUID_TIME_STAMP_COUNTER", 0x15, false, 0},
    {"CPUID_PROCESSOR_FREQUENCY", 0x16, false, 0},
    {"CPUID_SOC_VENDOR", 0x17, true, 3},
    {"CPUID_EXTENDED_FUNCTION", 0x80000000, false, 0},
    {"CPUID_EXTENDED_CPU_SIG", 0x80000001, false, 0},
    {"CPUID_BRAND_STRING1", 0x80000002, false, 0},
    {"CPUID_BRAND_STRING2", 0x80000003, false, 0},
    {"CPUID_BRAND_STRING3", 0x80000004, false, 0},
    {"CPUID_EXTENDED_CACHE_INFO", 0x80000006, false, 0},
    {"CPUID_EXTENDED_TIME_STAMP_COUNTER", 0x80000007, false, 0},
    {"CPUID_VIR_PHY_ADDRESS_SIZE", 0x80000008, false, 0},
};

// False also for a leaf outside the table. CheckWalk asks IsWalkLeaf first, so there a false means
// a known report without sub-leaves.
bool HasSubLeaves(uint32_t Leaf) {
  for (const ReportShape &S : kShapes) {
    if (S.Leaf == Leaf) return S.SubLeafForm;
  }
  return false;
}

bool IsWalkLeaf(uint32_t Leaf) {
  for (const ReportShape &S : kShapes) {
    if (S.Leaf == Leaf) return true;
  }
  return false;
}

// The field lines under one sub-leaf's register line. Leaf 0x17 sub-leaf 0
// prints its five only when the vendor index allows the brand string; in
// place of them it may print the not-supported line.
size_t FieldLines(uint32_t Leaf, uint32_t SubLeaf) {
  // Counts only lines of the register-and-label form. Family, signature, descriptor, serial and
  // brand string lines are left out, because Block counts them apart and WorstCaseLines adds them
  // by hand.
  switch (Leaf) {
    case 0x00: return 1;
    case 0x01: return 68;
    case 0x04: return 13;
    case 0x05: return 12;
    case 0x06: return 15;
    case 0x07: return 30;
    case 0x0A: return 13;
    case 0x0B: return 5;
    // The last value holds for sub-leaves from 2 up, so a report of sub-leaf 2 has 4 field lines
    // and, with header and registers, 6 lines.
    case 0x0D: return SubLeaf == 0 ? 10 : SubLeaf == 1 ? 9 : 4;
    case 0x0F: return SubLeaf == 0 ? 2 : 5;
    case 0x10: return SubLeaf == 0 ? 2 : SubLeaf == 1 ? 5 : 3;
    // Sub-leaf 1 shows its registers and nothing else; sub-leaves from 2 up have six fields.
    case 0x12: return SubLeaf == 0 ? 4 : SubLeaf == 1 ? 0 : 6;
    case 0x14: return SubLeaf == 0 ? 12 : 4;
    case 0x16: return 3;
    case 0x17: return SubLeaf == 0 ? 5 : 0;
    case 0x80000000: return 1;
    case 0x80000001: return 8;
    case 0x80000006: return 3;
    case 0x80000007: return 1;
    case 0x80000008: return 2;
    default: return 0;  // 0x02, 0x03, 0x09, 0x15, 0x80000002 to 0x80000004
  }
}

// One sub-leaf's report: header line, register line, field lines.
size_t SubLeafLines(uint32_t Leaf, uint32_t SubLeaf) { return 2 + FieldLines(Leaf, SubLeaf); }

// -------------------------------------------------------------- text helpers

std::string Escaped(const std::string &Line) {
  std::string Out;
  // Taken as unsigned so that a byte above 0x7F is formatted as two digits and not as a negative
  // number widened to eight.
  for (unsigned char C : Line) {
    // The backslash is escaped too, so an escape in a message cannot be confused with the same
    // characters in the line: a tab becomes \x09 and a backslash \x5C.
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

// Covers the control ranges below 0x20 and from 0x80 to 0x9F, and DEL. MaskedText and the
// character test in CheckWalk share it, so a byte expected as '?' is also one that may not be
// printed raw.
bool IsControl(uint32_t C) { return C < 0x20 || C == 0x7F || (C >= 0x80 && C <= 0x9F); }

// The text the processor's words spell, lowest byte first, up to the first
// NUL, with control bytes shown as '?'.
std::string MaskedText(const std::vector<uint32_t> &Words) {
  std::string Out;
  for (uint32_t W : Words) {
    for (int I = 0; I < 4; ++I) {
      // The word 0x756E6547 yields 0x47, 0x65, 0x6E, 0x75, which spells "Genu".
      const uint32_t Byte = (W >> (8 * I)) & 0xFF;
      // Ends the whole text, not just this word; later words are ignored even if they hold
      // characters.
      if (Byte == 0) return Out;
      Out.push_back(static_cast<char>(IsControl(Byte) ? '?' : Byte));
    }
  }
  return Out;
}

// Searching backwards from position 0 can match only at the start, so the rest of the line is not
// scanned.
bool StartsWith(const std::string &S, const char *Prefix) { return S.rfind(Prefix, 0) == 0; }

// Reads a line from left to right against its expected form.
struct Cursor {
  // Borrowed, so the line must outlive the cursor. Pos moves only when a step matches, and callers
  // chain the steps with &&, so the first mismatch ends the reading.
  const std::string &S;
  size_t Pos = 0;

  bool Lit(const char *Text) {
    const size_t Length = std::strlen(Text);
    // compare throws when Pos lies beyond the end of the line. That cannot happen here: callers
    // start inside the line and each step advances only over characters it has matched. A line
    // that ends too early compares as different.
    if (S.compare(Pos, Length, Text) != 0) return false;
    Pos += Length;
    return true;
  }
  // Upper-case hexadecimal: exactly Digits digits, or (Digits == 0) one to
  // eight digits without a leading zero.
  bool Hex(size_t Digits, uint32_t *Value = nullptr) {
    size_t N = 0;
    uint32_t V = 0;
    // Stopping at eight digits keeps V within 32 bits and leaves a ninth digit to the next step,
    // which lets IsSerialLine read two words that touch.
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
    if (N == 0) return false;
    if (Digits != 0 && N != Digits) return false;
    // A single "0" passes, while "0F" is refused because the value is printed without padding.
    if (Digits == 0 && N > 1 && S[Pos] == '0') return false;
    Pos += N;
    if (Value != nullptr) *Value = V;
    return true;
  }
  bool End() const { return Pos == S.size(); }
};

// Classify gives a line exactly one kind, and WalkReader::Read judges its place by that kind and
// the kind of the line before it. Malformed is also the starting value for "the line before" the
// first.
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

struct Header {
  // Points into kShapes, so the pointer also gives the report's rank in the walk.
  const ReportShape *Shape = nullptr;
  uint32_t SubLeaf = 0;
};

// The name selects the shape, and the rest of the line must then agree with it.
// "CPUID_EXTENDED_STATE (Leaf 0000000D, Sub-Leaf 00000001)" gives sub-leaf 1; the same line
// without its sub-leaf part is refused, as is text after the bracket. H is written only once the
// whole line has matched.
bool ParseHeader(const std::string &Line, Header &H) {
  const size_t Open = Line.find(" (Leaf ");
  if (Open == std::string::npos) return false;
  const std::string Name = Line.substr(0, Open);
  const ReportShape *Shape = nullptr;
  for (const ReportShape &S : kShapes) {
    if (Name == S.Name) Shape = &S;
  }
  if (Shape == nullptr) return false;
  Cursor C{Line, Open};
  uint32_t Leaf = 0;
  uint32_t SubLeaf = 0;
  if (!C.Lit(" (Leaf ") || !C.Hex(8, &Leaf) || Leaf != Shape->Leaf) return false;
  if (Shape->SubLeafForm) {
    if (!C.Lit(", Sub-Leaf ") || !C.Hex(8, &SubLeaf)) return false;
  }
  if (!C.Lit(")") || !C.End()) return false;
  H.Shape = Shape;
  H.SubLeaf = SubLeaf;
  return true;
}

// Each register must have exactly eight digits, since Hex(8) refuses a shorter number and a longer
// one leaves a digit that the next step does not expect.
bool IsRegisterLine(const std::string &Line) {
  Cursor C{Line};
  return C.Lit("  EAX:") && C.Hex(8) && C.Lit("  EBX:") && C.Hex(8) && C.Lit("  ECX:") && C.Hex(8) &&
         C.Lit("  EDX:") && C.Hex(8) && C.End();
}

// "%5a%42a: %x": register label right-aligned in 5 columns, field label
// right-aligned in 42, then ": " and the value.
bool IsFieldLine(const std::string &Line) {
  // 5 columns of register, 42 of label, two for ": " and at least one digit make 50. The test also
  // lets the code below index up to column 47 without a check.
  if (Line.size() < 50) return false;
  if (Line.compare(0, 5, "  Eax") != 0 && Line.compare(0, 5, "  Ebx") != 0 && Line.compare(0, 5, "  Ecx") != 0 &&
      Line.compare(0, 5, "  Edx") != 0) {
    return false;
  }
  // Skips the padding to the left of the label. A label of 10 characters starts at column 37 and
  // ends at 46, just before the colon.
  size_t Start = 5;
  while (Start < 47 && Line[Start] == ' ') ++Start;
  const size_t Length = 47 - Start;
  // 41 is the most that still leaves a space between the register and the label in the 42 columns.
  if (Length == 0 || Length > 41) return false;
  for (size_t I = Start; I < 47; ++I) {
    const char C = Line[I];
    const bool Ok = (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '_';
    if (!Ok) return false;
  }
  Cursor C{Line, 47};
  return C.Lit(": ") && C.Hex(0) && C.End();
}

bool IsFamilyLine(const std::string &Line) {
  Cursor C{Line};
  uint32_t Family = 0, Model = 0, Stepping = 0;
  // The family reaches 0xF + 0xFF, the model 0xFF, the stepping 0xF.
  return C.Lit("  Family = ") && C.Hex(0, &Family) && C.Lit("  Model = ") && C.Hex(0, &Model) &&
         C.Lit("  Stepping = ") && C.Hex(0, &Stepping) && C.End() && Family <= 0x10E && Model <= 0xFF &&
         Stepping <= 0xF;
}

// The literal already holds the first eight zeros, and the two words follow without a space, 24
// digits in all. Each Hex call stops after eight digits, so the two calls split the remaining
// sixteen between them.
bool IsSerialLine(const std::string &Line) {
  Cursor C{Line};
  return C.Lit("  Processor Serial Number = 00000000") && C.Hex(8) && C.Hex(8) && C.End();
}

// "  %-8a %a" for every row that FindCacheDescriptor can return.
const std::set<std::string> &DescriptorLines() {
  // Built on the first call from the program's own descriptor table, so a row added there is
  // accepted here without a change. Rows that give the same line fall together in the set.
  static const std::set<std::string> Lines = [] {
    std::set<std::string> Out;
    for (unsigned Byte = 1; Byte <= 0xFF; ++Byte) {
      const CacheDescriptorEntry *E = FindCacheDescriptor(static_cast<UINT8>(Byte));
      if (E == nullptr) continue;
      std::string Category = E->Category;
      while (Category.size() < 8) Category.push_back(' ');
      Out.insert("  " + Category + " " + E->Description);
    }
    return Out;
  }();
  return Lines;
}

// The prefix tests come first, so a line that starts like a known form but breaks it is Malformed
// at once and is not tried as another kind. The field and descriptor tests have no prefix of their
// own and stay last. H is filled only when the result is Header.
Kind Classify(const std::string &Line, Header &H) {
  if (Line == "UEFI TARVIK Version 0.5") return Kind::Banner;
  if (StartsWith(Line, "CPUID_")) return ParseHeader(Line, H) ? Kind::Header : Kind::Malformed;
  if (StartsWith(Line, "  EAX:")) return IsRegisterLine(Line) ? Kind::Register : Kind::Malformed;
  if (StartsWith(Line, "  Family = ")) return IsFamilyLine(Line) ? Kind::Family : Kind::Malformed;
  if (StartsWith(Line, "  Processor Serial Number = ")) return IsSerialLine(Line) ? Kind::Serial : Kind::Malformed;
  // Only the length is tested here: a prefix of 14 and at most 12 bytes from three registers. The
  // brand strings below allow 48, three leaves or sub-leaves of 16 bytes. WalkReader::Read
  // compares the text itself.
  if (StartsWith(Line, "  Signature = ")) return Line.size() <= 14 + 12 ? Kind::Signature : Kind::Malformed;
  if (StartsWith(Line, "Brand String = ")) return Line.size() <= 15 + 48 ? Kind::BrandString : Kind::Malformed;
  if (StartsWith(Line, "Vendor Brand String = ")) {
    return Line.size() <= 22 + 48 ? Kind::VendorBrandString : Kind::Malformed;
  }
  if (Line == "  Not Supported") return Kind::NotSupported;
  if (IsFieldLine(Line)) return Kind::Field;
  if (DescriptorLines().count(Line) != 0) return Kind::Descriptor;
  return Kind::Malformed;
}

// One list shared by CheckWalk and WalkReader, so messages stand in the order the checks ran, and
// those past the fortieth are dropped.
class Problems {
 public:
  void Add(const std::string &Message) {
    // The first faults tell the story; a broken run can break every line.
    if (List_.size() < 40) List_.push_back(Message);
  }
  void AtLine(size_t Index, const std::string &Line, const std::string &Message) {
    Add("line " + std::to_string(Index + 1) + " \"" + Escaped(Line) + "\": " + Message);
  }
  // Moves the list out, so it is the last call to make on this object.
  std::vector<std::string> Take() { return std::move(List_); }

 private:
  std::vector<std::string> List_;
};

// Returns the earliest match, or null if the pair was never asked. The pointer leads into Queries
// and holds only while that vector is unchanged. Callers pass sub-leaf 0 for leaves that have
// none.
const CpuidQuery *FirstQuery(const std::vector<CpuidQuery> &Queries, uint32_t Leaf, uint32_t SubLeaf) {
  for (const CpuidQuery &Q : Queries) {
    if (Q.Leaf == Leaf && Q.SubLeaf == SubLeaf) return &Q;
  }
  return nullptr;
}

// What one report (one header and the lines under it) held.
struct Block {
  const ReportShape *Shape = nullptr;
  uint32_t SubLeaf = 0;
  // Index of the header line, so that Close can point its messages at the report and not at the
  // line that ended it.
  size_t Line = 0;
  bool Register = false;
  // Counted rather than flagged, so that Close can tell a missing line from a repeated one.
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
  // Keeps references, so the run, the lines and the problem list must outlive the reader. The
  // counters are not reset, so one reader serves for one call of Read.
  WalkReader(const WalkRun &Run, const std::vector<std::string> &Lines, Problems &P)
      : Run_(Run), Lines_(Lines), P_(P) {}

  void Read();

 private:
  void Open(const Header &H, size_t Index);
  void Close();
  void CheckText(size_t Index, const std::string &Prefix, const std::string &Expected);
  bool Printed(uint32_t Leaf, uint32_t SubLeaf) const { return Printed_.count({Leaf, SubLeaf}) != 0; }

  const WalkRun &Run_;
  const std::vector<std::string> &Lines_;
  Problems &P_;
  // The two limits from the answers to leaf 0x00 and leaf 0x80000000. If a limit was never queried
  // its starting value stays, which makes a gated report that was printed count as a problem and
  // asks for none that is missing.
  uint32_t MaxBasic_ = 0;
  uint32_t MaxExtended_ = 0x80000000;
  bool HaveBlock_ = false;
  Block B_;
  // Outlives the block it came from, so order is checked across the whole run, even after a brand
  // string line has closed a block.
  const ReportShape *LastShape_ = nullptr;
  uint32_t LastSubLeaf_ = 0;
  // Set when Close finishes leaf 0x17 sub-leaf 0 and read when Open meets a higher sub-leaf, which
  // is why Close has to come first.
  bool SocVendorFields_ = false;
  size_t BrandStrings_ = 0;
  // Leaf and sub-leaf of each header seen, for the search for missing reports at the end of Read.
  std::set<std::pair<uint32_t, uint32_t>> Printed_;
};

// Compares the whole line, so text that is cut short or too long is reported as well as a wrong
// character.
void WalkReader::CheckText(size_t Index, const std::string &Prefix, const std::string &Expected) {
  const std::string &Line = Lines_[Index];
  if (Line != Prefix + Expected) {
    P_.AtLine(Index, Line, "expected \"" + Escaped(Prefix + Expected) + "\" from the processor's bytes");
  }
}

// Checks a header against the headers before it, the limits and the query log, then starts
// collecting the lines below it.
void WalkReader::Open(const Header &H, size_t Index) {
  const std::string &Line = Lines_[Index];
  const ReportShape &S = *H.Shape;
  if (LastShape_ != nullptr) {
    // Both pointers lead into kShapes, so comparing them compares places in the walk. Within a
    // leaf the sub-leaf must rise but may skip numbers: leaf 0x0D sub-leaf 5 after 2 passes, while
    // 2 after 2 is reported.
    if (H.Shape < LastShape_) {
      P_.AtLine(Index, Line, "out of walk order");
    } else if (H.Shape == LastShape_ && (!S.SubLeafForm || H.SubLeaf <= LastSubLeaf_)) {
      P_.AtLine(Index, Line, "repeats or goes back within its leaf");
    }
  }
  if (H.SubLeaf > S.LastSubLeaf) {
    P_.AtLine(Index, Line, "sub-leaf beyond the bound of its walk (" + Hex32(S.LastSubLeaf) + ")");
  }
  // Gates: only leaf 0x03's header and the two limit reports have none.
  const bool Basic = S.Leaf < 0x80000000;
  // A report is allowed when the limit reaches its leaf: with a limit of 0x16, a header of leaf
  // 0x16 passes and one of 0x17 is reported.
  if (Basic && S.Leaf != 0x00 && S.Leaf != 0x03 && MaxBasic_ < S.Leaf) {
    P_.AtLine(Index, Line, "printed although MaxBasicLeaf is " + Hex32(MaxBasic_));
  }
  if (!Basic && S.Leaf != 0x80000000 && MaxExtended_ < S.Leaf) {
    P_.AtLine(Index, Line, "printed although MaxExtendedLeaf is " + Hex32(MaxExtended_));
  }
  // The flag is bit 2 of EBX. Leaf 0x07 may be asked several times in a run, so one answer that
  // shows the flag is enough.
  if (S.Leaf == 0x12) {
    bool Sgx = false;
    for (const CpuidQuery &Q : Run_.Queries) {
      if (Q.Leaf == 0x07 && Q.SubLeaf == 0 && (Q.Answer.Ebx & 0x4) != 0) Sgx = true;
    }
    if (!Sgx) P_.AtLine(Index, Line, "SGX reported although leaf 0x07 never showed the SGX flag");
  }
  if (S.Leaf == 0x17 && H.SubLeaf > 0 && !SocVendorFields_) {
    P_.AtLine(Index, Line, "vendor brand sub-leaf although sub-leaf 0 did not allow it");
  }
  // The query must have set ECX as well; an entry for the same leaf made without a sub-leaf does
  // not count.
  if (S.SubLeafForm) {
    bool Asked = false;
    for (const CpuidQuery &Q : Run_.Queries) {
      if (Q.Leaf == S.Leaf && Q.SubLeaf == H.SubLeaf && Q.HasSubLeaf) Asked = true;
    }
    if (!Asked) P_.AtLine(Index, Line, "sub-leaf printed that was never queried");
  }
  // Reached even when a check above failed, so the lines below still belong to a report and are
  // not reported one by one as out of place.
  HaveBlock_ = true;
  B_ = Block{};
  B_.Shape = H.Shape;
  B_.SubLeaf = H.SubLeaf;
  B_.Line = Index;
  LastShape_ = H.Shape;
  LastSubLeaf_ = H.SubLeaf;
  Printed_.insert({S.Leaf, H.SubLeaf});
}

// Judges a finished report by what was counted under it. It does nothing when no block is open, so
// Read can call it at a header, at the brand string line and at the end without asking first.
void WalkReader::Close() {
  if (!HaveBlock_) return;
  HaveBlock_ = false;
  const Block &B = B_;
  const uint32_t Leaf = B.Shape->Leaf;
  const std::string &Line = Lines_[B.Line];
  const size_t Expected = FieldLines(Leaf, B.SubLeaf);
  if (B.Family > 1 || B.Serial > 1 || B.Signature > 1 || B.NotSupported > 1 || B.VendorBrandString > 1) {
    P_.AtLine(B.Line, Line, "a line of its own printed twice in one report");
  }
  if (B.Descriptors > 15) P_.AtLine(B.Line, Line, "more than 15 descriptor lines");
  if (Leaf == 0x03) {
    // The serial number report has three forms: header alone, header with the not-supported line,
    // or header with registers and serial number. The first must appear exactly when the limit is
    // below 0x03, so with a limit of 0x02 a serial line is reported even though its form is right.
    const bool HeaderOnly = !B.Register && B.NotSupported == 0 && B.Serial == 0;
    const bool NotSupported = !B.Register && B.NotSupported == 1 && B.Serial == 0;
    const bool Serial = B.Register && B.NotSupported == 0 && B.Serial == 1;
    if (!(HeaderOnly || NotSupported || Serial) || B.Fields != 0) {
      P_.AtLine(B.Line, Line, "not one of the three forms of the serial number report");
    } else if (HeaderOnly != (MaxBasic_ < 0x03)) {
      P_.AtLine(B.Line, Line, "serial number report does not follow the gate of MaxBasicLeaf");
    }
    return;
  }
  if (!B.Register) {
    P_.AtLine(B.Line, Line, "header without its register line");
    return;
  }
  if (Leaf == 0x17 && B.SubLeaf == 0) {
    const bool NotSupported = B.NotSupported == 1 && B.Fields == 0;
    const bool Fields = B.NotSupported == 0 && B.Fields == Expected;
    if (!NotSupported && !Fields) {
      P_.AtLine(B.Line, Line, "neither the not-supported line nor the " + std::to_string(Expected) + " fields");
    }
    // Remembered past this block: the vendor sub-leaves 1 to 3 may follow only when the fields
    // were printed.
    SocVendorFields_ = Fields;
    return;
  }
  if (B.Fields != Expected) {
    P_.AtLine(B.Line, Line,
              std::to_string(B.Fields) + " field lines where the report has " + std::to_string(Expected));
  }
  if (B.NotSupported != 0) P_.AtLine(B.Line, Line, "not-supported line in a report that has none");
  if (Leaf == 0x00 && B.Signature != 1) P_.AtLine(B.Line, Line, "no signature line");
  if (Leaf == 0x01 && B.Family != 1) P_.AtLine(B.Line, Line, "no family line");
  if (Leaf == 0x17 && B.SubLeaf == 3 && B.VendorBrandString != 1) {
    P_.AtLine(B.Line, Line, "no vendor brand string line after sub-leaf 3");
  }
}

// Takes the two limits first, since Open and Close depend on them, then goes through the lines
// once, and last looks for reports that should have been there.
void WalkReader::Read() {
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

  // No kind of line accepts Malformed as its predecessor, so a register or field line at the very
  // start is reported.
  Kind Prev = Kind::Malformed;
  for (size_t I = 0; I < Lines_.size(); ++I) {
    const std::string &Line = Lines_[I];
    Header H;
    const Kind K = Classify(Line, H);
    // Outside a block this matches no leaf in the table, so the tests on Leaf below fail by
    // themselves.
    const uint32_t Leaf = HaveBlock_ ? B_.Shape->Leaf : 0xFFFFFFFF;
    auto Misplaced = [&](const char *What) { P_.AtLine(I, Line, std::string(What) + " out of place"); };

    switch (K) {
      case Kind::Banner:
        if (I != 0) Misplaced("banner");
        break;
      case Kind::Header:
        // The finished report must be judged before Open replaces its counts.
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
        // The family line is accepted because in leaf 0x01 it stands between the registers and the
        // fields.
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
        // The signature comes after the field line of leaf 0x00, so a signature directly under the
        // registers is out of place.
        if (Leaf != 0x00 || Prev != Kind::Field) {
          Misplaced("signature line");
        } else {
          ++B_.Signature;
          const CpuidQuery *Q = FirstQuery(Run_.Queries, 0x00, 0);
          // EBX, EDX, ECX is the order in which CPUID spells the vendor signature; plain register
          // order would swap its last two parts.
          if (Q != nullptr) CheckText(I, "  Signature = ", MaskedText({Q->Answer.Ebx, Q->Answer.Edx, Q->Answer.Ecx}));
        }
        break;
      case Kind::NotSupported:
        // The line has two rightful places: directly under the header of leaf 0x03, where no
        // registers are shown, and under the registers of leaf 0x17 sub-leaf 0.
        if (HaveBlock_ && Leaf == 0x03 && Prev == Kind::Header) {
          ++B_.NotSupported;
        } else if (HaveBlock_ && Leaf == 0x17 && B_.SubLeaf == 0 && Prev == Kind::Register) {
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
          for (uint32_t Sub = 1; Sub <= 3; ++Sub) {
            if (const CpuidQuery *Q = FirstQuery(Run_.Queries, 0x17, Sub)) {
              Words.insert(Words.end(), {Q->Answer.Eax, Q->Answer.Ebx, Q->Answer.Ecx, Q->Answer.Edx});
            }
          }
          // Three sub-leaves of four words make 12. With fewer, one of them was never queried and
          // there is no full text to compare.
          if (Words.size() == 12) CheckText(I, "Vendor Brand String = ", MaskedText(Words));
        }
        break;
      case Kind::BrandString: {
        ++BrandStrings_;
        // The range starts at 0x80000000 because a processor with a low extended limit has no
        // brand leaves, and the line then follows an earlier report. That report ends in a field
        // line, while the brand leaves end in their registers, so both kinds are accepted before
        // it.
        const bool AfterExtended = HaveBlock_ && Leaf >= 0x80000000 && Leaf <= 0x80000004;
        if (!AfterExtended || !(Prev == Kind::Field || Prev == Kind::Register)) {
          Misplaced("brand string line");
        }
        // The brand string belongs to no single report, so it ends the open one; a field line
        // after it is then out of place.
        Close();
        // The buffer is the processor's only where all three leaves filled it.
        if (MaxExtended_ >= 0x80000004) {
          std::vector<uint32_t> Words;
          for (uint32_t L = 0x80000002; L <= 0x80000004; ++L) {
            if (const CpuidQuery *Q = FirstQuery(Run_.Queries, L, 0)) {
              Words.insert(Words.end(), {Q->Answer.Eax, Q->Answer.Ebx, Q->Answer.Ecx, Q->Answer.Edx});
            }
          }
          if (Words.size() == 12) CheckText(I, "Brand String = ", MaskedText(Words));
        }
        break;
      }
      case Kind::Malformed:
        P_.AtLine(I, Line, "not a report line");
        break;
    }
    // Updated for malformed and misplaced lines too, so a field line right after a malformed one
    // is reported as well.
    Prev = K;
  }
  // No header follows the last report, so it is closed here.
  Close();

  if (Lines_.empty() || Lines_[0] != "UEFI TARVIK Version 0.5") P_.Add("the banner is not the first line");
  if (BrandStrings_ != 1) P_.Add(std::to_string(BrandStrings_) + " brand string lines where every run has one");

  // What the limits promise must be there: every report that has no walk
  // of its own and no condition but its gate.
  struct Due {
    uint32_t Leaf;
    uint32_t SubLeaf;
  };
  // Expected whatever the limits are: the two limit reports, and leaf 0x03, whose header is
  // printed even when its gate fails.
  const Due Always[] = {{0x00, 0}, {0x03, 0}, {0x80000000, 0}};
  for (const Due &D : Always) {
    if (!Printed(D.Leaf, D.SubLeaf)) P_.Add("no report of leaf " + Hex32(D.Leaf));
  }
  // Leaves 0x04, 0x07, 0x0B and 0x12, the higher sub-leaves of 0x0D and 0x14 and the vendor
  // sub-leaves of 0x17 are left out, because more than the limit decides whether they appear.
  const Due Gated[] = {{0x01, 0}, {0x02, 0}, {0x05, 0}, {0x06, 0}, {0x09, 0}, {0x0A, 0}, {0x0D, 0}, {0x0D, 1},
                       {0x0F, 0}, {0x0F, 1}, {0x10, 0}, {0x10, 1}, {0x10, 2}, {0x14, 0}, {0x15, 0}, {0x16, 0},
                       {0x17, 0}, {0x80000001, 0}, {0x80000002, 0}, {0x80000003, 0}, {0x80000004, 0},
                       {0x80000006, 0}, {0x80000007, 0}, {0x80000008, 0}};
  for (const Due &D : Gated) {
    const uint32_t Limit = D.Leaf < 0x80000000 ? MaxBasic_ : MaxExtended_;
    // With a basic limit of 0x0D, sub-leaves 0 and 1 of leaf 0x0D are both due and nothing of 0x0F
    // is.
    if (Limit >= D.Leaf && !Printed(D.Leaf, D.SubLeaf)) {
      P_.Add("leaf " + Hex32(D.Leaf) + " sub-leaf " + Hex32(D.SubLeaf) + " missing although its gate holds");
    }
  }
}

}  // namespace

// ------------------------------------------------------------------- bounds

// The worst case, report by report, with S = kMaxSubLeaf (0x3F): every
// sub-leaf walk stops at sub-leaf S at the latest, so a walk that starts
// at sub-leaf 0 prints at most S + 1 sub-leaves. A sub-leaf's report is its
// header, its register line and its field lines.
//
//   banner                                                    1
//   0x00  2 + 1 field + signature line                        4
//   0x01  2 + 68 fields + family line                        71
//   0x02  2 + 15 descriptor lines (15 bytes are looked up)   17
//   0x03  header + register line + serial number line         3
//   0x04  (S + 1) x (2 + 13)                                960
//   0x05  2 + 12                                             14
//   0x06  2 + 15                                             17
//   0x07  (S + 1) x (2 + 30)                               2048
//   0x09  2                                                   2
//   0x0A  2 + 13                                             15
//   0x0B  (S + 1) x (2 + 5)                                 448
//   0x0D  (2 + 10) + (2 + 9) + 30 x (2 + 4), sub-leaves 2-31 203
//   0x0F  (2 + 2) + (2 + 5)                                  11
//   0x10  (2 + 2) + (2 + 5) + (2 + 3)                        16
//   0x12  (2 + 4) + 2 + (S - 1) x (2 + 6), EPC from 2 to S  504
//   0x14  (2 + 12) + S x (2 + 4), sub-leaves 1 to S         392
//   0x15  2                                                   2
//   0x16  2 + 3                                               5
//   0x17  (2 + 5) + 3 x 2 + vendor brand string line         14
//   0x80000000  2 + 1                                         3
//   0x80000001  2 + 8                                        10
//   0x80000002-4  3 x 2 + brand string line                   7
//   0x80000006  2 + 3                                         5
//   0x80000007  2 + 1                                         3
//   0x80000008  2 + 2                                         4
//                                                   total 4779 = 68 S + 495
size_t WorstCaseLines() {
  // The sums go through FieldLines, so a changed field count carries over by itself. Lines it does
  // not count, and the three of leaf 0x03, are added by hand and must be kept in step with the
  // reports. CheckWalk uses the result as an upper limit, not as an expected number.
  const size_t S = kMaxSubLeaf;
  size_t Lines = 1;                                  // banner
  Lines += SubLeafLines(0x00, 0) + 1;                // signature line
  Lines += SubLeafLines(0x01, 0) + 1;                // family line
  Lines += SubLeafLines(0x02, 0) + 15;               // EAX bytes 1-3, EBX, ECX, EDX bytes 0-3
  Lines += 3;                                        // 0x03
  Lines += (S + 1) * SubLeafLines(0x04, 0);
  Lines += SubLeafLines(0x05, 0) + SubLeafLines(0x06, 0);
  Lines += (S + 1) * SubLeafLines(0x07, 0);
  Lines += SubLeafLines(0x09, 0) + SubLeafLines(0x0A, 0);
  Lines += (S + 1) * SubLeafLines(0x0B, 0);
  // Sub-leaf 2 serves for the thirty from 2 to 31, which share one field count.
  Lines += SubLeafLines(0x0D, 0) + SubLeafLines(0x0D, 1) + 30 * SubLeafLines(0x0D, 2);
  Lines += SubLeafLines(0x0F, 0) + SubLeafLines(0x0F, 1);
  Lines += SubLeafLines(0x10, 0) + SubLeafLines(0x10, 1) + SubLeafLines(0x10, 2);
  // With S = 63 there are 62 sub-leaves from 2 to S, 62 x 8 = 496 lines, and the 6 and 2 lines of
  // sub-leaves 0 and 1 bring the leaf to 504.
  Lines += SubLeafLines(0x12, 0) + SubLeafLines(0x12, 1) + (S - 1) * SubLeafLines(0x12, 2);
  Lines += SubLeafLines(0x14, 0) + S * SubLeafLines(0x14, 1);
  Lines += SubLeafLines(0x15, 0) + SubLeafLines(0x16, 0);
  Lines += SubLeafLines(0x17, 0) + 3 * SubLeafLines(0x17, 1) + 1;  // vendor brand string line
  Lines += SubLeafLines(0x80000000, 0) + SubLeafLines(0x80000001, 0);
  Lines += 3 * SubLeafLines(0x80000002, 0) + 1;  // brand string line
  Lines += SubLeafLines(0x80000006, 0) + SubLeafLines(0x80000007, 0) + SubLeafLines(0x80000008, 0);
  return Lines;
}

// Queries, the same way: 5 S + 67 = 382.
size_t WorstCaseQueries() {
  // Repeated questions count each time, as they do in the log: leaf 0x01 is in for its own report
  // and for the serial number flag, and leaf 0x07 for its maximum, its walk and the SGX flag.
  const size_t S = kMaxSubLeaf;
  return 1 + 1 + 1     // 0x00, 0x01, 0x02
         + 2           // 0x03: the serial number flag of 0x01, then 0x03
         + (S + 1)     // 0x04: sub-leaves 0 to S, the one of type 0 included
         + 1 + 1       // 0x05, 0x06
         + 1 + (S + 1) // 0x07: the maximum from sub-leaf 0, then sub-leaves 0 to S
         + 1 + 1       // 0x09, 0x0A
         + (S + 1)     // 0x0B: levels 0 to S, the one of shift 0 included
         + 32          // 0x0D: sub-leaves 0 to 31
         + 2 + 3       // 0x0F, 0x10
         + 1 + 2 + (S - 1)  // 0x12: the SGX flag of 0x07, sub-leaves 0, 1, then 2 to S
         + 1 + S       // 0x14: sub-leaf 0, then 1 to S
         + 1 + 1 + 4   // 0x15, 0x16, 0x17 sub-leaves 0 to 3
         + 8;          // 0x80000000 to 0x80000008 but 0x80000005
}

// Counts before it answers, so with a limit of 2 the third call throws and the inner source is not
// asked. Throwing is what breaks off a walk whose loop would not stop by itself.
CpuidAnswer GuardedCpu::Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) {
  if (++Count_ > Limit_) {
    throw RunawayWalk("the walk did not end: more than " + std::to_string(Limit_) + " CPUID queries, the last of leaf " +
                      Hex32(Leaf) + " sub-leaf " + Hex32(SubLeaf));
  }
  return Inner_.Answer(Leaf, SubLeaf, HasSubLeaf);
}

// FailAllocation counts from 1, and 0 lets each allocation succeed. The CPUID source and the query
// log are shared by the program, so two runs must not overlap.
WalkRun RunWholeWalk(CpuidSource &Cpu, size_t FailAllocation) {
  // Takes the source away again on any way out, including the exception from GuardedCpu; otherwise
  // the program would keep a pointer to a guard that no longer exists.
  struct SourceScope {
    explicit SourceScope(CpuidSource *S) { SetCpuidSource(S); }
    ~SourceScope() { SetCpuidSource(nullptr); }
  };
  WalkRun R;
  // Far above the bound, so that a run that only asks too much is still
  // reported by CheckWalk with its whole output.
  GuardedCpu Guard(Cpu, 16 * WorstCaseQueries());
  ConsoleFirmware Firmware;
  if (FailAllocation != 0) Firmware.FailAllocationNumber(FailAllocation);
  R.FailedAllocation = FailAllocation;
  // Declared after Guard and so destroyed before it, which means the source is reset while the
  // guard still lives.
  SourceScope Scope(&Guard);
  // Has to come before the walk, or queries from an earlier run would count toward this one.
  ClearCpuidLog();
  R.Status = RunApplication(Firmware);
  R.Queries = CpuidLog();
  R.Calls = Firmware.Calls();
  R.Allocations = Firmware.Allocations();
  R.Frees = Firmware.Frees();
  R.OutstandingPools = Firmware.OutstandingPools();
  R.BadFree = Firmware.BadFree();
  for (const auto &[Type, Size] : Firmware.PoolRequests()) {
    if (Type != EfiBootServicesData || Size != kPrintPoolBytes) R.PoolRequestsRight = false;
  }
  // A failure asked for beyond the last allocation never happened.
  if (FailAllocation > R.Allocations) R.FailedAllocation = 0;
  return R;
}

std::vector<std::string> CheckWalk(const WalkRun &Run) {
  Problems P;
  if (Run.Status != EFI_SUCCESS) P.Add("status " + std::to_string(Run.Status) + " instead of EFI_SUCCESS");

  // Pools: one per Print, each given back; a failed one prints nothing.
  const size_t Failed = Run.FailedAllocation != 0 ? 1 : 0;
  if (Run.OutstandingPools != 0) P.Add(std::to_string(Run.OutstandingPools) + " pools never freed");
  if (Run.BadFree) P.Add("FreePool of a pointer that AllocatePool never returned");
  if (!Run.PoolRequestsRight) P.Add("a pool request other than 642 bytes of EfiBootServicesData");
  // A failed allocation counts as an allocation but has no free and no output: 300 allocations
  // with one failed need 299 frees and 299 calls. Without a failure the three numbers are equal.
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
      // True for the last two characters: in a call of 5, for J = 3 and 4. Adding to J instead of
      // subtracting from Size avoids wrapping below zero when the call is shorter than two.
      const bool LineEnd = J + 2 >= Size;
      // CR and LF are let through only in the last two places, in either order here; the test for
      // CrLf below settles the order.
      if (C > 0xFF || (IsControl(C) && !(LineEnd && (C == u'\r' || C == u'\n')))) Bad = true;
      // A character that does not fit a byte becomes '?', so the line keeps its length and can
      // still be classified after being reported.
      if (!LineEnd) Line[J] = static_cast<char>(C <= 0xFF ? C : '?');
    }
    const bool CrLf = Size >= 2 && Text[Size - 2] == u'\r' && Text[Size - 1] == u'\n';
    if (Call.size() > kPrintMaxChars) {
      P.AtLine(I, Line, std::to_string(Call.size()) + " characters in one Print, above the cap");
    }
    if (!CrLf) P.AtLine(I, Line, "does not end in CR LF");
    if (Bad) P.AtLine(I, Line, "holds a control or non 8-bit character");
    // Pushed even when faulty, so an index into Lines is also the index of the call. The move
    // comes last because the messages above still use the text.
    Lines.push_back(std::move(Line));
  }

  if (Lines.size() > WorstCaseLines()) {
    P.Add(std::to_string(Lines.size()) + " lines, above the worst case of " + std::to_string(WorstCaseLines()));
  }
  if (Run.Queries.size() > WorstCaseQueries()) {
    P.Add(std::to_string(Run.Queries.size()) + " CPUID queries, above the worst case of " +
          std::to_string(WorstCaseQueries()));
  }
  // At most five query faults are written, so a walk that goes wrong in its queries does not use
  // up the list before the lines are read.
  size_t Reported = 0;
  for (const CpuidQuery &Q : Run.Queries) {
    std::string Fault;
    // The first fault that fits is the one named. The sub-leaf tests rely on the leaf being known,
    // so this one leads.
    if (!IsWalkLeaf(Q.Leaf)) {
      Fault = "a leaf the walk never reports";
    } else if (HasSubLeaves(Q.Leaf) && !Q.HasSubLeaf) {
      Fault = "a leaf with sub-leaves queried without setting ECX";
    } else if (Q.HasSubLeaf && Q.SubLeaf > kMaxSubLeaf) {
      Fault = "a sub-leaf above kMaxSubLeaf";
    }
    // The counter goes up only for faulty queries, as && skips it when Fault is empty.
    if (!Fault.empty() && Reported++ < 5) {
      P.Add("query of leaf " + Hex32(Q.Leaf) + " sub-leaf " + Hex32(Q.SubLeaf) + ": " + Fault);
    }
  }

  // A failed allocation leaves one line out, and the structural pass would report that gap as a
  // broken report. The checks above allow for it and apply to both kinds of run.
  if (Failed == 0) {
    WalkReader(Run, Lines, P).Read();
  }
  return P.Take();
}
