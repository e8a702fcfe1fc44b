#include "DumpReader.h"

#include <cstdio>
#include <map>
#include <string_view>
#include <vector>

#include "DumpText.h"
#include "LeafCatalogue.h"

namespace {

using Entries = std::map<DumpCpu::Key, CpuidAnswer>;

// ---------------------------------------------------------------- the collection dump format
//
// CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00] [comment]
//
// Leaves 4 and 0x0B are walked by every dump tool in order and without gaps,
// so old tools that wrote no [SL nn] still say which sub-leaf a line is by
// its place among that leaf's untagged lines. Other leaves' untagged
// repeats are the non-zero sub-leaves of a walk whose numbers were dropped
// (leaf 0x0D in old tools): only the first is known to be sub-leaf 0.
class CollectionDumpReader {
 public:
  explicit CollectionDumpReader(const std::string &Name) : Name_(Name) {}

  // True when the line is a query line of this format (well formed or not).
  static bool LooksLikeQuery(std::string_view Line) {
    TextCursor C(Line);
    C.SkipSpace();
    if (!C.Take("CPUID")) return false;
    if (!C.SkipSpace()) return false;
    return LeafWord(C.Rest()) != WordKind::Text;
  }

  // Reads lines until the first processor's section ends. False on error.
  bool Read(const std::vector<TextLine> &Lines, Entries &Out, std::string &Error) {
    bool SeenLeaf0 = false;
    for (const TextLine &L : Lines) {
      if (!LooksLikeQuery(L.Text)) continue;
      Query Q;
      if (!ParseQuery(L, Q, Error)) return false;
      if (Q.Leaf == 0) {
        // The next processor's section begins with its own leaf 0 query.
        if (SeenLeaf0) break;
        SeenLeaf0 = true;
      }
      uint32_t SubLeaf = Q.SubLeaf;
      if (!Q.Tagged) {
        uint32_t &Count = UntaggedCount_[Q.Leaf];
        ++Count;
        if (Q.Leaf == 0x04 || Q.Leaf == 0x0B) {
          SubLeaf = Count - 1;
        } else if (Count > 1) {
          continue;
        }
      }
      // A (leaf, sub-leaf) listed twice keeps its first answer, as the
      // untagged repeats of the other leaves do.
      Out.emplace(DumpCpu::Key{Q.Leaf, SubLeaf}, Q.Answer);
    }
    return true;
  }

 private:
  enum class WordKind { Leaf, BadLeaf, Text };

  struct Query {
    uint32_t Leaf = 0;
    uint32_t SubLeaf = 0;
    bool Tagged = false;
    CpuidAnswer Answer;
  };

  // The word after "CPUID": a leaf (8 hex digits), a number that is not a
  // well-formed leaf (an error), or the start of a text line such as
  // "CPUID Manufacturer : GenuineIntel".
  static WordKind LeafWord(std::string_view Rest) {
    size_t N = 0;
    bool HasDecimal = false;
    while (N < Rest.size() && IsHexDigit(Rest[N])) {
      HasDecimal = HasDecimal || (Rest[N] >= '0' && Rest[N] <= '9');
      ++N;
    }
    const bool AtEnd = N == Rest.size() || Rest[N] == ':' || IsSpace(Rest[N]);
    if (N == 8 && AtEnd) return WordKind::Leaf;
    // Words made of the letters A-F alone ("CPUID Face") are text; any
    // other hex word, or a leaf with trailing junk, is a broken query.
    if (N > 0 && HasDecimal) return WordKind::BadLeaf;
    if (N == 8) return WordKind::BadLeaf;
    return WordKind::Text;
  }

  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  bool ParseQuery(const TextLine &L, Query &Q, std::string &Error) const {
    TextCursor C(L.Text);
    C.SkipSpace();
    C.Take("CPUID");
    C.SkipSpace();
    if (LeafWord(C.Rest()) != WordKind::Leaf) {
      return Fail(L, "the leaf after CPUID must be 8 hex digits: \"" + C.Word() + "\"", Error);
    }
    C.Hex32(Q.Leaf, 8, 8);
    const bool Space1 = C.SkipSpace();
    const bool Colon = C.Take(":");
    const bool Space2 = C.SkipSpace();
    if (!Space1 && !Colon) return Fail(L, "expected ':' or white space after the leaf", Error);
    if (Colon && !Space2 && C.AtEnd()) return Fail(L, "the registers are missing", Error);
    static constexpr const char *kNames[] = {"EAX", "EBX", "ECX", "EDX"};
    uint32_t *Targets[] = {&Q.Answer.Eax, &Q.Answer.Ebx, &Q.Answer.Ecx, &Q.Answer.Edx};
    for (int R = 0; R < 4; ++R) {
      if (R > 0) {
        const bool Spaced = C.SkipSpace();
        const bool Dash = C.Take("-");
        C.SkipSpace();
        if (!Spaced && !Dash) {
          if (C.AtEnd()) return Fail(L, std::string(kNames[R]) + " is missing", Error);
          return Fail(L, std::string("expected '-' or white space before ") + kNames[R] + ", found \"" +
                             C.Word() + "\"",
                      Error);
        }
      }
      if (C.AtEnd()) return Fail(L, std::string(kNames[R]) + " is missing", Error);
      const std::string Word = C.Word("-");
      if (!C.Hex32(Targets[R][0], 8, 8)) {
        return Fail(L, std::string(kNames[R]) + " must be 8 hex digits: \"" + Word + "\"", Error);
      }
      if (!C.AtEnd() && !IsSpace(C.Peek()) && C.Peek() != '-' && R < 3) {
        return Fail(L, std::string(kNames[R]) + " must be 8 hex digits: \"" + Word + "\"", Error);
      }
      if (R == 3 && !C.AtEnd() && !IsSpace(C.Peek()) && C.Peek() != '[') {
        return Fail(L, "EDX must be 8 hex digits: \"" + Word + "\"", Error);
      }
    }
    // The rest is comments for people, bracketed or not, one of which may be
    // the sub-leaf tag. Dump tools annotate their lines in their own ways, so
    // unknown text here is passed over rather than taken as a broken query.
    while (!C.AtEnd()) {
      if (!C.Take("[")) {
        // Text between comments: a brand string may hold brackets itself.
        C.Skip(1);
        continue;
      }
      TextCursor Inner(C.Rest());
      if (Inner.Take("SL") && Inner.SkipSpace()) {
        uint32_t SubLeaf = 0;
        if (!Inner.Hex32(SubLeaf, 1, 8) || !Inner.Take("]")) {
          return Fail(L, "malformed sub-leaf tag \"[" + C.Word("]") + "]\"", Error);
        }
        if (Q.Tagged && SubLeaf != Q.SubLeaf) return Fail(L, "two different sub-leaf tags", Error);
        Q.SubLeaf = SubLeaf;
        Q.Tagged = true;
      }
      const size_t Close = C.Rest().find(']');
      if (Close == std::string_view::npos) break;
      C.Skip(Close + 1);
    }
    return true;
  }

  std::string Name_;
  std::map<uint32_t, uint32_t> UntaggedCount_;
};

// Files each register of a (leaf, sub-leaf) once. The same value given
// twice is fine (tarvik --raw lists a query that two reports made once,
// but hand-joined files may repeat it); two different values for one
// register are a contradiction that the reader cannot settle, so it is an
// error rather than a guess.
class RegisterFiler {
 public:
  RegisterFiler(const std::string &Name, Entries &Out) : Name_(Name), Out_(Out) {}

  enum Register { Eax, Ebx, Ecx, Edx };

  bool File(const TextLine &L, uint32_t Leaf, uint32_t SubLeaf, Register R, uint32_t Value, std::string &Error) {
    Source &S = Seen_[{Leaf, SubLeaf}];
    CpuidAnswer &A = Out_[{Leaf, SubLeaf}];
    uint32_t *Slots[] = {&A.Eax, &A.Ebx, &A.Ecx, &A.Edx};
    static constexpr const char *kNames[] = {"EAX", "EBX", "ECX", "EDX"};
    if (S.Line[R] != 0) {
      if (*Slots[R] == Value) return true;
      Error = Name_ + ":" + std::to_string(L.Number) + ": " + kNames[R] + " of leaf " + Hex8(Leaf) + " sub-leaf " +
              Hex8(SubLeaf) + " is " + Hex8(Value) + " here but " + Hex8(*Slots[R]) + " on line " +
              std::to_string(S.Line[R]);
      return false;
    }
    S.Line[R] = L.Number;
    *Slots[R] = Value;
    return true;
  }

  bool FileAll(const TextLine &L, uint32_t Leaf, uint32_t SubLeaf, const CpuidAnswer &A, std::string &Error) {
    return File(L, Leaf, SubLeaf, Eax, A.Eax, Error) && File(L, Leaf, SubLeaf, Ebx, A.Ebx, Error) &&
           File(L, Leaf, SubLeaf, Ecx, A.Ecx, Error) && File(L, Leaf, SubLeaf, Edx, A.Edx, Error);
  }

  static std::string Hex8(uint32_t V) {
    char Buffer[9];
    std::snprintf(Buffer, sizeof Buffer, "%08X", V);
    return Buffer;
  }

 private:
  struct Source {
    size_t Line[4] = {0, 0, 0, 0};
  };
  std::string Name_;
  Entries &Out_;
  std::map<DumpCpu::Key, Source> Seen_;
};

// ---------------------------------------------------------------- cpuid -r
//
// CPU 0:
//    0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000
//
// Older versions of the tool wrote no sub-leaf ("   0x00000004: eax=...");
// their repeated lines follow the same rule as untagged lines of the
// collection dumps.
class CpuidRawReader {
 public:
  explicit CpuidRawReader(const std::string &Name) : Name_(Name) {}

  static bool IsCpuHeader(std::string_view Line) {
    TextCursor C(Line);
    C.SkipSpace();
    if (!C.Take("CPU")) return false;
    if (C.SkipSpace()) {
      uint32_t N = 0;
      if (!Decimal(C, N)) return false;
    }
    if (!C.Take(":")) return false;
    C.SkipSpace();
    return C.AtEnd();
  }

  // A line that starts like a query line of this format.
  static bool LooksLikeQuery(std::string_view Line) {
    TextCursor C(Line);
    C.SkipSpace();
    if (!C.Take("0x")) return false;
    uint32_t Leaf = 0;
    if (!C.Hex32(Leaf, 1, 64)) return false;
    C.SkipSpace();
    return C.Take(":") || C.Take("0x");
  }

  bool Read(const std::vector<TextLine> &Lines, Entries &Out, std::string &Error) {
    RegisterFiler Filer(Name_, Out);
    bool InCpu = false;
    bool SeenQuery = false;
    for (const TextLine &L : Lines) {
      TextCursor Blank(L.Text);
      Blank.SkipSpace();
      if (Blank.AtEnd()) continue;
      if (IsCpuHeader(L.Text)) {
        // Only the first processor: the next header ends its section.
        if (InCpu || SeenQuery) break;
        InCpu = true;
        continue;
      }
      if (!LooksLikeQuery(L.Text)) {
        return Fail(L, "not a line of cpuid -r output: \"" + TextCursor(L.Text).Word() + "\"", Error);
      }
      SeenQuery = true;
      uint32_t Leaf = 0, SubLeaf = 0;
      bool HasSubLeaf = false;
      CpuidAnswer A;
      if (!ParseQuery(L, Leaf, SubLeaf, HasSubLeaf, A, Error)) return false;
      if (!HasSubLeaf) {
        uint32_t &Count = UntaggedCount_[Leaf];
        ++Count;
        if (Leaf == 0x04 || Leaf == 0x0B) {
          SubLeaf = Count - 1;
        } else if (Count > 1) {
          continue;
        }
      }
      if (!Filer.FileAll(L, Leaf, SubLeaf, A, Error)) return false;
    }
    return true;
  }

 private:
  static bool Decimal(TextCursor &C, uint32_t &Value) {
    std::string_view R = C.Rest();
    size_t N = 0;
    uint64_t V = 0;
    while (N < R.size() && R[N] >= '0' && R[N] <= '9' && N < 10) {
      V = V * 10 + unsigned(R[N] - '0');
      ++N;
    }
    if (N == 0 || V > 0xFFFFFFFFu) return false;
    C.Skip(N);
    Value = static_cast<uint32_t>(V);
    return true;
  }

  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  bool ParseQuery(const TextLine &L, uint32_t &Leaf, uint32_t &SubLeaf, bool &HasSubLeaf, CpuidAnswer &A,
                  std::string &Error) const {
    TextCursor C(L.Text);
    C.SkipSpace();
    C.Take("0x");
    const std::string LeafWord = C.Word(":");
    if (!C.Hex32(Leaf, 8, 8)) return Fail(L, "the leaf must be 0x and 8 hex digits: \"0x" + LeafWord + "\"", Error);
    if (C.SkipSpace() && C.Take("0x")) {
      const std::string SubWord = C.Word(":");
      if (!C.Hex32(SubLeaf, 2, 8)) {
        return Fail(L, "the sub-leaf must be 0x and 2 to 8 hex digits: \"0x" + SubWord + "\"", Error);
      }
      HasSubLeaf = true;
    }
    if (!C.Take(":")) return Fail(L, "expected ':' after the " + std::string(HasSubLeaf ? "sub-leaf" : "leaf"), Error);
    static constexpr const char *kNames[] = {"eax", "ebx", "ecx", "edx"};
    uint32_t *Targets[] = {&A.Eax, &A.Ebx, &A.Ecx, &A.Edx};
    for (int R = 0; R < 4; ++R) {
      const bool Spaced = C.SkipSpace();
      if (C.AtEnd()) return Fail(L, std::string(kNames[R]) + " is missing", Error);
      const std::string Word = C.Word();
      if (!Spaced || !C.Take(kNames[R]) || !C.Take("=")) {
        return Fail(L, "expected " + std::string(kNames[R]) + "=0x... , found \"" + Word + "\"", Error);
      }
      if (!C.Take("0x") || !C.Hex32(*Targets[R], 8, 8) || (!C.AtEnd() && !IsSpace(C.Peek()))) {
        return Fail(L, std::string(kNames[R]) + " must be 0x and 8 hex digits: \"" + Word + "\"", Error);
      }
    }
    C.SkipSpace();
    if (!C.AtEnd()) return Fail(L, "unexpected text after edx: \"" + C.Word() + "\"", Error);
    return true;
  }

  std::string Name_;
  std::map<uint32_t, uint32_t> UntaggedCount_;
};

// A serial console capture may still hold terminal control sequences
// (colour, cursor moves) around the text: ESC [ ... final byte, or ESC
// and one character.
std::string_view WithoutEscapes(std::string_view Line, std::string &Buffer) {
  if (Line.find('\x1b') == std::string_view::npos) return Line;
  Buffer.clear();
  for (size_t I = 0; I < Line.size(); ++I) {
    if (Line[I] != '\x1b') {
      Buffer += Line[I];
      continue;
    }
    if (I + 1 < Line.size() && Line[I + 1] == '[') {
      I += 2;
      while (I < Line.size() && !(Line[I] >= 0x40 && Line[I] <= 0x7E)) ++I;
    } else {
      ++I;
    }
  }
  return Buffer;
}

// ---------------------------------------------------------------- tarvik's own report
//
// CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001)
//   EAX:1C004122  EBX:01C0003F  ECX:0000003F  EDX:00000000
//
// Only the header and register lines are read; the field and text lines
// follow from them. A register line belongs to the header line right
// before it. Columns that a report does not fetch show 0 and are filed as
// 0: no report reads them. The one column that shows another query's
// register is leaf 7's EAX: every sub-leaf's line shows the highest
// sub-leaf, EAX of sub-leaf 0.
class TarvikReportReader {
 public:
  explicit TarvikReportReader(const std::string &Name) : Name_(Name) {}

  static bool IsBanner(std::string_view Line) { return Strip(Line).substr(0, 20) == "UEFI TARVIK Version "; }
  static bool LooksLikeHeader(std::string_view Line) {
    const std::string_view S = Strip(Line);
    return S.substr(0, 6) == "CPUID_" && S.find(" (Leaf") != std::string_view::npos;
  }
  static bool LooksLikeRegisterLine(std::string_view Line) { return Strip(Line).substr(0, 4) == "EAX:"; }

  bool Read(const std::vector<TextLine> &Lines, Entries &Out, std::string &Error) {
    RegisterFiler Filer(Name_, Out);
    bool SeenBanner = false;
    bool SeenHeader = false;
    bool SeenSignature = false;
    struct Pending {
      bool Open = false;
      uint32_t Leaf = 0;
      uint32_t SubLeaf = 0;
    } Header;
    for (const TextLine &Raw : Lines) {
      std::string Clean;
      const TextLine L{Raw.Number, WithoutEscapes(Raw.Text, Clean)};
      if (IsBanner(L.Text)) {
        // A second run of the program (a log of two boots) ends the first.
        if (SeenBanner || SeenHeader) break;
        SeenBanner = true;
        continue;
      }
      if (LooksLikeHeader(L.Text)) {
        uint32_t Leaf = 0, SubLeaf = 0;
        if (!ParseHeader(L, Leaf, SubLeaf, Error)) return false;
        if (Leaf == 0) {
          if (SeenSignature) break;
          SeenSignature = true;
        }
        SeenHeader = true;
        Header = {true, Leaf, SubLeaf};
        continue;
      }
      if (LooksLikeRegisterLine(L.Text)) {
        CpuidAnswer A;
        if (!ParseRegisterLine(L, A, Error)) return false;
        if (!Header.Open) return Fail(L, "a register line without a header line right before it", Error);
        Header.Open = false;
        if (Header.Leaf == 0x07) {
          if (!Filer.File(L, 0x07, 0, RegisterFiler::Eax, A.Eax, Error)) return false;
          if (!Filer.File(L, 0x07, Header.SubLeaf, RegisterFiler::Ebx, A.Ebx, Error)) return false;
          if (!Filer.File(L, 0x07, Header.SubLeaf, RegisterFiler::Ecx, A.Ecx, Error)) return false;
          if (!Filer.File(L, 0x07, Header.SubLeaf, RegisterFiler::Edx, A.Edx, Error)) return false;
        } else if (!Filer.FileAll(L, Header.Leaf, Header.SubLeaf, A, Error)) {
          return false;
        }
        continue;
      }
      // Field lines, the text lines of some leaves (signature, family,
      // descriptors, serial number, brand strings), a header without a
      // register line (leaf 3 on a processor without a serial number),
      // and whatever the firmware printed around the report.
      Header.Open = false;
    }
    if (!SeenSignature) {
      Error = Name_ + ": a tarvik report without the report of leaf 0 (" + FindLeafReport(0x00, 0)->Name + ")";
      return false;
    }
    return true;
  }

 private:
  // The line without surrounding white space (a capture may pad it).
  static std::string_view Strip(std::string_view Line) {
    size_t B = 0, E = Line.size();
    while (B < E && IsSpace(Line[B])) ++B;
    while (E > B && IsSpace(Line[E - 1])) --E;
    return Line.substr(B, E - B);
  }

  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  bool ParseHeader(const TextLine &L, uint32_t &Leaf, uint32_t &SubLeaf, std::string &Error) const {
    const std::string_view S = Strip(L.Text);
    const size_t Open = S.find(" (Leaf");
    const std::string_view Name = S.substr(0, Open);
    TextCursor C(S.substr(Open));
    bool SubLeafForm = false;
    if (!C.Take(" (Leaf ") || !C.Hex32(Leaf, 8, 8)) {
      return Fail(L, "malformed header line: the leaf must be 8 hex digits after \"(Leaf \"", Error);
    }
    if (C.Take(", Sub-Leaf ")) {
      if (!C.Hex32(SubLeaf, 8, 8)) return Fail(L, "malformed header line: the sub-leaf must be 8 hex digits", Error);
      SubLeafForm = true;
    }
    if (!C.Take(")") || !C.AtEnd()) return Fail(L, "malformed header line: expected ')' at its end", Error);
    for (size_t N = 0; N < Name.size(); ++N) {
      const char Ch = Name[N];
      if (!((Ch >= 'A' && Ch <= 'Z') || (Ch >= '0' && Ch <= '9') || Ch == '_')) {
        return Fail(L, "malformed header line: the leaf name may hold only A-Z, 0-9 and _", Error);
      }
    }
    if (const LeafReport *Row = FindLeafReportByName(Name.data(), Name.size())) {
      const bool RowSubLeafForm = Row->Form == HeaderForm::SubLeaf;
      if (Row->Leaf != Leaf) {
        return Fail(L, std::string(Row->Name) + " is leaf " + RegisterFiler::Hex8(Row->Leaf) + ", not " +
                           RegisterFiler::Hex8(Leaf),
                    Error);
      }
      if (RowSubLeafForm != SubLeafForm) {
        return Fail(L, std::string(Row->Name) + (RowSubLeafForm ? " needs a sub-leaf" : " has no sub-leaf"), Error);
      }
    }
    // A name this version does not know (a newer tarvik's leaf) is read by
    // the numbers it shows.
    if (!SubLeafForm) SubLeaf = 0;
    return true;
  }

  bool ParseRegisterLine(const TextLine &L, CpuidAnswer &A, std::string &Error) const {
    TextCursor C(Strip(L.Text));
    static constexpr const char *kLabels[] = {"EAX:", "EBX:", "ECX:", "EDX:"};
    uint32_t *Targets[] = {&A.Eax, &A.Ebx, &A.Ecx, &A.Edx};
    for (int R = 0; R < 4; ++R) {
      if (R > 0 && !C.SkipSpace()) {
        if (C.AtEnd()) return Fail(L, std::string("the register line ends before ") + kLabels[R], Error);
        return Fail(L, std::string("malformed register line: expected white space before ") + kLabels[R], Error);
      }
      if (C.AtEnd()) return Fail(L, std::string("the register line ends before ") + kLabels[R], Error);
      const std::string Word = C.Word();
      if (!C.Take(kLabels[R])) {
        return Fail(L, std::string("malformed register line: expected ") + kLabels[R] + ", found \"" + Word + "\"",
                    Error);
      }
      if (!C.Hex32(*Targets[R], 8, 8) || (!C.AtEnd() && !IsSpace(C.Peek()))) {
        return Fail(L, std::string(kLabels[R]).substr(0, 3) + " must be 8 hex digits: \"" + Word + "\"", Error);
      }
    }
    C.SkipSpace();
    if (!C.AtEnd()) return Fail(L, "unexpected text after EDX: \"" + C.Word() + "\"", Error);
    return true;
  }

  std::string Name_;
};

DumpFormat DetectFormat(const std::vector<TextLine> &Lines) {
  // tarvik's banner is in no other format, and firmware or shell lines
  // before it in a console capture may look like anything.
  for (const TextLine &L : Lines) {
    std::string Clean;
    if (TarvikReportReader::IsBanner(WithoutEscapes(L.Text, Clean))) return DumpFormat::TarvikReport;
  }
  // Otherwise the first line that belongs to one of the formats decides;
  // what comes before it (a tool's own header, a shell prompt) is not
  // looked at.
  for (const TextLine &L : Lines) {
    if (CollectionDumpReader::LooksLikeQuery(L.Text)) return DumpFormat::CollectionDump;
    if (CpuidRawReader::IsCpuHeader(L.Text) || CpuidRawReader::LooksLikeQuery(L.Text)) return DumpFormat::CpuidRaw;
    if (TarvikReportReader::LooksLikeHeader(L.Text) ||
        TarvikReportReader::LooksLikeRegisterLine(L.Text)) {
      return DumpFormat::TarvikReport;
    }
  }
  return DumpFormat::Unknown;
}

}  // namespace

bool ParseDump(const std::string &Raw, const std::string &Name, DumpCpu &Cpu, std::string &Error,
               DumpFormat *Format) {
  if (Raw.size() > kMaxDumpBytes) {
    Error = Name + ": the file is larger than " + std::to_string(kMaxDumpBytes / (1024 * 1024)) +
            " MiB; no CPUID dump is that large";
    return false;
  }
  std::string Text;
  if (!DecodeDumpText(Raw, Text, Error, Name)) return false;
  std::vector<TextLine> Lines;
  if (!SplitDumpLines(Text, Lines, Error, Name)) return false;

  Entries Found;
  const DumpFormat Kind = DetectFormat(Lines);
  switch (Kind) {
    case DumpFormat::CollectionDump:
      if (!CollectionDumpReader(Name).Read(Lines, Found, Error)) return false;
      break;
    case DumpFormat::CpuidRaw:
      if (!CpuidRawReader(Name).Read(Lines, Found, Error)) return false;
      break;
    case DumpFormat::TarvikReport:
      if (!TarvikReportReader(Name).Read(Lines, Found, Error)) return false;
      break;
    case DumpFormat::Unknown:
      Error = Name +
              ": not a CPUID dump in any known format (no \"CPUID 00000000: ...\" query line, no cpuid -r "
              "line, no tarvik report)";
      return false;
  }
  for (const auto &[Key, Answer] : Found) {
    Cpu.Set(Key.first, Key.second, Answer.Eax, Answer.Ebx, Answer.Ecx, Answer.Edx);
  }
  if (Format != nullptr) *Format = Kind;
  return true;
}

bool LoadDumpFile(const std::string &Path, DumpCpu &Cpu, std::string &Error, DumpFormat *Format) {
  const std::string Name = Path == "-" ? "<stdin>" : Path;
  std::string Text;
  if (!ReadWholeFile(Path, Text, Error, kMaxDumpBytes)) return false;
  return ParseDump(Text, Name, Cpu, Error, Format);
}
