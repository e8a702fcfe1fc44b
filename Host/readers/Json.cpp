#include "Json.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "DumpText.h"

namespace {

// The bytes a JSON string holds as they stand: all but the quote, the
// backslash and the control characters.
struct PlainBytes {
  bool Plain[256];
  constexpr PlainBytes() : Plain() {
    for (unsigned U = 0; U < 256; ++U) {
      Plain[U] = U >= 0x20 && U != 0x7F && U != '"' && U != '\\';
    }
  }
};
constexpr PlainBytes kPlainBytes;

// No byte of the 8 at At needs an escape: none is below 0x20, 0x7F, the
// quote or the backslash. A borrow may mark a byte next to one that
// matches, never a word in which none does.
bool PlainWord(const char *At) {
  uint64_t W;
  std::memcpy(&W, At, sizeof W);
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const auto Zero = [](uint64_t V) { return (V - kOnes) & ~V & kHigh; };
  const uint64_t Below = (W - kOnes * 0x20) & ~W & kHigh;
  return (Below | Zero(W ^ (kOnes * 0x7F)) | Zero(W ^ (kOnes * '"')) | Zero(W ^ (kOnes * '\\'))) == 0;
}

}  // namespace

void AppendJsonString(std::string &Out, std::string_view Text) {
  Out += '"';
  // Runs of characters that need no escape go in at once: most strings
  // are labels and values without any.
  size_t Run = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    // Eight bytes at a time while none of them needs an escape.
    while (I + 8 <= Text.size() && PlainWord(Text.data() + I)) {
      I += 8;
    }
    if (I == Text.size()) {
      break;
    }
    const char C = Text[I];
    const unsigned char U = static_cast<unsigned char>(C);
    if (kPlainBytes.Plain[U]) {
      continue;
    }
    Out.append(Text.data() + Run, I - Run);
    Run = I + 1;
    if (C == '"' || C == '\\') {
      Out += '\\';
      Out += C;
    } else {
      char Escape[8];
      std::snprintf(Escape, sizeof Escape, "\\u%04X", U);
      Out += Escape;
    }
  }
  Out.append(Text.data() + Run, Text.size() - Run);
  Out += '"';
}

std::string WithJsonMember(const std::string &Document, const std::string &Member) {
  std::string Out = Document;
  const size_t Close = Out.rfind('}');
  if (Close != std::string::npos) {
    Out.insert(Close, "," + Member);
  }
  return Out;
}

void JsonWriter::Separate() {
  if (AfterKey_) {
    AfterKey_ = false;
    return;
  }
  if (!Empty_.empty()) {
    if (!Empty_.back()) {
      *Out_ += ',';
    }
    Empty_.back() = 0;
  }
}

void JsonWriter::Open(char Bracket) {
  Separate();
  *Out_ += Bracket;
  Empty_.push_back(1);
}

// A container must be open, as pop_back on an empty vector is undefined. Whether the bracket
// matches the opening one is left to the caller.
void JsonWriter::Close(char Bracket) {
  Empty_.pop_back();
  *Out_ += Bracket;
}

void JsonWriter::Key(std::string_view Name) {
  Separate();
  AppendJsonString(*Out_, Name);
  *Out_ += ':';
  AfterKey_ = true;
}

void JsonWriter::String(std::string_view Text) {
  Separate();
  AppendJsonString(*Out_, Text);
}

void AppendJsonNumber(std::string &Out, uint64_t Value) {
  char Digits[24];
  const auto End = std::to_chars(Digits, Digits + sizeof Digits, Value).ptr;
  Out.append(Digits, End);
}

void JsonWriter::Number(uint64_t Value) {
  Separate();
  AppendJsonNumber(*Out_, Value);
}

void JsonWriter::Bool(bool Value) {
  Separate();
  *Out_ += Value ? "true" : "false";
}

void JsonWriter::Null() {
  Separate();
  *Out_ += "null";
}

// A linear search that returns the first match; a value that is not an object gives null, so
// callers can look up without testing the type first.
const JsonValue *JsonValue::Find(std::string_view Name) const {
  if (Type != Kind::Object) {
    return nullptr;
  }
  for (const JsonValue &Member : Items) {
    if (Member.Key == Name) {
      return &Member;
    }
  }
  return nullptr;
}

// Value is left untouched on failure. A minus sign is refused even for -0, and 4294967295 is the
// largest number taken.
bool JsonValue::AsUint32(uint32_t &Value) const {
  if (Type != Kind::Number || !IsInteger || Negative || Integer > 0xFFFFFFFFu) {
    return false;
  }
  Value = static_cast<uint32_t>(Integer);
  return true;
}

namespace {

// Deeper than any document of ours (four levels) by far.
constexpr int kMaxJsonDepth = 32;

// The largest size_t, so no string reaches this limit.
constexpr size_t kKeepWhole = ~size_t(0);
// Longer than any member name that a shape names.
constexpr size_t kKeptNameBytes = 64;

class JsonParser {
 public:
  JsonParser(std::string_view Text, size_t &Pos, size_t &Line, std::string &Error)
      : Text_(Text), Pos_(Pos), Line_(Line), Error_(Error) {}

  // Out null: the value is read and not stored. Shape null: it is stored
  // whole.
  bool Value(JsonValue *Out, int Depth, const JsonShape *Shape) {
    // Skipped before the line is recorded, so that V.Line is the line of the value's first
    // character.
    SkipSpace();
    JsonValue Skipped;
    JsonValue &V = Out != nullptr ? *Out : Skipped;
    V = JsonValue();
    V.Line = Line_;
    // The document itself is at depth 0, so a value inside 32 containers is still read and one
    // inside 33 is refused. Values that are not stored count too, since they recurse just the
    // same.
    if (Depth > kMaxJsonDepth) {
      return Fail("JSON nested too deeply");
    }
    if (Pos_ >= Text_.size()) {
      return Fail("the JSON document ends early");
    }
    const char C = Text_[Pos_];
    bool Ok = false;
    if (C == '{') {
      Ok = Object(Out, Depth, Shape);
    } else if (C == '[') {
      Ok = Array(Out, Depth, Shape);
    } else if (C == '"') {
      V.Type = JsonValue::Kind::String;
      // A string that is not kept is read, not stored: one string may be
      // nearly the whole file.
      Ok = String(Out != nullptr ? &V.String : nullptr,
                  Shape != nullptr && Shape->MaxBytes != 0 ? Shape->MaxBytes : kKeepWhole,
                  nullptr);
    } else if (C == '-' || (C >= '0' && C <= '9')) {
      Ok = Number(V);
    } else if (Word("true") || Word("false") || Word("null")) {
      // C was read before Word moved Pos_, so it still holds the word's first letter.
      V.Type = C == 'n' ? JsonValue::Kind::Null : JsonValue::Kind::Bool;
      V.Bool = C == 't';
      Ok = true;
    } else {
      return Fail("not a JSON value: \"" + QuoteForMessage(Text_.substr(Pos_, 8)) + "\"");
    }
    // The white space after a document is its reader's to judge (JSON
    // Lines: the rest of the line).
    if (Ok && Depth > 0) {
      SkipSpace();
    }
    return Ok;
  }

 private:
  // The one place where lines are counted. That is enough because a raw line feed inside a string
  // is an error, so line feeds are passed only here.
  void SkipSpace() {
    while (Pos_ < Text_.size()) {
      const char C = Text_[Pos_];
      if (C == '\n') {
        ++Line_;
      } else if (C != ' ' && C != '\t' && C != '\r') {
        break;
      }
      ++Pos_;
    }
  }
  bool Fail(const std::string &What) {
    Error_ = std::to_string(Line_) + ": " + What;
    return false;
  }
  bool Take(char C) {
    if (Pos_ < Text_.size() && Text_[Pos_] == C) {
      ++Pos_;
      return true;
    }
    return false;
  }
  // Moves past W only when it matches, so that several words can be tried in turn at one position.
  bool Word(std::string_view W) {
    if (Text_.substr(Pos_, W.size()) != W) {
      return false;
    }
    Pos_ += W.size();
    return true;
  }

  // The row of Shape for a member name, or for an array's items (Name
  // null).
  static const JsonShape *Row(const JsonShape *Shape, const char *Name) {
    // Shape must not be null here; both callers test it first.
    for (size_t I = 0; I < Shape->InsideCount; ++I) {
      const char *RowName = Shape->Inside[I].Name;
      if (Name == nullptr ? RowName == nullptr : RowName != nullptr && std::string_view(RowName) == Name) {
        return &Shape->Inside[I];
      }
    }
    return nullptr;
  }

  // A member name as the object's duplicate check keeps it: the hash of
  // the whole name, where it starts and on which line.
  struct MemberName {
    uint64_t Hash;
    size_t Pos;
    size_t Line;
  };

  // The name that starts (with its quote) at Pos, whole.
  std::string NameAt(size_t Pos) const {
    // A second parser runs over the same text with its own position, line and error, so the parse
    // in progress is not disturbed. The name has been read once without error, so this reading
    // succeeds too.
    size_t At = Pos, Line = Line_;
    std::string Ignored, Name;
    JsonParser(Text_, At, Line, Ignored).String(&Name, kKeepWhole, nullptr);
    return Name;
  }

  // Two members of one name are an error: readers differ on which one
  // counts (the first, the last), so the document means two things.
  bool CheckNames(std::vector<MemberName> &Names) {
    // Equal hashes end up side by side, in document order within their group, so the later of two
    // equal names is the one the error is reported at.
    std::sort(Names.begin(), Names.end(), [](const MemberName &A, const MemberName &B) {
      return A.Hash != B.Hash ? A.Hash < B.Hash : A.Pos < B.Pos;
    });
    for (size_t I = 1; I < Names.size(); ++I) {
      // An equal hash only makes a pair suspect; the names themselves decide. The walk goes back
      // through the whole group, not just one step: if A, B and A shared a hash, the last A would
      // differ from B and then match the first A.
      for (size_t J = I; J-- > 0 && Names[J].Hash == Names[I].Hash;) {
        const std::string Name = NameAt(Names[I].Pos);
        if (Name == NameAt(Names[J].Pos)) {
          Error_ = std::to_string(Names[I].Line) + ": the member name \"" + QuoteForMessage(Name) +
                   "\" is given twice in one object (also on line " + std::to_string(Names[J].Line) + ")";
          return false;
        }
      }
    }
    return true;
  }

  bool Object(JsonValue *Out, int Depth, const JsonShape *Shape) {
    if (Out != nullptr) {
      Out->Type = JsonValue::Kind::Object;
    }
    ++Pos_;
    SkipSpace();
    if (Take('}')) {
      return true;
    }
    std::vector<MemberName> Names;
    for (;;) {
      SkipSpace();
      // Also reached after a comma, so {"a":1,} fails here.
      if (Pos_ >= Text_.size() || Text_[Pos_] != '"') {
        return Fail("expected a member name in quotes");
      }
      // Only a name's start is kept, enough to match the shape's names:
      // a name may be nearly the whole file.
      std::string Key;
      // Recorded before the name is read, because NameAt needs the position of the opening quote.
      MemberName Name = {0, Pos_, Line_};
      bool Whole = false;
      if (!String(&Key, kKeptNameBytes, &Name.Hash, &Whole)) {
        return false;
      }
      // Names that the shape does not keep are recorded as well, so a duplicate among them is
      // still found.
      Names.push_back(Name);
      SkipSpace();
      if (!Take(':')) {
        return Fail("expected ':' after the member name \"" + QuoteForMessage(Key) + "\"");
      }
      const JsonShape *Inner = nullptr;
      bool Keep = Out != nullptr;
      if (Keep && Shape != nullptr) {
        // A name cut at kKeptNameBytes matches no row, so its start cannot pass for a whole name.
        Inner = Whole ? Row(Shape, Key.c_str()) : nullptr;
        Keep = Inner != nullptr;
      }
      JsonValue Member;
      // With a null target everything inside the member is read without being stored, and the
      // shape no longer matters.
      if (!Value(Keep ? &Member : nullptr, Depth + 1, Inner)) {
        return false;
      }
      if (Keep) {
        Member.Key = std::move(Key);
        Out->Items.push_back(std::move(Member));
      }
      if (Take(',')) {
        continue;
      }
      if (Take('}')) {
        return CheckNames(Names);
      }
      return Fail("expected ',' or '}' in an object");
    }
  }

  bool Array(JsonValue *Out, int Depth, const JsonShape *Shape) {
    if (Out != nullptr) {
      Out->Type = JsonValue::Kind::Array;
    }
    // Without a shape every item is kept. With a shape that has no row for items the array keeps
    // its type but stays empty.
    const JsonShape *Items = Out != nullptr && Shape != nullptr ? Row(Shape, nullptr) : nullptr;
    const bool Keep = Out != nullptr && (Shape == nullptr || Items != nullptr);
    ++Pos_;
    SkipSpace();
    if (Take(']')) {
      return true;
    }
    for (;;) {
      // Tested before the next item is read: with MaxItems at 64, the 65th item is refused before
      // any of it is parsed.
      if (Keep && Items != nullptr && Out->Items.size() == Items->MaxItems) {
        return Fail("a JSON array of more than " + std::to_string(Items->MaxItems) +
                    " items where a report has no more");
      }
      JsonValue Item;
      if (!Value(Keep ? &Item : nullptr, Depth + 1, Items)) {
        return false;
      }
      if (Keep) {
        Out->Items.push_back(std::move(Item));
      }
      if (Take(',')) {
        continue;
      }
      if (Take(']')) {
        return true;
      }
      return Fail("expected ',' or ']' in an array");
    }
  }

  bool Hex4(uint32_t &Unit) {
    Unit = 0;
    for (int I = 0; I < 4; ++I) {
      if (Pos_ >= Text_.size() || !IsHexDigit(Text_[Pos_])) {
        return Fail("malformed \\u escape in a string");
      }
      const char C = Text_[Pos_++];
      // In ASCII the digits come before the letters, and setting bit 0x20 turns upper case into
      // lower: 'B' becomes 'b', which gives 11.
      Unit = Unit << 4 | (C <= '9' ? unsigned(C - '0') : unsigned((C | 0x20) - 'a' + 10));
    }
    return true;
  }

  // Reads a string: its first MaxKept bytes (decoded) into Out when not
  // null, the hash of all of them into Hash when not null; Whole says
  // whether Out got all of it.
  bool String(std::string *Out, size_t MaxKept, uint64_t *Hash, bool *Whole = nullptr) {
    uint64_t Mixed = 0xCBF29CE484222325ull;  // FNV-1a
    size_t Length = 0;
    auto Put = [&](const char *Bytes, size_t Count) {
      for (size_t I = 0; I < Count; ++I) {
        Mixed = (Mixed ^ static_cast<unsigned char>(Bytes[I])) * 0x100000001B3ull;
      }
      // Only the storing stops at MaxKept. The hash and Length go on over the whole string, which
      // is how Whole is known at the closing quote. The cut is made by bytes, so it can fall
      // within a UTF-8 sequence.
      if (Out != nullptr && Length < MaxKept) {
        Out->append(Bytes, std::min(Count, MaxKept - Length));
      }
      Length += Count;
    };
    auto PutCode = [&](uint32_t Code) {
      char Bytes[4];
      Put(Bytes, size_t(EncodeUtf8(Bytes, Code) - Bytes));
    };
    ++Pos_;
    for (;;) {
      if (Pos_ >= Text_.size()) {
        return Fail("a string without its closing quote");
      }
      const char C = Text_[Pos_++];
      if (C == '"') {
        if (Hash != nullptr) {
          *Hash = Mixed;
        }
        if (Whole != nullptr) {
          *Whole = Length <= MaxKept;
        }
        return true;
      }
      if (static_cast<unsigned char>(C) < 0x20) {
        return Fail("a control character inside a string");
      }
      if (C != '\\') {
        Put(&C, 1);
        continue;
      }
      if (Pos_ >= Text_.size()) {
        return Fail("a string without its closing quote");
      }
      const char E = Text_[Pos_++];
      switch (E) {
        case '"':
        case '\\':
        case '/':
          Put(&E, 1);
          break;
        case 'b':
          PutCode('\b');
          break;
        case 'f':
          PutCode('\f');
          break;
        case 'n':
          PutCode('\n');
          break;
        case 'r':
          PutCode('\r');
          break;
        case 't':
          PutCode('\t');
          break;
        case 'u': {
          uint32_t Code = 0;
          if (!Hex4(Code)) {
            return false;
          }
          if (Code >= 0xD800 && Code < 0xDC00 && Text_.substr(Pos_, 2) == "\\u") {
            const size_t Back = Pos_;
            Pos_ += 2;
            uint32_t Low = 0;
            if (!Hex4(Low)) {
              return false;
            }
            if (Low >= 0xDC00 && Low < 0xE000) {
              Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
            } else {
              Pos_ = Back;
            }
          }
          if (Code >= 0xD800 && Code < 0xE000) {
            Code = 0xFFFD;  // an unpaired surrogate
          }
          PutCode(Code);
          break;
        }
        default:
          return Fail("unknown escape \"\\" + QuoteForMessage(std::string_view(&E, 1)) + "\" in a string");
      }
    }
  }

  bool Number(JsonValue &Out) {
    Out.Type = JsonValue::Kind::Number;
    const size_t Start = Pos_;
    Out.Negative = Take('-');
    const size_t DigitsStart = Pos_;
    while (Pos_ < Text_.size() && Text_[Pos_] >= '0' && Text_[Pos_] <= '9') {
      ++Pos_;
    }
    const size_t Digits = Pos_ - DigitsStart;
    if (Digits == 0 || (Digits > 1 && Text_[DigitsStart] == '0')) {
      return Fail("malformed number \"" + QuoteForMessage(Text_.substr(Start, Pos_ - Start + 1)) + "\"");
    }
    bool Integer = true;
    if (Take('.')) {
      Integer = false;
      const size_t F = Pos_;
      while (Pos_ < Text_.size() && Text_[Pos_] >= '0' && Text_[Pos_] <= '9') {
        ++Pos_;
      }
      if (Pos_ == F) {
        return Fail("malformed number: no digit after '.'");
      }
    }
    if (Take('e') || Take('E')) {
      Integer = false;
      if (!Take('+')) {
        Take('-');
      }
      const size_t E = Pos_;
      while (Pos_ < Text_.size() && Text_[Pos_] >= '0' && Text_[Pos_] <= '9') {
        ++Pos_;
      }
      if (Pos_ == E) {
        return Fail("malformed number: no digit in the exponent");
      }
    }
    // Every 64-bit value, up to 2^64-1 (20 digits), is kept exact.
    if (Integer && Digits <= 20) {
      constexpr uint64_t kMax = ~uint64_t(0);
      uint64_t V = 0;
      bool Fits = true;
      for (size_t I = DigitsStart; I < DigitsStart + Digits && Fits; ++I) {
        const unsigned Digit = unsigned(Text_[I] - '0');
        Fits = V <= (kMax - Digit) / 10;
        V = V * 10 + Digit;
      }
      Out.IsInteger = Fits;
      Out.Integer = Fits ? V : 0;
    }
    return true;
  }

  std::string_view Text_;
  // References to the caller's variables, so the caller sees how far the parse came, even when it
  // fails.
  size_t &Pos_;
  size_t &Line_;
  std::string &Error_;
};

}  // namespace

// Line is counted on from the caller's value, not reset. After a failure Out may hold the part
// read so far.
bool ParseJson(std::string_view Text, size_t &Pos, size_t &Line, JsonValue &Out, std::string &Error,
               const JsonShape *Shape) {
  return JsonParser(Text, Pos, Line, Error).Value(&Out, 0, Shape);
}
