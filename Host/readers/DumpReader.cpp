#include "DumpReader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "DumpText.h"
#include "FlatMap.h"
#include "LeafCatalogue.h"
#include "LogicalProcessors.h"
#include "MachineState.h"
#include "MachineStateText.h"
#include "ReportModel.h"

namespace {

using Entries = FlatMap<DumpCpu::Key, CpuidAnswer>;

// One logical processor's part of a file, as a reader finds it.
struct Section {
  Entries Found;
  // A tarvik report's machine state section, as MSRs that answer it again.
  bool HasMachine = false;
  FakeMsrs Machine;
  // A tarvik report's: only the registers its lines show are the
  // processor's; and the speculation section it saved, if any.
  bool FromReport = false;
  bool HasSpeculation = false;
  std::vector<std::string> Speculation;
  int SpeculationMsrRead = -1;
  std::string Label;  // the line that heads it, if any
  size_t Line = 0;    // where it starts: its header line, or its first query
  // From a report's Raw answers section: the processor as the firmware
  // listed it, and on the first processor the listing's note.
  bool Listed = false;
  DumpListing Listing;
};

// A reader stops when it has this many processors (the rest of the file is
// not looked at).
constexpr size_t kEveryProcessor = ~size_t(0);

// Where a reader hands each processor's section as soon as it is read, so
// that a file of a hundred thousand processors is never held as that many
// tables. Full: the reader has handed over Limit sections, or the taker
// asked it to stop.
class SectionList {
 public:
  SectionList(size_t Limit, const std::function<bool(Section &)> &Take) : Limit_(Limit), Take_(Take) {}

  size_t Limit() const { return Limit_; }
  size_t size() const { return Count_; }
  bool empty() const { return Count_ == 0; }
  bool Full() const { return Stopped_ || Count_ >= Limit_; }
  void push_back(Section &&S) {
    ++Count_;
    Stopped_ = Stopped_ || !Take_(S);
  }
  // Where a reader that stopped for a full list left the text: the line
  // that would have begun the next section. Null: it read to the end.
  const char *StoppedAt = nullptr;

 private:
  size_t Limit_;
  const std::function<bool(Section &)> &Take_;
  size_t Count_ = 0;
  bool Stopped_ = false;
};

bool StartsWith(std::string_view Text, std::string_view Prefix) { return Text.substr(0, Prefix.size()) == Prefix; }

bool IsDecimalDigit(char C) { return C >= '0' && C <= '9'; }

// A leaf walked sub-leaf by sub-leaf until the processor's end mark (the
// catalogue's rows with one): a dump lists its sub-leaves in that order.
bool IsWalkedInOrder(uint32_t Leaf) {
  // Asked of nearly every untagged line: the catalogue is searched once.
  static const std::vector<uint32_t> kWalked = [] {
    std::vector<uint32_t> Leaves;
    for (const LeafReport &Row : LeafCatalogueRows()) {
      const LeafReport *First = FindLeafReport(Row.Leaf, 0);
      if (First != nullptr && First->EndMark != nullptr) {
        Leaves.push_back(Row.Leaf);
      }
    }
    std::sort(Leaves.begin(), Leaves.end());
    return Leaves;
  }();
  return std::binary_search(kWalked.begin(), kWalked.end(), Leaf);
}

// A leaf whose sub-leaf 0 names the last sub-leaf in EAX, which every
// sub-leaf's register line of a report shows.
bool HasLimitInEax(uint32_t Leaf) {
  const LeafReport *Row = FindLeafReport(Leaf, 0);
  return Row != nullptr && Row->LimitInEax != 0;
}

// cpuid -r heads each processor with "CPU 0:" (or "CPU:" with one).
bool IsCpuidRawHeader(std::string_view Line) {
  TextCursor C(Strip(Line));
  if (!C.Take("CPU")) {
    return false;
  }
  if (C.SkipSpace()) {
    if (!IsDecimalDigit(C.Peek())) {
      return false;
    }
    while (IsDecimalDigit(C.Peek())) {
      C.Skip(1);
    }
  }
  return C.Take(":") && C.AtEnd();
}

// The lines that dump tools write at the head of each logical processor:
//   ------[ Logical CPU #0 ]------
//   ------[ CPUID Registers / Logical CPU #0 ]------
//   CPU#000 AffMask: 0x0000000000000001
//   CPUID Registers (CPU #1):
//   CPU 0:
bool IsProcessorHeader(std::string_view Line) {
  const std::string_view S = Strip(Line);
  if (IsCpuidRawHeader(S)) {
    return true;
  }
  if (StartsWith(S, "CPU#") && S.size() > 4 && IsDecimalDigit(S[4])) {
    return true;
  }
  if (StartsWith(S, "CPUID Registers (CPU #")) {
    return true;
  }
  return StartsWith(S, "-") && S.find("Logical CPU #") != std::string_view::npos;
}

// A reader's record of the section it is in; Close hands it over.
class SectionBuilder {
 public:
  SectionBuilder(const std::string &Name, SectionList &Out) : Name_(Name), Out_(Out) {}

  Section &Current() { return Current_; }
  bool HasQuery() const { return HasQuery_; }

  // A header line: the next processor's section starts here, unless the
  // one it heads so far holds no query (two header lines in a row, a
  // header with nothing under it at the end of a file).
  void Header(const TextLine &L) {
    Current_.Label = std::string(Strip(L.Text));
    Current_.Line = L.Number;
  }
  void Query(const TextLine &L, uint32_t Leaf) {
    if (!HasQuery_ && Current_.Line == 0) {
      Current_.Line = L.Number;
    }
    HasQuery_ = true;
    HasLeaf0_ = HasLeaf0_ || Leaf == 0;
  }
  // Ends the section. A processor must answer leaf 0: every report starts
  // from it, and a file without it would be a report of nothing.
  bool Close(std::string &Error, const char *Leaf0Line) {
    if (!HasQuery_) {
      Current_ = Section();
      return true;
    }
    if (!HasLeaf0_) {
      Error = Name_ + ":" + std::to_string(Current_.Line) + ": no " + Leaf0Line +
              " line for the processor listed from here: leaf 0's answer is missing";
      return false;
    }
    Out_.push_back(std::move(Current_));
    Current_ = Section();
    HasQuery_ = HasLeaf0_ = false;
    return true;
  }

 private:
  const std::string &Name_;
  SectionList &Out_;
  Section Current_;
  bool HasQuery_ = false;
  bool HasLeaf0_ = false;
};

// ---------------------------------------------------------------- the collection dump format
//
// CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00] [comment]
//
// Leaves walked to an end mark (4 and 0x0B) are walked by every dump tool in
// order and without gaps,
// so old tools that wrote no [SL nn] still say which sub-leaf a line is by
// its place among that leaf's untagged lines. Other leaves' untagged
// repeats are the non-zero sub-leaves of a walk whose numbers were dropped
// (leaf 0x0D in old tools): only the first is known to be sub-leaf 0.
class CollectionDumpReader {
 public:
  explicit CollectionDumpReader(const std::string &Name) : Name_(Name) {}

  // True when the line is a query line of this format, well formed or
  // not: "CPUID" (in any case) with nothing but white space or stray bytes
  // (a NUL, a control character) before it, and after it either white
  // space and a leaf, or a leaf right away or after any one character
  // (a NUL, an escape, a no-break space in place of the space). A line of
  // text that mentions a leaf ("Dump of CPUID 00000004 ...") or that
  // starts with a word ("CPUID Revision : 00000500h") is not one.
  static bool LooksLikeQuery(std::string_view Line) {
    const size_t At = FindQueryWord(Line);
    if (At == std::string_view::npos) {
      return false;
    }
    for (size_t I = 0; I < At; ++I) {
      const char Ch = Line[I];
      if ((Ch >= '0' && Ch <= '9') || ((Ch | 0x20) >= 'a' && (Ch | 0x20) <= 'z')) {
        return false;
      }
    }
    const std::string_view After = Line.substr(At + 5);
    TextCursor C(After);
    if (C.SkipSpace() && LeafWord(C.Rest()) != WordKind::Text) {
      return true;
    }
    return HexDigitsAt(After, 0) >= 8 || HexDigitsAt(After, CharacterLength(After)) >= 8;
  }

  // Reads the lines into one section per logical processor, until Out is
  // full. A processor's section starts at a header line (IsProcessorHeader)
  // or, where the file has none, at its own leaf 0 query: every tool
  // queries leaf 0 first. False on error.
  bool Read(std::string_view Text, SectionList &Out, std::string &Error) {
    SectionBuilder Sections(Name_, Out);
    FlatMap<uint32_t, uint32_t> UntaggedCount;
    bool SeenLeaf0 = false;
    auto Close = [&]() {
      UntaggedCount.clear();
      SeenLeaf0 = false;
      return Sections.Close(Error, "\"CPUID 00000000: ...\"");
    };
    LineCursor Lines(Text, kMaxDumpLineLength);
    TextLine L;
    while (Lines.Next(L)) {
      Query Q;
      if (!ParseUsualQuery(L.Text, Q)) {
        if (IsProcessorHeader(L.Text)) {
          if (Sections.HasQuery()) {
            if (!Close()) {
              return false;
            }
            if (Out.Full()) {
              Out.StoppedAt = L.Text.data();
              return true;
            }
          }
          Sections.Header(L);
          continue;
        }
        if (!LooksLikeQuery(L.Text)) {
          continue;
        }
        if (!ParseQuery(L, Q, Error)) {
          return false;
        }
      }
      if (Q.Leaf == 0) {
        if (SeenLeaf0) {
          if (!Close()) {
            return false;
          }
          if (Out.Full()) {
            Out.StoppedAt = L.Text.data();
            return true;
          }
        }
        SeenLeaf0 = true;
      }
      Sections.Query(L, Q.Leaf);
      uint32_t SubLeaf = Q.SubLeaf;
      if (!Q.Tagged && IsWalkedInOrder(Q.Leaf)) {
        SubLeaf = UntaggedCount[Q.Leaf]++;
      }
      // A (leaf, sub-leaf) listed twice keeps its first answer, and so
      // does an untagged leaf of the others listed again (their sub-leaf
      // 0 is the first).
      Sections.Current().Found.emplace(DumpCpu::Key{Q.Leaf, SubLeaf}, Q.Answer);
    }
    if (Lines.TooLongLine() != 0) {
      Error = Lines.TooLongError(Name_);
      return false;
    }
    return Close();
  }

 private:
  enum class WordKind { Leaf, BadLeaf, Text };

  // Where "CPUID" stands in the line, written in any case.
  static size_t FindQueryWord(std::string_view Line) {
    for (size_t I = 0; I + 5 <= Line.size(); ++I) {
      size_t N = 0;
      while (N < 5 && (Line[I + N] & ~0x20) == "CPUID"[N]) {
        ++N;
      }
      if (N == 5) {
        return I;
      }
    }
    return std::string_view::npos;
  }

  static size_t HexDigitsAt(std::string_view Text, size_t At) {
    size_t N = 0;
    while (At + N < Text.size() && IsHexDigit(Text[At + N])) {
      ++N;
    }
    return N;
  }

  // The bytes of the UTF-8 character that Text starts with (one for a
  // byte that starts none).
  static size_t CharacterLength(std::string_view Text) {
    if (Text.empty()) {
      return 0;
    }
    const unsigned char Lead = static_cast<unsigned char>(Text[0]);
    const size_t Length = Lead >= 0xF0 ? 4 : Lead >= 0xE0 ? 3 : Lead >= 0xC0 ? 2 : 1;
    for (size_t I = 1; I < Length; ++I) {
      if (I >= Text.size() || (static_cast<unsigned char>(Text[I]) & 0xC0) != 0x80) {
        return 1;
      }
    }
    return Length;
  }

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
    if (N == 8 && AtEnd) {
      return WordKind::Leaf;
    }
    // Words made of the letters A-F alone ("CPUID Face") are text; any
    // other hex word, or a leaf with trailing junk, is a broken query.
    if (N > 0 && HasDecimal) {
      return WordKind::BadLeaf;
    }
    if (N == 8) {
      return WordKind::BadLeaf;
    }
    return WordKind::Text;
  }

  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  // The line as the dump tools write nearly all of them, "CPUID LLLLLLLL:
  // AAAAAAAA-BBBBBBBB-CCCCCCCC-DDDDDDDD" with nothing after it or " [SL
  // nn]", read without the general parse. False for any other line, which
  // the general parse then reads as it would have.
  static bool ParseUsualQuery(std::string_view Line, Query &Q) {
    constexpr size_t kLength = 51;
    constexpr std::string_view kTag = " [SL ";
    const bool Tagged = Line.size() == kLength + kTag.size() + 3;
    if ((Line.size() != kLength && !Tagged) || Line.substr(0, 6) != "CPUID " || Line.substr(14, 2) != ": " ||
        Line[24] != '-' || Line[33] != '-' || Line[42] != '-') {
      return false;
    }
    uint32_t *Targets[] = {&Q.Leaf, &Q.Answer.Eax, &Q.Answer.Ebx, &Q.Answer.Ecx, &Q.Answer.Edx};
    constexpr size_t kAt[] = {6, 16, 25, 34, 43};
    for (size_t I = 0; I < 5; ++I) {
      // Each word ends at a byte checked above, which is no hex digit.
      if (!Hex8At(Line.data() + kAt[I], *Targets[I])) {
        Q = Query();
        return false;
      }
    }
    if (Tagged) {
      TextCursor C(Line.substr(kLength + kTag.size()));
      if (Line.substr(kLength, kTag.size()) != kTag || Line.back() != ']' || !C.Hex32(Q.SubLeaf, 2, 2)) {
        Q = Query();
        return false;
      }
    }
    Q.Tagged = Tagged;
    return true;
  }

  bool ParseQuery(const TextLine &L, Query &Q, std::string &Error) const {
    const size_t At = FindQueryWord(L.Text);
    TextCursor Before(L.Text.substr(0, At));
    Before.SkipSpace();
    if (!Before.AtEnd()) {
      return Fail(L, "stray \"" + QuoteForMessage(Strip(Before.Rest())) + "\" before CPUID", Error);
    }
    if (L.Text.substr(At, 5) != "CPUID") {
      return Fail(L, "\"" + QuoteForMessage(L.Text.substr(At, 5)) + "\" where a query line has \"CPUID\"", Error);
    }
    const std::string_view After = L.Text.substr(At + 5);
    TextCursor C(After);
    if (!C.SkipSpace()) {
      return Fail(L,
                  "expected white space between CPUID and the leaf, found \"" +
                      QuoteForMessage(After.substr(0, CharacterLength(After))) + "\"",
                  Error);
    }
    if (LeafWord(C.Rest()) != WordKind::Leaf) {
      return Fail(L, "the leaf after CPUID must be 8 hex digits: \"" + C.Word() + "\"", Error);
    }
    C.Hex32(Q.Leaf, 8, 8);
    const bool Space1 = C.SkipSpace();
    const bool Colon = C.Take(":");
    const bool Space2 = C.SkipSpace();
    if (!Space1 && !Colon) {
      return Fail(L, "expected ':' or white space after the leaf", Error);
    }
    if (Colon && !Space2 && C.AtEnd()) {
      return Fail(L, "the registers are missing", Error);
    }
    static constexpr const char *kNames[] = {"EAX", "EBX", "ECX", "EDX"};
    uint32_t *Targets[] = {&Q.Answer.Eax, &Q.Answer.Ebx, &Q.Answer.Ecx, &Q.Answer.Edx};
    for (int R = 0; R < 4; ++R) {
      if (R > 0) {
        const bool Spaced = C.SkipSpace();
        const bool Dash = C.Take("-");
        C.SkipSpace();
        if (!Spaced && !Dash) {
          if (C.AtEnd()) {
            return Fail(L, std::string(kNames[R]) + " is missing", Error);
          }
          return Fail(L,
                      std::string("expected '-' or white space before ") + kNames[R] + ", found \"" + C.Word() + "\"",
                      Error);
        }
      }
      if (C.AtEnd()) {
        return Fail(L, std::string(kNames[R]) + " is missing", Error);
      }
      const TextCursor Word = C;  // the word, for a message: quoted only on failure
      if (!C.Hex32(Targets[R][0], 8, 8)) {
        return Fail(L, std::string(kNames[R]) + " must be 8 hex digits: \"" + Word.Word("-") + "\"", Error);
      }
      if (!C.AtEnd() && !IsSpace(C.Peek()) && C.Peek() != '-' && R < 3) {
        return Fail(L, std::string(kNames[R]) + " must be 8 hex digits: \"" + Word.Word("-") + "\"", Error);
      }
      if (R == 3 && !C.AtEnd() && !IsSpace(C.Peek()) && C.Peek() != '[') {
        return Fail(L, "EDX must be 8 hex digits: \"" + Word.Word("-") + "\"", Error);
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
          const std::string_view Tag = C.Rest().substr(0, C.Rest().find(']'));
          return Fail(L, "malformed sub-leaf tag \"[" + QuoteForMessage(Tag) + "]\"", Error);
        }
        if (Q.Tagged && SubLeaf != Q.SubLeaf) {
          return Fail(L, "two different sub-leaf tags", Error);
        }
        Q.SubLeaf = SubLeaf;
        Q.Tagged = true;
      }
      const size_t Close = C.Rest().find(']');
      if (Close == std::string_view::npos) {
        break;
      }
      C.Skip(Close + 1);
    }
    return true;
  }

  std::string Name_;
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
      if (*Slots[R] == Value) {
        return true;
      }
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

  // Forgets what was filed, for the next processor.
  void Clear() { Seen_.clear(); }

 private:
  struct Source {
    size_t Line[4] = {0, 0, 0, 0};
  };
  std::string Name_;
  Entries &Out_;
  FlatMap<DumpCpu::Key, Source> Seen_;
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

  // A line that starts like a query line of this format.
  static bool LooksLikeQuery(std::string_view Line) {
    TextCursor C(Line);
    C.SkipSpace();
    if (!C.Take("0x")) {
      return false;
    }
    uint32_t Leaf = 0;
    if (!C.Hex32(Leaf, 1, 64)) {
      return false;
    }
    C.SkipSpace();
    return C.Take(":") || C.Take("0x");
  }

  // Reads the lines into one section per "CPU n:" header, until Out is
  // full. False on error.
  bool Read(std::string_view Text, SectionList &Out, std::string &Error) {
    SectionBuilder Sections(Name_, Out);
    FlatMap<uint32_t, uint32_t> UntaggedCount;
    RegisterFiler Filer(Name_, Sections.Current().Found);
    LineCursor Lines(Text, kMaxDumpLineLength);
    TextLine L;
    while (Lines.Next(L)) {
      TextCursor Blank(L.Text);
      Blank.SkipSpace();
      if (Blank.AtEnd()) {
        continue;
      }
      if (IsCpuidRawHeader(L.Text)) {
        if (Sections.HasQuery()) {
          if (!Sections.Close(Error, kLeaf0Line)) {
            return false;
          }
          if (Out.Full()) {
            Out.StoppedAt = L.Text.data();
            return true;
          }
          UntaggedCount.clear();
          Filer.Clear();
        }
        Sections.Header(L);
        continue;
      }
      if (!LooksLikeQuery(L.Text)) {
        return Fail(L, "not a line of cpuid -r output: \"" + TextCursor(L.Text).Word() + "\"", Error);
      }
      uint32_t Leaf = 0, SubLeaf = 0;
      bool HasSubLeaf = false;
      CpuidAnswer A;
      if (!ParseQuery(L, Leaf, SubLeaf, HasSubLeaf, A, Error)) {
        return false;
      }
      Sections.Query(L, Leaf);
      if (!HasSubLeaf) {
        uint32_t &Count = UntaggedCount[Leaf];
        ++Count;
        if (IsWalkedInOrder(Leaf)) {
          SubLeaf = Count - 1;
        } else if (Count > 1) {
          continue;
        }
      }
      if (!Filer.FileAll(L, Leaf, SubLeaf, A, Error)) {
        return false;
      }
    }
    if (Lines.TooLongLine() != 0) {
      Error = Lines.TooLongError(Name_);
      return false;
    }
    return Sections.Close(Error, kLeaf0Line);
  }

 private:
  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  bool ParseQuery(const TextLine &L, uint32_t &Leaf, uint32_t &SubLeaf, bool &HasSubLeaf, CpuidAnswer &A,
                  std::string &Error) const {
    TextCursor C(L.Text);
    C.SkipSpace();
    C.Take("0x");
    const TextCursor LeafWord = C;
    if (!C.Hex32(Leaf, 8, 8)) {
      return Fail(L, "the leaf must be 0x and 8 hex digits: \"0x" + LeafWord.Word(":") + "\"", Error);
    }
    if (C.SkipSpace() && C.Take("0x")) {
      const TextCursor SubWord = C;
      if (!C.Hex32(SubLeaf, 2, 8)) {
        return Fail(L, "the sub-leaf must be 0x and 2 to 8 hex digits: \"0x" + SubWord.Word(":") + "\"", Error);
      }
      HasSubLeaf = true;
    }
    if (!C.Take(":")) {
      return Fail(L, "expected ':' after the " + std::string(HasSubLeaf ? "sub-leaf" : "leaf"), Error);
    }
    static constexpr const char *kNames[] = {"eax", "ebx", "ecx", "edx"};
    uint32_t *Targets[] = {&A.Eax, &A.Ebx, &A.Ecx, &A.Edx};
    for (int R = 0; R < 4; ++R) {
      const bool Spaced = C.SkipSpace();
      if (C.AtEnd()) {
        return Fail(L, std::string(kNames[R]) + " is missing", Error);
      }
      const TextCursor Word = C;
      if (!Spaced || !C.Take(kNames[R]) || !C.Take("=")) {
        return Fail(L, "expected " + std::string(kNames[R]) + "=0x... , found \"" + Word.Word() + "\"", Error);
      }
      if (!C.Take("0x") || !C.Hex32(*Targets[R], 8, 8) || (!C.AtEnd() && !IsSpace(C.Peek()))) {
        return Fail(L, std::string(kNames[R]) + " must be 0x and 8 hex digits: \"" + Word.Word() + "\"", Error);
      }
    }
    C.SkipSpace();
    if (!C.AtEnd()) {
      return Fail(L, "unexpected text after edx: \"" + C.Word() + "\"", Error);
    }
    return true;
  }

  static constexpr const char *kLeaf0Line = "\"0x00000000 0x00: eax=...\"";

  std::string Name_;
};

// A serial console capture may still hold terminal control sequences
// (colour, cursor moves) around the text: ESC [ ... final byte, or ESC
// and one character.
std::string_view WithoutEscapes(std::string_view Line, std::string &Buffer) {
  if (Line.find('\x1b') == std::string_view::npos) {
    return Line;
  }
  Buffer.clear();
  for (size_t I = 0; I < Line.size(); ++I) {
    if (Line[I] != '\x1b') {
      Buffer += Line[I];
      continue;
    }
    if (I + 1 < Line.size() && Line[I + 1] == '[') {
      I += 2;
      while (I < Line.size() && !(Line[I] >= 0x40 && Line[I] <= 0x7E)) {
        ++I;
      }
    } else {
      ++I;
    }
  }
  return Buffer;
}

// The registers of one tarvik report, from its header and register lines
// however they were read (the text of a report, its JSON view). A register
// line belongs to the header right before it. Columns that a report does
// not fetch show 0 and are filed as 0: no report reads them. The one
// column that shows another query's register is leaf 7's EAX: every
// sub-leaf's line shows the highest sub-leaf, EAX of sub-leaf 0.
class ReportFiler {
 public:
  explicit ReportFiler(const std::string &Name) : Name_(Name), Filer_(Name, Report_.Found) {}

  bool SeenHeader() const { return Report_.Line != 0; }

  // A header. Ends is set, and nothing filed, when it starts another
  // report: a second report of leaf 0.
  bool Header(const TextLine &L, std::string_view Name, uint32_t Leaf, bool SubLeafForm, uint32_t SubLeaf, bool &Ends,
              std::string &Error) {
    Ends = false;
    if (const LeafReport *Row = FindLeafReportByName(Name.data(), Name.size())) {
      const bool RowSubLeafForm = Row->Form == HeaderForm::SubLeaf;
      if (Row->Leaf != Leaf) {
        return Fail(L, std::string(Row->Name) + " is leaf " + Hex8(Row->Leaf) + ", not " + Hex8(Leaf), Error);
      }
      if (RowSubLeafForm != SubLeafForm) {
        return Fail(L, std::string(Row->Name) + (RowSubLeafForm ? " needs a sub-leaf" : " has no sub-leaf"), Error);
      }
    }
    if (Leaf == 0) {
      if (SignatureLine_ != 0) {
        Ends = true;
        return true;
      }
      SignatureLine_ = L.Number;
    }
    if (Report_.Line == 0) {
      Report_.Line = L.Number;
    }
    // A name this version does not know (a newer tarvik's leaf) is read by
    // the numbers it shows.
    Open_ = {true, Leaf, SubLeafForm ? SubLeaf : 0};
    return true;
  }

  bool Registers(const TextLine &L, const CpuidAnswer &A, std::string &Error) {
    if (!Open_.Open) {
      return Fail(L, "a register line without a header line right before it", Error);
    }
    Open_.Open = false;
    SeenLeaf0Registers_ = SeenLeaf0Registers_ || Open_.Leaf == 0;
    if (HasLimitInEax(Open_.Leaf)) {
      return Filer_.File(L, Open_.Leaf, 0, RegisterFiler::Eax, A.Eax, Error) &&
             Filer_.File(L, Open_.Leaf, Open_.SubLeaf, RegisterFiler::Ebx, A.Ebx, Error) &&
             Filer_.File(L, Open_.Leaf, Open_.SubLeaf, RegisterFiler::Ecx, A.Ecx, Error) &&
             Filer_.File(L, Open_.Leaf, Open_.SubLeaf, RegisterFiler::Edx, A.Edx, Error);
    }
    return Filer_.FileAll(L, Open_.Leaf, Open_.SubLeaf, A, Error);
  }

  void OtherLine() { Open_.Open = false; }

  FakeMsrs &Machine() {
    Report_.HasMachine = true;
    return Report_.Machine;
  }
  std::vector<std::string> &Speculation() {
    Report_.HasSpeculation = true;
    return Report_.Speculation;
  }
  void SetSpeculationMsrRead(bool Read) { Report_.SpeculationMsrRead = Read ? 1 : 0; }

  // The section shown must be what the reads print on the processor of
  // the report's own CPUID answers, or read back it would print otherwise.
  bool MachineFits(const MachineStateShown &Shown, std::string &Error) const {
    const auto Answer = [this](uint32_t Leaf) {
      const auto It = Report_.Found.find({Leaf, 0});
      const CpuidAnswer A = It == Report_.Found.end() ? CpuidAnswer{} : It->second;
      return CpuidRegisters{A.Eax, A.Ebx, A.Ecx, A.Edx};
    };
    const CpuidRegisters Leaf0 = Answer(0x00);
    ProcessorFacts Facts = FactsOf(Leaf0, Answer(0x01), Answer(0x07).Edx);
    // Leaf 0x07's report shows no EDX: the section's own line says that the
    // gate of IA32_ARCH_CAPABILITIES held (as Fill takes it).
    const MsrReport *Arch = MachineStateMsrOf(MSR_IA32_ARCH_CAPABILITIES);
    Facts.ArchCapabilities = Facts.ArchCapabilities ||
                             (Leaf0.Eax >= 0x07 && Arch != nullptr && Shown.MsrLines[Arch - kMachineStateMsrs] != 0);
    size_t Line = 0;
    std::string What;
    if (!MachineStateFitsFacts(Shown, Facts, Line, What)) {
      Error = Name_ + ":" + std::to_string(Line) + ": " + What;
      return false;
    }
    return true;
  }

  // Hands the report over as a section, headed by Label; it must hold
  // leaf 0's answer.
  bool Finish(SectionList &Out, std::string &Error, std::string Label = "") {
    if (SignatureLine_ == 0) {
      Error = Name_ + ": a tarvik report without the report of leaf 0 (" + FindLeafReport(0x00, 0)->Name + ")";
      return false;
    }
    if (!SeenLeaf0Registers_) {
      Error = Name_ + ":" + std::to_string(SignatureLine_) + ": " + FindLeafReport(0x00, 0)->Name +
              " without its register line: leaf 0's answer is missing";
      return false;
    }
    Report_.Label = std::move(Label);
    Report_.FromReport = true;
    Out.push_back(std::move(Report_));
    Report_ = Section();
    Filer_.Clear();
    SignatureLine_ = 0;
    SeenLeaf0Registers_ = false;
    Open_ = {};
    return true;
  }

 private:
  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  struct Pending {
    bool Open = false;
    uint32_t Leaf = 0;
    uint32_t SubLeaf = 0;
  };
  const std::string &Name_;
  Section Report_;
  RegisterFiler Filer_;
  size_t SignatureLine_ = 0;
  bool SeenLeaf0Registers_ = false;
  Pending Open_;
};

// A line of the machine state section, as the MSR reads that print it:
// the revision's, each MSR's value or refusal, MSRs that cannot be
// reached. Field lines follow from the values; a line of another form (a
// newer tarvik's) is passed over.
void MachineLineInto(const MachineStateLine &L, FakeMsrs &Msrs) {
  switch (L.Type) {
    case MachineStateLine::Kind::Revision:
      if (L.Refused) {
        Msrs.Refuse(MSR_IA32_BIOS_SIGN_ID);
      } else if (L.HasValue) {
        Msrs.Set(MSR_IA32_BIOS_SIGN_ID, RevisionMsrValue(static_cast<uint32_t>(L.Value)));
      }
      break;
    case MachineStateLine::Kind::Msr:
      if (L.Refused) {
        Msrs.Refuse(L.Index);
      } else {
        Msrs.Set(L.Index, L.Value);
      }
      break;
    case MachineStateLine::Kind::Unreachable:
      Msrs.SetUnreachable(L.Name);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- tarvik's own report
//
// CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001)
//   EAX:1C004122  EBX:01C0003F  ECX:0000003F  EDX:00000000
//
// Only the header and register lines are read (by a ReportFiler); the
// field and text lines follow from them.
class TarvikReportReader {
 public:
  explicit TarvikReportReader(const std::string &Name) : Name_(Name) {}

  static bool IsBanner(std::string_view Line) { return IsBannerLine(AsLineText(Strip(Line))); }
  static bool LooksLikeHeader(std::string_view Line) {
    const std::string_view S = Strip(Line);
    return StartsWith(S, kHeaderNamePrefix) && S.find(" (Leaf") != std::string_view::npos;
  }
  static bool LooksLikeRegisterLine(std::string_view Line) {
    return StartsWith(Strip(Line), std::string(kRegisterLineLabels[0]) + ":");
  }

  // A header or register line but for the bytes before it that no line of
  // a report starts with: a NUL or another control byte, a byte of a
  // character past ASCII such as a no-break space (white space may stand
  // among them). Stray gets those bytes, Header whether a header follows.
  static bool StrayBytesBefore(std::string_view Line, std::string_view &Stray, bool &Header) {
    const std::string_view S = Strip(Line);
    size_t At = 0;
    bool Found = false;
    while (At < S.size()) {
      const unsigned char C = static_cast<unsigned char>(S[At]);
      if (C >= 0x20 && C < 0x7F && !IsSpace(S[At])) {
        break;
      }
      Found = Found || !IsSpace(S[At]);
      ++At;
    }
    const std::string_view Rest = S.substr(At);
    Stray = Strip(S.substr(0, At));
    Header = LooksLikeHeader(Rest);
    return Found && (Header || LooksLikeRegisterLine(Rest));
  }

  // A report is of one processor; it goes to Out as one section.
  bool Read(std::string_view Text, SectionList &Out, std::string &Error) {
    ReportFiler Report(Name_);
    bool SeenBanner = false;
    // The header whose register line comes next, and the machine state
    // section being read.
    PendingHeader Header;
    std::unique_ptr<MachineStateSection> Machine;
    size_t MachineTitle = 0;
    MachineStateShown Shown;  // of the section read
    bool InSpeculation = false;
    LineCursor Lines(Text, kMaxDumpLineLength);
    TextLine Raw;
    while (Lines.Next(Raw)) {
      std::string Clean;
      const TextLine L{Raw.Number, WithoutEscapes(Raw.Text, Clean)};
      if (Header.Line != 0) {
        const PendingHeader Before = Header;
        Header = {};
        if (LooksLikeRegisterLine(L.Text)) {
          CpuidAnswer A;
          if (!ParseRegisterLine(L, A, Error) || !Report.Registers(L, A, Error)) {
            return false;
          }
          continue;
        }
        if (!Before.Alone || !(IsNotSupportedLine(L.Text) || LooksLikeHeader(L.Text))) {
          return NoRegisterLine(L, Before, Error);
        }
      }
      if (Machine != nullptr) {
        if (StartsWith(L.Text, kMachineLineIndent)) {
          std::string What;
          if (!Machine->Line(L.Text, L.Number, What)) {
            return Fail(L, What, Error);
          }
          continue;
        }
        if (HoldsMachineLineAfterStrayBytes(L.Text)) {
          return Fail(
              L, "stray bytes before a line of the machine state section: \"" + QuoteForMessage(L.Text) + "\"", Error);
        }
        std::string What;
        if (!Machine->End(What)) {
          return Fail(L, What, Error);
        }
        Shown = Machine->Shown();
        Machine.reset();
      }
      // The speculation section is kept as it stands: its lines say what
      // the bits gave when it was printed, which the report's own lines
      // (without leaf 7's EDX, say) could not give again.
      if (InSpeculation && StartsWith(L.Text, kSpeculationLineIndent)) {
        std::string_view Line = L.Text;
        while (!Line.empty() && (Line.back() == ' ' || Line.back() == '\r')) {
          Line.remove_suffix(1);
        }
        Report.Speculation().emplace_back(Line);
        continue;
      }
      InSpeculation = false;
      if (L.Text == kSpeculationTitle) {
        InSpeculation = true;
        Report.Speculation().assign(1, std::string(L.Text));
        Report.OtherLine();
        continue;
      }
      if (IsBanner(L.Text)) {
        // A second run of the program (a log of two boots) ends the first.
        if (SeenBanner || Report.SeenHeader()) {
          break;
        }
        SeenBanner = true;
        continue;
      }
      if (Strip(L.Text) == kMachineStateTitle) {
        if (L.Text != kMachineStateTitle) {
          return Fail(L, std::string("white space around the title \"") + kMachineStateTitle + "\"", Error);
        }
        if (MachineTitle != 0) {
          return Fail(
              L, "a second machine state section (the first is on line " + std::to_string(MachineTitle) + ")", Error);
        }
        MachineTitle = L.Number;
        Machine = std::make_unique<MachineStateSection>(Report.Machine(), L.Number);
        Report.OtherLine();
        continue;
      }
      std::string_view Stray;
      bool StrayHeader = false;
      if (StrayBytesBefore(L.Text, Stray, StrayHeader)) {
        return Fail(
            L,
            "stray \"" + QuoteForMessage(Stray) + "\" before a " + (StrayHeader ? "header" : "register") + " line",
            Error);
      }
      if (LooksLikeHeader(L.Text)) {
        uint32_t Leaf = 0, SubLeaf = 0;
        bool SubLeafForm = false;
        std::string_view Name;
        if (!ParseHeader(L, Name, Leaf, SubLeafForm, SubLeaf, Error)) {
          return false;
        }
        bool Ends = false;
        if (!Report.Header(L, Name, Leaf, SubLeafForm, SubLeaf, Ends, Error)) {
          return false;
        }
        if (Ends) {
          break;
        }
        const LeafReport *Row = FindLeafReport(Leaf, SubLeafForm ? SubLeaf : 0);
        Header = {L.Number, std::string(Name), Row != nullptr && Row->HeaderAlone != 0};
        continue;
      }
      if (LooksLikeRegisterLine(L.Text)) {
        CpuidAnswer A;
        if (!ParseRegisterLine(L, A, Error)) {
          return false;
        }
        if (!Report.Registers(L, A, Error)) {
          return false;
        }
        continue;
      }
      // Field lines, the text lines of some leaves (signature, family,
      // descriptors, serial number, brand strings), the not-supported
      // line, and whatever the firmware printed around the report.
      Report.OtherLine();
    }
    if (Lines.TooLongLine() != 0) {
      Error = Lines.TooLongError(Name_);
      return false;
    }
    if (Header.Line != 0 && !Header.Alone) {
      Error = Name_ + ":" + std::to_string(Header.Line) + ": " + Header.Name +
              " without its register line: the report ends after its header";
      return false;
    }
    if (Machine != nullptr) {
      std::string What;
      if (!Machine->End(What)) {
        Error = Name_ + ":" + std::to_string(MachineTitle) + ": " + What;
        return false;
      }
      Shown = Machine->Shown();
    }
    if (MachineTitle != 0 && !Report.MachineFits(Shown, Error)) {
      return false;
    }
    return Report.Finish(Out, Error);
  }

 private:
  // A header read, until the line after it.
  struct PendingHeader {
    size_t Line = 0;
    std::string Name;
    // Its row may stand without its register line (the serial number's on
    // a processor without one: the not-supported line, or the next header
    // where the leaf is past the basic leaves).
    bool Alone = false;
  };

  static bool IsNotSupportedLine(std::string_view Line) { return Strip(Line) == Strip(kNotSupportedLine); }

  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  // The line after a header is not its register line: a register line
  // with stray bytes before it (a NUL, a no-break space), or another line.
  bool NoRegisterLine(const TextLine &L, const PendingHeader &Header, std::string &Error) const {
    const std::string Of = " of " + Header.Name + " (line " + std::to_string(Header.Line) + ")";
    const std::string Label = std::string(kRegisterLineLabels[0]) + ":";
    const size_t At = L.Text.find(Label);
    if (At != std::string_view::npos) {
      const std::string_view Before = Strip(L.Text.substr(0, At));
      return Fail(L, "stray \"" + QuoteForMessage(Before) + "\" before " + Label + " of the register line" + Of, Error);
    }
    return Fail(L, "\"" + QuoteForMessage(Strip(L.Text)) + "\" where the register line" + Of + " belongs", Error);
  }

  bool ParseHeader(const TextLine &L, std::string_view &Name, uint32_t &Leaf, bool &SubLeafForm, uint32_t &SubLeaf,
                   std::string &Error) const {
    HeaderLine H{};
    switch (ParseHeaderLine(AsLineText(Strip(L.Text)), H)) {
      case HeaderFault::None:
        break;
      case HeaderFault::NotAHeader:
      case HeaderFault::Leaf:
        return Fail(L, "malformed header line: the leaf must be 8 hex digits after \"(Leaf \"", Error);
      case HeaderFault::SubLeaf:
        return Fail(L, "malformed header line: the sub-leaf must be 8 hex digits", Error);
      case HeaderFault::End:
        return Fail(L, "malformed header line: expected ')' at its end", Error);
      case HeaderFault::Name:
        return Fail(L, "malformed header line: the leaf name may hold only A-Z, 0-9 and _", Error);
    }
    Name = AsView(H.Name);
    Leaf = H.Leaf;
    SubLeafForm = H.Form == HeaderForm::SubLeaf;
    SubLeaf = H.SubLeaf;
    return true;
  }

  bool ParseRegisterLine(const TextLine &L, CpuidAnswer &A, std::string &Error) const {
    const std::string_view S = Strip(L.Text);
    const RegisterLine R = ::ParseRegisterLine(AsLineText(S));
    const std::string Label = std::string(kRegisterLineLabels[R.Register]) + ":";
    TextCursor At(S);
    At.Skip(R.FaultAt);
    switch (R.Fault) {
      case RegisterLineFault::None:
        break;
      case RegisterLineFault::EndsBefore:
        return Fail(L, "the register line ends before " + Label, Error);
      case RegisterLineFault::NoSpaceBefore:
        return Fail(L, "malformed register line: expected white space before " + Label, Error);
      case RegisterLineFault::Label:
        return Fail(L, "malformed register line: expected " + Label + ", found \"" + At.Word() + "\"", Error);
      case RegisterLineFault::Digits:
        return Fail(
            L, std::string(kRegisterLineLabels[R.Register]) + " must be 8 hex digits: \"" + At.Word() + "\"", Error);
      case RegisterLineFault::TextAfter:
        return Fail(L, "unexpected text after " + Label + " \"" + At.Word() + "\"", Error);
    }
    A.Eax = R.Registers.Eax;
    A.Ebx = R.Registers.Ebx;
    A.Ecx = R.Registers.Ecx;
    A.Edx = R.Registers.Edx;
    return true;
  }

  std::string Name_;
};

// ---------------------------------------------------------------- tarvik --json
//
// {"banner":"UEFI TARVIK Version 0.5","blocks":[{"header":"CPUID_SIGNATURE","leaf":0,"registers":{...}}]}
//
// The report's JSON view; its blocks' headers and registers are read as a
// report's header and register lines are. JSON Lines (one document a line,
// as tarvik writes for several files) hold one processor per document.
class JsonReportReader {
 public:
  explicit JsonReportReader(const std::string &Name) : Name_(Name) {}

  static bool LooksLikeJson(std::string_view Text) {
    const size_t First = Text.find_first_not_of(" \t\r\n");
    return First != std::string_view::npos && Text[First] == '{';
  }

  // Every document is read, also those after the processors Out takes:
  // after a document only white space may follow on its line, then
  // further documents or the end, so that a file is one thing however
  // much of it is used.
  bool Read(std::string_view Text, SectionList &Out, std::string &Error) {
    const std::function<bool(Section &)> Discard = [](Section &) { return true; };
    SectionList Checked(kEveryProcessor, Discard);
    size_t Pos = 0, Line = 1;
    for (;;) {
      const size_t Next = Text.find_first_not_of(" \t\r\n", Pos);
      if (Next == std::string_view::npos) {
        break;
      }
      for (size_t I = Pos; I < Next; ++I) {
        Line += Text[I] == '\n';
      }
      Pos = Next;
      const size_t DocumentLine = Line;
      std::vector<JsonBlock> Blocks;
      std::string Label;
      JsonMachine Machine;
      JsonSpeculation Speculation;
      if (!BlocksOfJson(Text, Pos, Line, Blocks, Label, Error, &Machine, &Speculation)) {
        Error = Name_ + ":" + Error;
        return false;
      }
      while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t' || Text[Pos] == '\r')) {
        ++Pos;
      }
      if (Pos < Text.size() && Text[Pos] != '\n') {
        Error = Name_ + ":" + std::to_string(Line) + ": \"" + TextCursor(Text.substr(Pos)).Word("\r\n") +
                "\" after the JSON document on its line; each document stands on a line of its own";
        return false;
      }
      ReportFiler Report(Name_);
      for (const JsonBlock &B : Blocks) {
        const TextLine L{B.Line, {}};
        bool Ends = false;
        if (!Report.Header(L, B.Name, B.Leaf, B.HasSubLeaf, B.SubLeaf, Ends, Error)) {
          return false;
        }
        if (Ends) {
          Error = Name_ + ":" + std::to_string(B.Line) + ": a second block of leaf 0 in one document";
          return false;
        }
        // As in the text, only a header that may stand alone goes without
        // its registers.
        const LeafReport *Row = FindLeafReport(B.Leaf, B.HasSubLeaf ? B.SubLeaf : 0);
        if (!B.HasRegisters && (Row == nullptr || Row->HeaderAlone == 0)) {
          Error = Name_ + ":" + std::to_string(B.Line) + ": the block of " + B.Name + " has no \"registers\"";
          return false;
        }
        if (B.HasRegisters && !Report.Registers(L, B.Registers, Error)) {
          return false;
        }
        Report.OtherLine();
      }
      if (Speculation.Present) {
        Report.Speculation() = std::move(Speculation.Lines);
        Report.SetSpeculationMsrRead(Speculation.MsrRead);
      }
      if (Machine.Present) {
        MachineStateShown Shown;
        Shown.TitleLine = Shown.RevisionLine = DocumentLine;
        Shown.Revision = MachineValue::Read;
        Shown.RevisionKnown = Machine.HasMicrocode;
        Shown.UnreachableLine = Machine.MsrsReadable ? 0 : DocumentLine;
        for (const JsonMachine::Msr &M : Machine.Msrs) {
          Shown.MsrLines[MachineStateMsrOf(M.Index) - kMachineStateMsrs] = DocumentLine;
        }
        if (!Report.MachineFits(Shown, Error)) {
          return false;
        }
        FakeMsrs &Msrs = Report.Machine();
        // A revision not read ("microcode": null) stays unread.
        if (Machine.HasMicrocode) {
          Msrs.Set(MSR_IA32_BIOS_SIGN_ID, RevisionMsrValue(Machine.Microcode));
        } else {
          Msrs.Refuse(MSR_IA32_BIOS_SIGN_ID);
        }
        if (!Machine.MsrsReadable) {
          Msrs.SetUnreachable(Machine.MsrsReason);
        }
        for (const JsonMachine::Msr &M : Machine.Msrs) {
          if (M.HasValue) {
            Msrs.Set(M.Index, M.Value);
          } else {
            Msrs.Refuse(M.Index);
          }
        }
      }
      if (!Report.Finish(Out.Full() ? Checked : Out, Error, std::move(Label))) {
        return false;
      }
    }
    return true;
  }

 private:
  const std::string &Name_;
};

// Whether a line of Text is tarvik's banner, once any terminal escapes
// are taken out of it.
bool HasBannerLine(std::string_view Text) {
  if (Text.find('\x1b') != std::string_view::npos) {
    LineCursor Lines(Text);
    TextLine L;
    while (Lines.Next(L)) {
      std::string Clean;
      if (TarvikReportReader::IsBanner(WithoutEscapes(L.Text, Clean))) {
        return true;
      }
    }
    return false;
  }
  // Without escapes the banner is found where its words stand, with only
  // white space before them on their line: no walk over every line.
  constexpr std::string_view kBanner = "UEFI TARVIK Version ";
  // A dump of many processors is searched whole: by the banner's "K",
  // which a dump's hex digits and "CPUID" words never hold, with memchr.
  constexpr size_t kRare = kBanner.find('K');
  const auto Find = [Text, kBanner](size_t From) {
    for (size_t At = From + kRare; At < Text.size();) {
      const void *Hit = memchr(Text.data() + At, 'K', Text.size() - At);
      if (Hit == nullptr) {
        break;
      }
      At = static_cast<size_t>(static_cast<const char *>(Hit) - Text.data());
      if (Text.substr(At - kRare, kBanner.size()) == kBanner) {
        return At - kRare;
      }
      ++At;
    }
    return std::string_view::npos;
  };
  for (size_t At = Find(0); At != std::string_view::npos; At = Find(At + 1)) {
    size_t Begin = At;
    while (Begin > 0 && IsSpace(Text[Begin - 1])) {
      --Begin;
    }
    if (Begin == 0 || Text[Begin - 1] == '\n' || Text[Begin - 1] == '\r') {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------- Raw answers
//
// The section that ends a boot stick's saved file (LineForms.h): one
// processor per "CPU n:" line, each with its answers in the line form of
// cpuid -r, the running processor first. A processor that names another
// ("Other answers as CPU n") answers what it does not list as that one,
// which the section lists in full above it.
class RawAnswersReader {
 public:
  explicit RawAnswersReader(const std::string &Name) : Name_(Name) {}

  // The line after the section's title, where a report holds one, or npos.
  static size_t Find(std::string_view Text) {
    LineCursor Lines(Text, kMaxDumpLineLength);
    TextLine L;
    while (Lines.Next(L)) {
      if (Strip(L.Text) == kRawAnswersTitle && (L.Text.empty() || L.Text[0] != ' ')) {
        const size_t End = static_cast<size_t>(L.Text.data() + L.Text.size() - Text.data());
        size_t After = End;
        if (After < Text.size() && Text[After] == '\r') {
          ++After;
        }
        if (After < Text.size() && Text[After] == '\n') {
          ++After;
        }
        return After;
      }
    }
    return std::string_view::npos;
  }

  // Text is the section after its title; FirstLine the number of its first
  // line in the file.
  bool Read(std::string_view Text, size_t FirstLine, SectionList &Out, std::string &Error) {
    LineCursor Lines(Text, kMaxDumpLineLength);
    TextLine L;
    std::string Note;
    while (Lines.Next(L)) {
      L.Number += FirstLine - 1;
      if (Strip(L.Text).empty()) {
        continue;
      }
      const RawLine Raw = ParseRawLine(AsLineText(L.Text));
      if (Raw.Kind == RawLineKind::Processor) {
        if (Open_ && !Close(Out, Error)) {
          return false;
        }
        if (Out.Full()) {
          return true;
        }
        Open_ = true;
        Current_ = Section();
        Current_.Label = std::string(Strip(L.Text));
        Current_.Line = L.Number;
        Current_.Listed = true;
        Current_.Listing.Number = Raw.Number;
        if (!NoteGiven_) {
          Current_.Listing.Note = Note;
          NoteGiven_ = true;
        }
        Based_ = false;
        continue;
      }
      if (!Open_) {
        if (Raw.Kind != RawLineKind::Note) {
          return Fail(L, "expected \"CPU n:\" or a note after \"" + std::string(kRawAnswersTitle) + "\"", Error);
        }
        Note = std::string(AsView(Raw.Text));
        continue;
      }
      if (!Line(L, Raw, Error)) {
        return false;
      }
    }
    if (Lines.TooLongLine() != 0) {
      Error = Lines.TooLongError(Name_);
      return false;
    }
    if (!Open_) {
      Error = Name_ + ": a Raw answers section without a processor";
      return false;
    }
    return Close(Out, Error);
  }

 private:
  bool Fail(const TextLine &L, const std::string &What, std::string &Error) const {
    Error = Name_ + ":" + std::to_string(L.Number) + ": " + What;
    return false;
  }

  bool Line(const TextLine &L, const RawLine &Raw, std::string &Error) {
    DumpListing &Listing = Current_.Listing;
    switch (Raw.Kind) {
      case RawLineKind::Answer: {
        const CpuidRegisters &R = Raw.Registers;
        const CpuidAnswer A{R.Eax, R.Ebx, R.Ecx, R.Edx};
        const DumpCpu::Key Key{Raw.Leaf, Raw.SubLeaf};
        if (Listed_.count(Key) != 0) {
          return Fail(L, "a second line for this leaf and sub-leaf of the processor", Error);
        }
        Listed_.insert(Key);
        Current_.Found[Key] = A;
        return true;
      }
      case RawLineKind::OtherAnswersAs: {
        const auto Base = Full_.find(Raw.Number);
        if (Based_ || !Listed_.empty()) {
          return Fail(L, "\"Other answers as CPU n\" must come before the processor's answers", Error);
        }
        if (Base == Full_.end()) {
          return Fail(L, "CPU " + std::to_string(Raw.Number) + " is not listed in full above", Error);
        }
        Current_.Found = Base->second.Found;
        Current_.HasMachine = Base->second.HasMachine;
        Current_.Machine = Base->second.Machine;
        Based_ = true;
        return true;
      }
      case RawLineKind::ApicId:
        Listing.ApicIdGiven = true;
        Listing.ApicId = Raw.Number;
        return true;
      case RawLineKind::NoAnswer:
        Listing.State = ProcessorState::NoAnswer;
        return true;
      case RawLineKind::Disabled:
        Listing.State = ProcessorState::Disabled;
        return true;
      default:
        break;
    }
    const MachineStateLine M = ParseMachineStateLine(L.Text);
    if (M.Type == MachineStateLine::Kind::Revision || M.Type == MachineStateLine::Kind::Msr ||
        M.Type == MachineStateLine::Kind::Unreachable) {
      // Read back, the values are printed again in the report's own
      // section, whose reader takes only sound lines.
      if (M.Fault != MachineLineFault::None) {
        return Fail(L, MachineLineFaultText(M, L.Text), Error);
      }
      Current_.HasMachine = true;
      MachineLineInto(M, Current_.Machine);
      return true;
    }
    return Fail(L, "not a line of the Raw answers section: \"" + std::string(Strip(L.Text)) + "\"", Error);
  }

  bool Close(SectionList &Out, std::string &Error) {
    Open_ = false;
    Listed_.clear();
    if (Current_.Listing.State == ProcessorState::Answered) {
      if (Current_.Found.count({0, 0}) == 0) {
        Error = Name_ + ":" + std::to_string(Current_.Line) + ": " + Current_.Label +
                " without leaf 0's answer (\"0x00000000 0x00: eax=...\")";
        return false;
      }
      if (!Based_) {
        Full_[Current_.Listing.Number] = Current_;
      }
    }
    Out.push_back(std::move(Current_));
    return true;
  }

  const std::string &Name_;
  bool Open_ = false;
  bool Based_ = false;
  bool NoteGiven_ = false;
  Section Current_;
  std::set<DumpCpu::Key> Listed_;
  std::map<uint32_t, Section> Full_;
};

// Which reader a text is for. HeaderLine gets the first processor header
// line, if any, for the message about a file with nothing under it;
// TooLong the message about a line too long to be a dump's, met before
// the format was known.
// SearchBanner false leaves the banner to the caller (a line of the text
// may yet be one).
DumpFormat DetectFormat(std::string_view Text, const std::string &Name, size_t &HeaderLine, std::string &TooLong,
                        bool SearchBanner) {
  HeaderLine = 0;
  if (JsonReportReader::LooksLikeJson(Text)) {
    return DumpFormat::Json;
  }
  // tarvik's banner is in no other format, and firmware or shell lines
  // before it in a console capture may look like anything.
  if (SearchBanner && HasBannerLine(Text)) {
    return DumpFormat::TarvikReport;
  }
  // Otherwise the first query line of one of the formats decides; what
  // comes before it (a tool's own header, a shell prompt) is not looked at.
  // Processor header lines do not decide: tools of both dump formats head
  // their processors with "CPU 0:".
  LineCursor Lines(Text, kMaxDumpLineLength);
  TextLine L;
  while (Lines.Next(L)) {
    if (IsProcessorHeader(L.Text)) {
      if (HeaderLine == 0) {
        HeaderLine = L.Number;
      }
      continue;
    }
    if (CollectionDumpReader::LooksLikeQuery(L.Text)) {
      return DumpFormat::CollectionDump;
    }
    if (CpuidRawReader::LooksLikeQuery(L.Text)) {
      return DumpFormat::CpuidRaw;
    }
    if (TarvikReportReader::LooksLikeHeader(L.Text) || TarvikReportReader::LooksLikeRegisterLine(L.Text)) {
      return DumpFormat::TarvikReport;
    }
  }
  if (Lines.TooLongLine() != 0) {
    TooLong = Lines.TooLongError(Name);
  }
  return DumpFormat::Unknown;
}

// Reads Text, of the format Kind, into Out. False on error.
bool ReadFormat(DumpFormat Kind, const std::string &Name, std::string_view Text, SectionList &Out, std::string &Error) {
  switch (Kind) {
    case DumpFormat::CollectionDump:
      return CollectionDumpReader(Name).Read(Text, Out, Error);
    case DumpFormat::CpuidRaw:
      return CpuidRawReader(Name).Read(Text, Out, Error);
    case DumpFormat::TarvikReport: {
      // A report that holds its processors' answers is read from them.
      const size_t Answers = RawAnswersReader::Find(Text);
      if (Answers != std::string_view::npos) {
        const auto Before = static_cast<std::string_view::difference_type>(Answers);
        const size_t Line = static_cast<size_t>(std::count(Text.begin(), Text.begin() + Before, '\n')) + 1;
        return RawAnswersReader(Name).Read(Text.substr(Answers), Line, Out, Error);
      }
      return TarvikReportReader(Name).Read(Text, Out, Error);
    }
    case DumpFormat::Json:
      return JsonReportReader(Name).Read(Text, Out, Error);
    case DumpFormat::Unknown:
      break;
  }
  return false;
}

bool ParseSections(const std::string &Raw, const std::string &Name, SectionList &Out, std::string &Error,
                   DumpFormat *Format) {
  if (Raw.size() > kMaxDumpBytes) {
    Error = Name + ": the file is larger than " + std::to_string(kMaxDumpBytes / (1024 * 1024)) +
            " MiB; no CPUID dump is that large";
    return false;
  }
  std::string Decoded;
  std::string_view Text;
  if (!DecodeDumpText(Raw, Decoded, Text, Error, Name)) {
    return false;
  }
  // A JSON document is one line however long (its reader keeps nothing
  // per line); the other formats are read line by line, each line's
  // length checked as it is read.
  size_t HeaderLine = 0;
  std::string TooLong;
  // A read of the first processor alone stops at the second one's header:
  // the banner that would make the file a tarvik report is looked for in
  // what the reader read, and the processor is handed over once none is
  // there. Every other read looks for the banner in the whole text first.
  const bool FirstOnly = Out.Limit() == 1;
  DumpFormat Kind = DetectFormat(Text, Name, HeaderLine, TooLong, !FirstOnly);
  bool Read = false;
  if (FirstOnly && (Kind == DumpFormat::CollectionDump || Kind == DumpFormat::CpuidRaw)) {
    Section Held;
    bool HasHeld = false;
    const std::function<bool(Section &)> Hold = [&](Section &S) {
      Held = std::move(S);
      HasHeld = true;
      return true;
    };
    SectionList First(1, Hold);
    std::string ReadError;
    const bool Ok = ReadFormat(Kind, Name, Text, First, ReadError);
    const size_t ReadTo = Ok && First.StoppedAt != nullptr ? size_t(First.StoppedAt - Text.data()) : Text.size();
    if (HasBannerLine(Text.substr(0, ReadTo))) {
      Kind = DumpFormat::TarvikReport;
    } else if (!Ok) {
      Error = ReadError;
      return false;
    } else {
      if (HasHeld) {
        Out.push_back(std::move(Held));
      }
      Read = true;
    }
  } else if (FirstOnly && HasBannerLine(Text)) {
    Kind = DumpFormat::TarvikReport;
  }
  if (!Read && Kind == DumpFormat::Unknown) {
    if (!TooLong.empty()) {
      Error = TooLong;
    } else if (HeaderLine != 0) {
      Error = Name + ":" + std::to_string(HeaderLine) +
              ": a processor header with no CPUID query after it: leaf 0's answer is missing";
    } else {
      Error = Name +
              ": not a CPUID dump in any known format (no \"CPUID 00000000: ...\" query line, no cpuid -r "
              "line, no tarvik report)";
    }
    return false;
  }
  if (!Read && !ReadFormat(Kind, Name, Text, Out, Error)) {
    return false;
  }
  if (Out.empty()) {
    // Headers and nothing else under them.
    Error = Name + ": no CPUID query in the file: leaf 0's answer is missing";
    return false;
  }
  if (Format != nullptr) {
    *Format = Kind;
  }
  return true;
}

// Takes the section's answers (it is left without them).
void Fill(Section &Found, DumpCpu &Cpu) {
  Cpu.SetAll(std::move(Found.Found));
  if (Found.FromReport) {
    Cpu.SetFromReport();
  }
  if (Found.HasSpeculation) {
    Cpu.SetSavedSpeculation(std::move(Found.Speculation), Found.SpeculationMsrRead);
  }
  if (Found.HasMachine) {
    Cpu.SetMachine() = Found.Machine;
    // The walk's report of leaf 0x07 shows no EDX, so the flag that gated
    // IA32_ARCH_CAPABILITIES in (EDX bit 29) is known from the section
    // itself: the MSR's line says that the gate held.
    const FakeMsrs &M = Found.Machine;
    if (M.Values().count(MSR_IA32_ARCH_CAPABILITIES) != 0 || M.Refused().count(MSR_IA32_ARCH_CAPABILITIES) != 0) {
      const CpuidAnswer Leaf7 = Cpu.Answer(0x07, 0, true);
      Cpu.Set(0x07, 0, Leaf7.Eax, Leaf7.Ebx, Leaf7.Ecx, Leaf7.Edx | (1u << 29));
    }
  }
}

}  // namespace

bool ParseDump(const std::string &Raw, const std::string &Name, DumpCpu &Cpu, std::string &Error, DumpFormat *Format) {
  const std::function<bool(Section &)> Take = [&](Section &S) {
    Fill(S, Cpu);
    return true;
  };
  SectionList First(1, Take);
  return ParseSections(Raw, Name, First, Error, Format);
}

bool LoadDumpFile(const std::string &Path, DumpCpu &Cpu, std::string &Error, DumpFormat *Format) {
  const std::string Name = Path == "-" ? "<stdin>" : Path;
  std::string Text;
  if (!ReadWholeFile(Path, Text, Error, kMaxDumpBytes)) {
    return false;
  }
  return ParseDump(Text, Name, Cpu, Error, Format);
}

bool ForEachDumpProcessor(const std::string &Raw, const std::string &Name,
                          const std::function<bool(DumpProcessor &)> &Each, std::string &Error, DumpFormat *Format) {
  const std::function<bool(Section &)> Take = [&](Section &S) {
    DumpProcessor P;
    Fill(S, P.Cpu);
    P.Label = std::move(S.Label);
    P.Line = S.Line;
    P.Listed = S.Listed;
    P.Listing = std::move(S.Listing);
    return Each(P);
  };
  SectionList Every(kEveryProcessor, Take);
  return ParseSections(Raw, Name, Every, Error, Format);
}

bool ParseDumpProcessors(const std::string &Raw, const std::string &Name, std::vector<DumpProcessor> &Cpus,
                         std::string &Error, DumpFormat *Format) {
  Cpus.clear();
  const bool Ok = ForEachDumpProcessor(
      Raw,
      Name,
      [&](DumpProcessor &P) {
        Cpus.push_back(std::move(P));
        return true;
      },
      Error,
      Format);
  if (!Ok) {
    Cpus.clear();
  }
  return Ok;
}

bool LoadDumpFileProcessors(const std::string &Path, std::vector<DumpProcessor> &Cpus, std::string &Error,
                            DumpFormat *Format) {
  const std::string Name = Path == "-" ? "<stdin>" : Path;
  std::string Text;
  if (!ReadWholeFile(Path, Text, Error, kMaxDumpBytes)) {
    return false;
  }
  return ParseDumpProcessors(Text, Name, Cpus, Error, Format);
}
