// The raw output of the Linux cpuid tool (cpuid -r, and tarvik --raw).
#include "DumpFormats.h"

namespace {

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
    // The digit count is loose here so that a leaf of the wrong length still counts as a query
    // line. ParseQuery then rejects it with a message about the leaf itself.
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
      // Blank lines have to be passed over before the query check below, which turns any other
      // unknown line into an error.
      if (Blank.AtEnd()) {
        continue;
      }
      if (IsCpuidRawHeader(L.Text)) {
        // A header ends a section only if queries came before it, so the first header, or a second
        // one in a row, closes nothing.
        if (Sections.HasQuery()) {
          if (!Sections.Close(Error, kLeaf0Line)) {
            return false;
          }
          if (Out.Full()) {
            Out.StoppedAt = L.Text.data();
            return true;
          }
          // Untagged lines are numbered per processor. Without this reset, a second CPU's first
          // untagged leaf 4 line would carry on from the first CPU's count instead of being
          // sub-leaf 0.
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
        // The third untagged line of leaf 4 brings Count to 3 and so is sub-leaf 2. For a leaf not
        // walked in order, the first line keeps sub-leaf 0 and later ones are dropped.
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
    // An overlong line also ends the loop, so this check comes before the last Close; otherwise a
    // partly read text would pass as complete.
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

  // SubLeaf and HasSubLeaf are written only when the line names a sub-leaf, so the caller must
  // pass them in as 0 and false.
  bool ParseQuery(const TextLine &L, uint32_t &Leaf, uint32_t &SubLeaf, bool &HasSubLeaf, CpuidAnswer &A,
                  std::string &Error) const {
    TextCursor C(L.Text);
    C.SkipSpace();
    C.Take("0x");
    // A copy of the cursor from before the parse, so that the message can quote the whole word.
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
      // The registers must come in this order, each with white space before its name.
      if (!Spaced || !C.Take(kNames[R]) || !C.Take("=")) {
        return Fail(L, "expected " + std::string(kNames[R]) + "=0x... , found \"" + Word.Word() + "\"", Error);
      }
      // The value must end at white space or the end of the line: "eax=0x1c004122," fails on its
      // comma.
      if (!C.Take("0x") || !C.Hex32(*Targets[R], 8, 8) || (!C.AtEnd() && !IsSpace(C.Peek()))) {
        return Fail(L, std::string(kNames[R]) + " must be 0x and 8 hex digits: \"" + Word.Word() + "\"", Error);
      }
    }
    C.SkipSpace();
    // Nothing but white space may follow edx; this format has no trailing comments.
    if (!C.AtEnd()) {
      return Fail(L, "unexpected text after edx: \"" + C.Word() + "\"", Error);
    }
    return true;
  }

  static constexpr const char *kLeaf0Line = "\"0x00000000 0x00: eax=...\"";

  std::string Name_;
};

}  // namespace

const DumpFormatReader kCpuidRawFormat = {
    DumpFormat::CpuidRaw, nullptr, CpuidRawReader::LooksLikeQuery, ReadWith<CpuidRawReader>};
