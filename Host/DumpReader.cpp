#include "DumpReader.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "DumpText.h"

namespace {

using Entries = std::map<FakeCpu::Key, CpuidAnswer>;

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
      Out.emplace(FakeCpu::Key{Q.Leaf, SubLeaf}, Q.Answer);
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
      if (R == 3 && !C.AtEnd() && !IsSpace(C.Peek())) {
        return Fail(L, "EDX must be 8 hex digits: \"" + Word + "\"", Error);
      }
    }
    // The rest is bracketed comments, one of which may be the sub-leaf.
    C.SkipSpace();
    if (!C.AtEnd() && C.Peek() != '[') {
      return Fail(L, "unexpected text after EDX: \"" + C.Word() + "\"", Error);
    }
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

}  // namespace

bool ParseDump(const std::string &Raw, const std::string &Name, FakeCpu &Cpu, std::string &Error,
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
  DumpFormat Kind = DumpFormat::Unknown;
  for (const TextLine &L : Lines) {
    if (CollectionDumpReader::LooksLikeQuery(L.Text)) {
      Kind = DumpFormat::CollectionDump;
      break;
    }
  }
  if (Kind == DumpFormat::CollectionDump) {
    CollectionDumpReader Reader(Name);
    if (!Reader.Read(Lines, Found, Error)) return false;
  } else {
    Error = Name + ": not a CPUID dump in any known format (no CPUID query line found)";
    return false;
  }
  for (const auto &[Key, Answer] : Found) {
    Cpu.Set(Key.first, Key.second, Answer.Eax, Answer.Ebx, Answer.Ecx, Answer.Edx);
  }
  if (Format != nullptr) *Format = Kind;
  return true;
}

bool LoadDumpFile(const std::string &Path, FakeCpu &Cpu, std::string &Error, DumpFormat *Format) {
  const std::string Name = Path == "-" ? "<stdin>" : Path;
  std::string Text;
  if (!ReadWholeFile(Path, Text, Error, kMaxDumpBytes)) return false;
  return ParseDump(Text, Name, Cpu, Error, Format);
}
