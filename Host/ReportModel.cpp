#include "ReportModel.h"

#include <cstdio>
#include <map>

#include "DumpText.h"
#include "Json.h"
#include "LogicalProcessors.h"

namespace {

constexpr const char *kRegisterNames[] = {"eax", "ebx", "ecx", "edx"};
constexpr const char *kRegisterLabels[] = {"EAX", "EBX", "ECX", "EDX"};

uint32_t Register(const CpuidAnswer &A, int R) { return R == 0 ? A.Eax : R == 1 ? A.Ebx : R == 2 ? A.Ecx : A.Edx; }

// Hex digits (1 to MaxDigits of them) and nothing else.
bool HexNumber(std::string_view S, size_t MaxDigits, uint32_t &Value) {
  TextCursor C(S);
  return C.Hex32(Value, 1, MaxDigits) && C.AtEnd();
}

// "NAME (Leaf 00000004, Sub-Leaf 00000001)" or "NAME (Leaf 00000001)".
bool ParseHeaderLine(std::string_view Line, ReportBlock &B) {
  const size_t Open = Line.find(" (Leaf ");
  if (Open == std::string_view::npos || Open == 0 || Line.back() != ')') {
    return false;
  }
  for (char C : Line.substr(0, Open)) {
    if (!((C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_')) {
      return false;
    }
  }
  std::string_view Rest = Line.substr(Open + 7, Line.size() - Open - 8);
  if (Rest.size() != 8 && !(Rest.size() == 8 + 11 + 8 && Rest.substr(8, 11) == ", Sub-Leaf ")) {
    return false;
  }
  if (!HexNumber(Rest.substr(0, 8), 8, B.Leaf)) {
    return false;
  }
  B.Name = std::string(Line.substr(0, Open));
  B.HasSubLeaf = Rest.size() > 8;
  if (B.HasSubLeaf && !HexNumber(Rest.substr(19), 8, B.SubLeaf)) {
    return false;
  }
  return true;
}

// "  EAX:00000016  EBX:756E6547  ECX:6C65746E  EDX:49656E69"
bool ParseRegisterLine(std::string_view Line, CpuidAnswer &A) {
  if (Line.size() != 4 * 14) {
    return false;
  }
  uint32_t *Targets[] = {&A.Eax, &A.Ebx, &A.Ecx, &A.Edx};
  for (int R = 0; R < 4; ++R) {
    const std::string_view Part = Line.substr(size_t(R) * 14, 14);
    if (Part.substr(0, 2) != "  " || Part.substr(2, 3) != kRegisterLabels[R] || Part[5] != ':') {
      return false;
    }
    if (!HexNumber(Part.substr(6), 8, *Targets[R])) {
      return false;
    }
  }
  return true;
}

// "%5a%42a: %x": the register label in columns 1-5, the field label
// right-aligned in 6-47, the colon in 48, the value from 50.
bool ParseFieldLine(std::string_view Line, ReportItem &Item) {
  if (Line.size() < 50 || Line[47] != ':' || Line[48] != ' ') {
    return false;
  }
  const std::string_view Reg = Strip(Line.substr(0, 5));
  if (Reg != "Eax" && Reg != "Ebx" && Reg != "Ecx" && Reg != "Edx") {
    return false;
  }
  if (Line[4] == ' ') {
    return false;
  }
  const std::string_view Label = Strip(Line.substr(5, 42));
  if (Label.empty() || Label.find(' ') != std::string_view::npos || Line[46] == ' ') {
    return false;
  }
  const std::string_view Value = Line.substr(49);
  uint32_t Number = 0;
  if (!HexNumber(Value, 8, Number)) {
    return false;
  }
  Item = {ReportItem::Kind::Field, std::string(Reg), std::string(Label), std::string(Value), true, Number};
  return true;
}

// A name as the report's "NAME = VALUE" lines write it: words of letters.
size_t NameLength(std::string_view S) {
  size_t N = 0;
  while (N < S.size() && ((S[N] >= 'A' && S[N] <= 'Z') || (S[N] >= 'a' && S[N] <= 'z') ||
                          (S[N] == ' ' && N + 1 < S.size() && S[N + 1] != ' ' && S[N + 1] != '='))) {
    ++N;
  }
  return N > 0 && S[0] != ' ' ? N : 0;
}

// "  Signature = GenuineIntel", "Brand String = ...", and the family line
// "  Family = 6  Model = 4E  Stepping = 3", whose values are numbers. The
// value of a one-name line is text, taken whole.
bool ParseValueLine(std::string_view Line, std::vector<ReportItem> &Items) {
  const std::string_view S =
      Line.substr(Line.find_first_not_of(' ') == std::string_view::npos ? Line.size() : Line.find_first_not_of(' '));
  const size_t N = NameLength(S);
  if (N == 0 || S.substr(N, 3) != " = ") {
    return false;
  }
  // Several "NAME = HEX" pairs, two spaces apart, all numbers.
  std::vector<ReportItem> Pairs;
  std::string_view Rest = S;
  for (;;) {
    const size_t Length = NameLength(Rest);
    if (Length == 0 || Rest.substr(Length, 3) != " = ") {
      break;
    }
    const std::string_view Name = Rest.substr(0, Length);
    std::string_view Value = Rest.substr(Length + 3);
    const size_t Gap = Value.find("  ");
    Rest = Gap == std::string_view::npos ? std::string_view() : Value.substr(Gap + 2);
    Value = Value.substr(0, Gap);
    uint32_t Number = 0;
    if (!HexNumber(Value, 8, Number)) {
      Pairs.clear();
      break;
    }
    Pairs.push_back({ReportItem::Kind::Value, "", std::string(Name), std::string(Value), true, Number});
    if (Rest.empty()) {
      break;
    }
  }
  if (Pairs.size() > 1 && Rest.empty()) {
    Items.insert(Items.end(), Pairs.begin(), Pairs.end());
    return true;
  }
  Items.push_back({ReportItem::Kind::Value, "", std::string(S.substr(0, N)), std::string(S.substr(N + 3)), false, 0});
  return true;
}

// "  %-8a %a": the category left-aligned in columns 3-10, the description
// from column 12.
bool ParseDescriptorLine(std::string_view Line, ReportItem &Item) {
  if (Line.size() < 12 || Line.substr(0, 2) != "  " || Line[2] == ' ' || Line[10] != ' ' || Line[11] == ' ') {
    return false;
  }
  const std::string_view Category = Strip(Line.substr(2, 8));
  if (Category.find(' ') != std::string_view::npos) {
    return false;
  }
  Item = {ReportItem::Kind::Descriptor, "", std::string(Category), std::string(Line.substr(11)), false, 0};
  return true;
}

void AppendItemValue(std::string &Out, const ReportItem &Item) {
  if (Item.Numeric) {
    Out += std::to_string(Item.Number);
  } else {
    AppendJsonString(Out, Item.Value);
  }
}

void AppendTextList(std::string &Out, const std::vector<ReportItem> &Items) {
  Out += "[";
  bool First = true;
  for (const ReportItem &Item : Items) {
    if (Item.Type != ReportItem::Kind::Text) {
      continue;
    }
    if (!First) {
      Out += ",";
    }
    First = false;
    AppendJsonString(Out, Item.Value);
  }
  Out += "]";
}

bool HasKind(const std::vector<ReportItem> &Items, ReportItem::Kind K) {
  for (const ReportItem &Item : Items) {
    if (Item.Type == K) {
      return true;
    }
  }
  return false;
}

void AppendBlockKey(std::string &Out, const ReportBlock &B) {
  Out += "\"header\":";
  AppendJsonString(Out, B.Name);
  Out += ",\"leaf\":" + std::to_string(B.Leaf);
  if (B.HasSubLeaf) {
    Out += ",\"subleaf\":" + std::to_string(B.SubLeaf);
  }
}

void AppendLinesJson(std::string &Out, const std::vector<ReportItem> &Items);

void AppendBlockJson(std::string &Out, const ReportBlock &B) {
  Out += "{";
  AppendBlockKey(Out, B);
  if (B.HasRegisters) {
    Out += ",\"registers\":{";
    for (int R = 0; R < 4; ++R) {
      Out += std::string(R ? "," : "") + "\"" + kRegisterNames[R] + "\":" + std::to_string(Register(B.Registers, R));
    }
    Out += "},\"hex\":{";
    for (int R = 0; R < 4; ++R) {
      Out += std::string(R ? "," : "") + "\"" + kRegisterNames[R] + "\":\"" + Hex8(Register(B.Registers, R)) + "\"";
    }
    Out += "}";
  }
  Out += ",\"fields\":[";
  bool First = true;
  for (const ReportItem &Item : B.Items) {
    if (Item.Type != ReportItem::Kind::Field) {
      continue;
    }
    Out += First ? "{" : ",{";
    First = false;
    Out += "\"register\":";
    AppendJsonString(Out, Item.Register);
    Out += ",\"label\":";
    AppendJsonString(Out, Item.Label);
    Out += ",\"value\":" + std::to_string(Item.Number) + "}";
  }
  Out += "]";
  AppendLinesJson(Out, B.Items);
  Out += "}";
}

void AppendBlocksJson(std::string &Out, const std::vector<ReportBlock> &Blocks) {
  Out += "[";
  for (size_t I = 0; I < Blocks.size(); ++I) {
    if (I) {
      Out += ",";
    }
    AppendBlockJson(Out, Blocks[I]);
  }
  Out += "]";
}

// The lines of a block or a section other than fields: "values",
// "descriptors" and "text", each where there is one.
void AppendLinesJson(std::string &Out, const std::vector<ReportItem> &Items) {
  bool First = true;
  if (HasKind(Items, ReportItem::Kind::Value)) {
    Out += ",\"values\":{";
    First = true;
    for (const ReportItem &Item : Items) {
      if (Item.Type != ReportItem::Kind::Value) {
        continue;
      }
      if (!First) {
        Out += ",";
      }
      First = false;
      AppendJsonString(Out, Item.Label);
      Out += ":";
      AppendItemValue(Out, Item);
    }
    Out += "}";
  }
  if (HasKind(Items, ReportItem::Kind::Descriptor)) {
    Out += ",\"descriptors\":[";
    First = true;
    for (const ReportItem &Item : Items) {
      if (Item.Type != ReportItem::Kind::Descriptor) {
        continue;
      }
      Out += First ? "{" : ",{";
      First = false;
      Out += "\"category\":";
      AppendJsonString(Out, Item.Label);
      Out += ",\"description\":";
      AppendJsonString(Out, Item.Value);
      Out += "}";
    }
    Out += "]";
  }
  if (HasKind(Items, ReportItem::Kind::Text)) {
    Out += ",\"text\":";
    AppendTextList(Out, Items);
  }
}

}  // namespace

std::string ReportBlock::Header() const {
  char Numbers[48];
  if (HasSubLeaf) {
    std::snprintf(Numbers, sizeof Numbers, " (Leaf %08X, Sub-Leaf %08X)", Leaf, SubLeaf);
  } else {
    std::snprintf(Numbers, sizeof Numbers, " (Leaf %08X)", Leaf);
  }
  return Name + Numbers;
}

namespace {

// Reads lines into blocks: a header starts one, the register line right
// after it is its registers, every other line an item of the block (or of
// Preamble before the first header).
class BlockReader {
 public:
  BlockReader(std::vector<ReportBlock> &Blocks, std::vector<ReportItem> &Preamble)
      : Blocks_(Blocks), Preamble_(Preamble) {}

  // False for a line at the left margin that is neither a header nor a
  // "NAME = VALUE" line: it is not the report's (a section after it).
  bool Line(std::string_view Line, bool AtTop) {
    ReportBlock Block;
    if (ParseHeaderLine(Line, Block)) {
      Blocks_.push_back(std::move(Block));
      AfterHeader_ = true;
      return true;
    }
    std::vector<ReportItem> &Items = Blocks_.empty() ? Preamble_ : Blocks_.back().Items;
    if (AfterHeader_ && ParseRegisterLine(Line, Blocks_.back().Registers)) {
      Blocks_.back().HasRegisters = true;
      AfterHeader_ = false;
      return true;
    }
    AfterHeader_ = false;
    ReportItem Item;
    if (ParseFieldLine(Line, Item) || ParseDescriptorLine(Line, Item)) {
      Items.push_back(std::move(Item));
      return true;
    }
    // A name given twice in one block (no report does so) stays a line of
    // text, so that "values" keeps one value per name.
    std::vector<ReportItem> Values;
    if (ParseValueLine(Line, Values)) {
      bool Repeated = false;
      for (const ReportItem &V : Values) {
        for (const ReportItem &Old : Items) {
          Repeated = Repeated || (Old.Type == V.Type && Old.Label == V.Label);
        }
      }
      if (!Repeated) {
        Items.insert(Items.end(), Values.begin(), Values.end());
        return true;
      }
    }
    if (AtTop && !Line.empty() && Line[0] != ' ') {
      return false;
    }
    Items.push_back({ReportItem::Kind::Text, "", "", std::string(Line), false, 0});
    return true;
  }

 private:
  std::vector<ReportBlock> &Blocks_;
  std::vector<ReportItem> &Preamble_;
  bool AfterHeader_ = false;
};

// A line of a section: "  NAME: VALUE" is a value, "    ..." goes on with
// the value above it (a long list), "  > LINE" and "  < LINE" are report
// lines under their marker, anything else is text.
void SectionLine(std::string_view Line, ReportSection &S, std::vector<BlockReader> &Readers) {
  if (Line.size() >= 4 && Line.substr(0, 2) == "  " && (Line[2] == '>' || Line[2] == '<') && Line[3] == ' ') {
    const std::string Marker(1, Line[2]);
    size_t N = 0;
    while (N < S.Marked.size() && S.Marked[N].Marker != Marker) {
      ++N;
    }
    if (N == S.Marked.size()) {
      // Two markers at most: room for both up front, so that the readers'
      // references into Marked stay good.
      S.Marked.reserve(2);
      S.Marked.push_back({Marker, {}, {}});
      Readers.emplace_back(S.Marked.back().Blocks, S.Marked.back().Preamble);
    }
    Readers[N].Line(Line.substr(4), false);
    return;
  }
  if (Line.substr(0, 4) == "    " && !S.Items.empty() && S.Items.back().Type == ReportItem::Kind::Value) {
    S.Items.back().Value += " " + std::string(Strip(Line));
    return;
  }
  const std::string_view Inner = Strip(Line);
  const size_t Name = NameLength(Inner);
  if (Line.substr(0, 2) == "  " && Name > 0 && Inner.substr(Name, 2) == ": ") {
    S.Items.push_back({ReportItem::Kind::Value,
                       "",
                       std::string(Inner.substr(0, Name)),
                       std::string(Inner.substr(Name + 2)),
                       false,
                       0});
    return;
  }
  S.Items.push_back({ReportItem::Kind::Text, "", "", std::string(Line), false, 0});
}

// Reads a report's lines into a model one at a time: blocks until the
// first line that is not the report's, then sections.
class ReportModelReader {
 public:
  explicit ReportModelReader(ReportModel &Model) : Model_(Model), Blocks_(Model.Blocks, Model.Preamble) {}

  void Line(std::string_view Line) {
    if (++Number_ == 1 && Line.substr(0, 20) == "UEFI TARVIK Version ") {
      Model_.Banner = std::string(Line);
      return;
    }
    if (Model_.Sections.empty() && Blocks_.Line(Line, true)) {
      return;
    }
    if (!Line.empty() && Line[0] != ' ') {
      Model_.Sections.push_back({std::string(Line), {}, {}});
      Marked_.clear();
      return;
    }
    SectionLine(Line, Model_.Sections.back(), Marked_);
  }

 private:
  ReportModel &Model_;
  BlockReader Blocks_;
  std::vector<BlockReader> Marked_;
  size_t Number_ = 0;
};

void AppendHeadJson(std::string &Out, const ReportModel &Model, const std::string *File) {
  Out += "{";
  if (File != nullptr) {
    Out += "\"file\":";
    AppendJsonString(Out, *File);
    Out += ",";
  }
  Out += "\"banner\":";
  AppendJsonString(Out, Model.Banner);
  if (!Model.Preamble.empty()) {
    Out += ",\"text\":[";
    for (size_t I = 0; I < Model.Preamble.size(); ++I) {
      if (I) {
        Out += ",";
      }
      AppendJsonString(Out, Model.Preamble[I].Value);
    }
    Out += "]";
  }
  Out += ",\"blocks\":";
  AppendBlocksJson(Out, Model.Blocks);
}

// A section, after ",\"sections\":[" for the first, after "," for the others.
void AppendSectionJson(std::string &Out, const ReportSection &S, bool First) {
  Out += First ? ",\"sections\":[{\"title\":" : ",{\"title\":";
  AppendJsonString(Out, S.Title);
  AppendLinesJson(Out, S.Items);
  if (!S.Marked.empty()) {
    Out += ",\"marked\":[";
    for (size_t N = 0; N < S.Marked.size(); ++N) {
      Out += N ? ",{\"marker\":" : "{\"marker\":";
      AppendJsonString(Out, S.Marked[N].Marker);
      Out += ",\"blocks\":";
      AppendBlocksJson(Out, S.Marked[N].Blocks);
      Out += "}";
    }
    Out += "]";
  }
  Out += "}";
}

}  // namespace

ReportModel ModelOfReport(std::string_view Report) {
  ReportModel Model;
  ReportModelReader Reader(Model);
  LineCursor Lines(Report);
  TextLine L;
  while (Lines.Next(L)) {
    Reader.Line(L.Text);
  }
  return Model;
}

std::string ReportJson(const ReportModel &Model, const std::string *File) {
  std::string Out;
  Out.reserve(64 * 1024);
  AppendHeadJson(Out, Model, File);
  for (size_t I = 0; I < Model.Sections.size(); ++I) {
    AppendSectionJson(Out, Model.Sections[I], I == 0);
  }
  Out += Model.Sections.empty() ? "}\n" : "]}\n";
  return Out;
}

struct ReportJsonStream::Reading {
  ReportModel Model;
  ReportModelReader Reader{Model};
};

ReportJsonStream::ReportJsonStream(const std::string *File, bool CrLf)
    : Reading_(std::make_unique<Reading>()),
      HasFile_(File != nullptr),
      File_(File != nullptr ? *File : ""),
      CrLf_(CrLf) {}

ReportJsonStream::~ReportJsonStream() = default;

void ReportJsonStream::Add(std::string_view Text, std::string &Out) {
  Pending_ += Text;
  // Whole lines only: a line end cut in two (CR, then LF) must not read as
  // two, so the lines up to the last LF are read, the rest waits.
  const size_t LastLf = Pending_.rfind('\n');
  if (LastLf == std::string::npos) {
    return;
  }
  Lines(std::string_view(Pending_).substr(0, LastLf + 1), Out);
  Pending_.erase(0, LastLf + 1);
}

void ReportJsonStream::Lines(std::string_view Text, std::string &Out) {
  ReportModel &Model = Reading_->Model;
  LineCursor Cursor(Text);
  TextLine L;
  while (Cursor.Next(L)) {
    Reading_->Reader.Line(L.Text);
    // A section is whole once the next one starts; the report's blocks once
    // the first one does.
    if (!Model.Sections.empty() && !HeadWritten_) {
      AppendHeadJson(Out, Model, HasFile_ ? &File_ : nullptr);
      HeadWritten_ = true;
      Model.Blocks.clear();
      Model.Blocks.shrink_to_fit();
    }
    if (Model.Sections.size() == 2) {
      AppendSectionJson(Out, Model.Sections.front(), SectionsWritten_ == 0);
      ++SectionsWritten_;
      Model.Sections.erase(Model.Sections.begin());
    }
  }
}

void ReportJsonStream::Finish(std::string &Out) {
  Lines(Pending_, Out);
  Pending_.clear();
  ReportModel &Model = Reading_->Model;
  if (!HeadWritten_) {
    AppendHeadJson(Out, Model, HasFile_ ? &File_ : nullptr);
    HeadWritten_ = true;
  }
  for (const ReportSection &S : Model.Sections) {
    AppendSectionJson(Out, S, SectionsWritten_ == 0);
    ++SectionsWritten_;
  }
  Model.Sections.clear();
  Out += SectionsWritten_ == 0 ? "}" : "]}";
  Out += CrLf_ ? "\r\n" : "\n";
}

namespace {

bool BlockFail(const JsonValue &V, const std::string &What, std::string &Error) {
  Error = std::to_string(V.Line) + ": " + What;
  return false;
}

// What BlocksOfJson reads of a document: its file name and each block's
// header, numbers and registers. A report has no more blocks than the
// queries one processor's walk may record (and every walk's worst case is
// checked to fit them).
constexpr JsonShape kJsonRegisters[] = {{"eax"}, {"ebx"}, {"ecx"}, {"edx"}};
constexpr JsonShape kJsonBlock[] = {
    {"header"}, {"leaf"}, {"subleaf"}, {"registers", kJsonRegisters, 4}, {"hex", kJsonRegisters, 4}};
constexpr JsonShape kJsonBlocks[] = {{nullptr, kJsonBlock, 5, kMaxCpuidAnswers}};
// The file's name labels the processor and nothing more: a path is no
// longer than the system's PATH_MAX, so that much is kept of it.
constexpr size_t kMaxFileNameBytes = 4096;
constexpr JsonShape kJsonDocumentMembers[] = {{"file", nullptr, 0, 0, kMaxFileNameBytes}, {"blocks", kJsonBlocks, 1}};
constexpr JsonShape kJsonDocument = {nullptr, kJsonDocumentMembers, 2};

}  // namespace

bool BlocksOfJson(std::string_view Text, size_t &Pos, size_t &Line, std::vector<JsonBlock> &Blocks, std::string &Label,
                  std::string &Error) {
  JsonValue Document;
  if (!ParseJson(Text, Pos, Line, Document, Error, &kJsonDocument)) {
    return false;
  }
  if (Document.Type != JsonValue::Kind::Object) {
    return BlockFail(Document, "a report in JSON is an object", Error);
  }
  const JsonValue *File = Document.Find("file");
  Label = File != nullptr && File->Type == JsonValue::Kind::String ? File->String : "";
  const JsonValue *List = Document.Find("blocks");
  if (List == nullptr || List->Type != JsonValue::Kind::Array) {
    return BlockFail(Document, "a report in JSON has a \"blocks\" array", Error);
  }
  for (size_t N = 0; N < List->Items.size(); ++N) {
    const JsonValue &B = List->Items[N];
    const std::string Which = "block " + std::to_string(N + 1);
    if (B.Type != JsonValue::Kind::Object) {
      return BlockFail(B, Which + " is not an object", Error);
    }
    JsonBlock Out;
    Out.Line = B.Line;
    const JsonValue *Name = B.Find("header");
    if (Name == nullptr || Name->Type != JsonValue::Kind::String || Name->String.empty()) {
      return BlockFail(B, Which + " has no \"header\" name", Error);
    }
    Out.Name = Name->String;
    const std::string What = Which + " (" + QuoteForMessage(Out.Name) + ")";
    const JsonValue *Leaf = B.Find("leaf");
    if (Leaf == nullptr || !Leaf->AsUint32(Out.Leaf)) {
      return BlockFail(B, What + ": \"leaf\" must be a number from 0 to 4294967295", Error);
    }
    if (const JsonValue *Sub = B.Find("subleaf")) {
      if (!Sub->AsUint32(Out.SubLeaf)) {
        return BlockFail(B, What + ": \"subleaf\" must be a number from 0 to 4294967295", Error);
      }
      Out.HasSubLeaf = true;
    }
    if (const JsonValue *Registers = B.Find("registers")) {
      uint32_t *Targets[] = {&Out.Registers.Eax, &Out.Registers.Ebx, &Out.Registers.Ecx, &Out.Registers.Edx};
      for (int R = 0; R < 4; ++R) {
        const JsonValue *V = Registers->Find(kRegisterNames[R]);
        if (V == nullptr || !V->AsUint32(*Targets[R])) {
          return BlockFail(
              B, What + ": \"registers\" needs \"" + kRegisterNames[R] + "\", a number from 0 to 4294967295", Error);
        }
      }
      Out.HasRegisters = true;
    }
    // "hex" writes the registers again for people: where it is given it
    // must say what "registers" says, or the document says two things.
    if (const JsonValue *Hex = B.Find("hex")) {
      if (!Out.HasRegisters) {
        return BlockFail(B, What + ": \"hex\" without \"registers\"", Error);
      }
      for (int R = 0; R < 4; ++R) {
        const JsonValue *V = Hex->Find(kRegisterNames[R]);
        uint32_t Value = 0;
        if (V == nullptr || V->Type != JsonValue::Kind::String || V->String.size() != 8 ||
            !HexNumber(V->String, 8, Value) || Value != Register(Out.Registers, R)) {
          return BlockFail(B,
                           What + ": \"hex\" needs \"" + kRegisterNames[R] + "\" as 8 hex digits, \"" +
                               Hex8(Register(Out.Registers, R)) + "\" as \"registers\" gives it",
                           Error);
        }
      }
    }
    Blocks.push_back(std::move(Out));
  }
  return true;
}

namespace {

struct Entry {
  std::string Key;         // what the difference is shown as
  const ReportItem *Item;  // null for registers
  std::string RegisterText;
};

// Entries pair by kind and key: the family line's "Model" is not the field
// "Model".
std::string PairingKey(const Entry &E) {
  return std::to_string(E.Item == nullptr ? -1 : int(E.Item->Type)) + " " + E.Key;
}

std::vector<Entry> EntriesOf(const ReportBlock &B) {
  std::vector<Entry> Out;
  if (B.HasRegisters) {
    for (int R = 0; R < 4; ++R) {
      Out.push_back({kRegisterLabels[R], nullptr, Hex8(Register(B.Registers, R))});
    }
  }
  for (const ReportItem &Item : B.Items) {
    Out.push_back({Item.Type == ReportItem::Kind::Text ? std::string("text") : Item.Label, &Item, ""});
  }
  return Out;
}

struct Change {
  std::string Key;
  const Entry *A;
  const Entry *B;
};

// Pairs the entries of two blocks by key, the n-th occurrence of a key on
// one side with the n-th on the other; the pairs that differ.
std::vector<Change> Changes(const std::vector<Entry> &A, const std::vector<Entry> &B) {
  std::vector<std::string> Keys;
  std::map<std::string, std::pair<std::vector<const Entry *>, std::vector<const Entry *>>> ByKey;
  for (const Entry &E : A) {
    auto &Slot = ByKey[PairingKey(E)];
    if (Slot.first.empty() && Slot.second.empty()) {
      Keys.push_back(PairingKey(E));
    }
    Slot.first.push_back(&E);
  }
  for (const Entry &E : B) {
    auto &Slot = ByKey[PairingKey(E)];
    if (Slot.first.empty() && Slot.second.empty()) {
      Keys.push_back(PairingKey(E));
    }
    Slot.second.push_back(&E);
  }
  auto Text = [](const Entry *E) { return E == nullptr ? std::string() : E->Item ? E->Item->Value : E->RegisterText; };
  std::vector<Change> Out;
  for (const std::string &Key : Keys) {
    const auto &[InA, InB] = ByKey[Key];
    for (size_t I = 0; I < InA.size() || I < InB.size(); ++I) {
      const Entry *EA = I < InA.size() ? InA[I] : nullptr;
      const Entry *EB = I < InB.size() ? InB[I] : nullptr;
      if (EA != nullptr && EB != nullptr && Text(EA) == Text(EB)) {
        continue;
      }
      Out.push_back({EA != nullptr ? EA->Key : EB->Key, EA, EB});
    }
  }
  return Out;
}

struct BlockDiff {
  const ReportBlock *A;                   // null: only in B
  const ReportBlock *B;                   // null: only in A
  std::vector<Entry> EntriesA, EntriesB;  // what Changes point into
  std::vector<Change> Changes;
};

std::vector<BlockDiff> Differences(const ReportModel &A, const ReportModel &B) {
  std::map<std::string, const ReportBlock *> InB;
  for (const ReportBlock &Block : B.Blocks) {
    InB.emplace(Block.Header(), &Block);
  }
  std::map<std::string, bool> Seen;
  std::vector<BlockDiff> Out;
  for (const ReportBlock &Block : A.Blocks) {
    const std::string Header = Block.Header();
    Seen[Header] = true;
    const auto It = InB.find(Header);
    if (It == InB.end()) {
      Out.push_back({&Block, nullptr, {}, {}, {}});
      continue;
    }
    BlockDiff D{&Block, It->second, EntriesOf(Block), EntriesOf(*It->second), {}};
    D.Changes = Changes(D.EntriesA, D.EntriesB);
    if (!D.Changes.empty()) {
      Out.push_back(std::move(D));
    }
  }
  for (const ReportBlock &Block : B.Blocks) {
    if (Seen.count(Block.Header()) == 0) {
      Out.push_back({nullptr, &Block, {}, {}, {}});
    }
  }
  return Out;
}

}  // namespace

bool SameReports(const ReportModel &A, const ReportModel &B) { return Differences(A, B).empty(); }

std::string ReportDiff(const ReportModel &A, const ReportModel &B, const std::string &NameA, const std::string &NameB) {
  std::string Out;
  for (const BlockDiff &D : Differences(A, B)) {
    if (D.B == nullptr) {
      Out += "only in " + NameA + ": " + D.A->Header() + "\n";
      continue;
    }
    if (D.A == nullptr) {
      Out += "only in " + NameB + ": " + D.B->Header() + "\n";
      continue;
    }
    Out += D.A->Header() + "\n";
    for (const Change &C : D.Changes) {
      auto Text = [](const Entry *E) {
        return E == nullptr ? std::string("(none)") : E->Item ? E->Item->Value : E->RegisterText;
      };
      Out += "  " + C.Key + ": " + Text(C.A) + " -> " + Text(C.B) + "\n";
    }
  }
  return Out;
}

std::string ReportDiffJson(const ReportModel &A, const ReportModel &B, const std::string &NameA,
                           const std::string &NameB) {
  const std::vector<BlockDiff> Diffs = Differences(A, B);
  std::string Out = "{\"a\":";
  AppendJsonString(Out, NameA);
  Out += ",\"b\":";
  AppendJsonString(Out, NameB);
  Out += std::string(",\"identical\":") + (Diffs.empty() ? "true" : "false") + ",\"blocks\":[";
  for (size_t I = 0; I < Diffs.size(); ++I) {
    const BlockDiff &D = Diffs[I];
    if (I) {
      Out += ",";
    }
    Out += "{";
    AppendBlockKey(Out, D.A != nullptr ? *D.A : *D.B);
    if (D.A == nullptr || D.B == nullptr) {
      Out += std::string(",\"only\":\"") + (D.A != nullptr ? "a" : "b") + "\"}";
      continue;
    }
    Out += ",\"changes\":[";
    for (size_t N = 0; N < D.Changes.size(); ++N) {
      const Change &C = D.Changes[N];
      if (N) {
        Out += ",";
      }
      Out += "{\"label\":";
      AppendJsonString(Out, C.Key);
      for (const auto &[Side, E] : {std::pair{"a", C.A}, std::pair{"b", C.B}}) {
        Out += std::string(",\"") + Side + "\":";
        if (E == nullptr) {
          Out += "null";
        } else if (E->Item != nullptr) {
          AppendItemValue(Out, *E->Item);
        } else {
          AppendJsonString(Out, E->RegisterText);
        }
      }
      Out += "}";
    }
    Out += "]}";
  }
  Out += "]}\n";
  return Out;
}
