// The dump format of the public collections of real processors' dumps.
#include <cstring>

#include "DumpFormats.h"

namespace {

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
      const Usual Read = ParseUsualQuery(L, Q, Error);
      if (Read == Usual::Failed) {
        return false;
      }
      if (Read == Usual::No) {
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

  enum class Usual { No, Read, Failed };

  // The line as the dump tools write nearly all of them, "CPUID LLLLLLLL:
  // AAAAAAAA-BBBBBBBB-CCCCCCCC-DDDDDDDD" with nothing after it, " [SL nn]"
  // or comments, read at its fixed columns without the general parse (the
  // comments as it reads them). No for any other line, which the general
  // parse then reads as it would have; Failed, with Error, for comments
  // that the general parse would fail on too.
  Usual ParseUsualQuery(const TextLine &L, Query &Q, std::string &Error) const {
    const std::string_view Line = L.Text;
    constexpr size_t kLength = 51;
    constexpr std::string_view kTag = " [SL ";
    if (Line.size() < kLength || Line.substr(0, 6) != "CPUID " || Line.substr(14, 2) != ": " || Line[24] != '-' ||
        Line[33] != '-' || Line[42] != '-' ||
        (Line.size() > kLength && !IsSpace(Line[kLength]) && Line[kLength] != '[')) {
      return Usual::No;
    }
    // Each word ends at a byte checked above, which is no hex digit. The
    // answer is read as one 16-byte piece right after: it is stored as one
    // too, since a load of four separate stores waits for all of them.
    uint32_t Leaf = 0;
    uint32_t Eax = 0;
    uint32_t Ebx = 0;
    uint32_t Ecx = 0;
    uint32_t Edx = 0;
    if (!Hex8At(Line.data() + 6, Leaf) || !Hex8At(Line.data() + 16, Eax) || !Hex8At(Line.data() + 25, Ebx) ||
        !Hex8At(Line.data() + 34, Ecx) || !Hex8At(Line.data() + 43, Edx)) {
      return Usual::No;
    }
    Q.Leaf = Leaf;
    using Registers = uint32_t __attribute__((vector_size(16)));
    const Registers Answer = {Eax, Ebx, Ecx, Edx};
    static_assert(sizeof(Answer) == sizeof(Q.Answer));
    std::memcpy(&Q.Answer, &Answer, sizeof(Answer));
    if (Line.size() == kLength + kTag.size() + 3 && Line.substr(kLength, kTag.size()) == kTag && Line.back() == ']') {
      const unsigned High = kHexDigitValues.Value[static_cast<unsigned char>(Line[kLength + kTag.size()])];
      const unsigned Low = kHexDigitValues.Value[static_cast<unsigned char>(Line[kLength + kTag.size() + 1])];
      if (((High | Low) & 0xF0) == 0) {
        Q.SubLeaf = High << 4 | Low;
        Q.Tagged = true;
        return Usual::Read;
      }
    }
    TextCursor C(Line);
    C.Skip(kLength);
    return ReadComments(L, C, Q, Error) ? Usual::Read : Usual::Failed;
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
    return ReadComments(L, C, Q, Error);
  }

  // The rest of a query line after EDX: comments for people, bracketed or
  // not, one of which may be the sub-leaf tag. Dump tools annotate their
  // lines in their own ways, so unknown text here is passed over rather
  // than taken as a broken query.
  bool ReadComments(const TextLine &L, TextCursor &C, Query &Q, std::string &Error) const {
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

}  // namespace

const DumpFormatReader kCollectionDumpFormat = {
    DumpFormat::CollectionDump, nullptr, CollectionDumpReader::LooksLikeQuery, ReadWith<CollectionDumpReader>};
