#include "ReportModel.h"

#include <map>

#include "DumpText.h"
#include "Json.h"
#include "LogicalProcessors.h"

namespace {

constexpr const char *kRegisterNames[] = {"eax", "ebx", "ecx", "edx"};

uint32_t Register(const CpuidAnswer &A, int R) { return R == 0 ? A.Eax : R == 1 ? A.Ebx : R == 2 ? A.Ecx : A.Edx; }

// Hex digits (1 to MaxDigits of them) and nothing else.
bool HexNumber(std::string_view S, size_t MaxDigits, uint32_t &Value) {
  TextCursor C(S);
  return C.Hex32(Value, 1, MaxDigits) && C.AtEnd();
}

bool ParseHeaderLine(std::string_view Line, ReportBlock &B) {
  HeaderLine H{};
  if (ParseHeaderLine(AsLineText(Line), H) != HeaderFault::None) {
    return false;
  }
  B.Name = std::string(AsView(H.Name));
  B.Leaf = H.Leaf;
  B.HasSubLeaf = H.Form == HeaderForm::SubLeaf;
  B.SubLeaf = H.SubLeaf;
  return true;
}

// The register line as printed (hex digits of either case).
bool ParseRegisterLine(std::string_view Line, CpuidAnswer &A) {
  const RegisterLine R = ParseRegisterLine(AsLineText(Line));
  if (R.Fault != RegisterLineFault::None || !R.Exact) {
    return false;
  }
  A = {R.Registers.Eax, R.Registers.Ebx, R.Registers.Ecx, R.Registers.Edx};
  return true;
}

bool ParseFieldLine(std::string_view Line, ReportItem &Item) {
  FieldLine F{};
  if (!ParseFieldLine(AsLineText(Line), F)) {
    return false;
  }
  Item = {ReportItem::Kind::Field,
          kFieldRegisterNames[static_cast<UINT8>(F.Register)],
          std::string(AsView(F.Label)),
          std::string(AsView(F.Value)),
          true,
          F.Number};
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
  CHAR8 Numbers[kHeaderNumbersSize];
  FormatHeaderNumbers(Leaf, HasSubLeaf ? HeaderForm::SubLeaf : HeaderForm::Leaf, SubLeaf, Numbers);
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

}  // namespace

ReportModel ModelOfReport(std::string_view Report) {
  ReportModel Model;
  BlockReader Blocks(Model.Blocks, Model.Preamble);
  std::vector<BlockReader> Marked;
  LineCursor Lines(Report);
  TextLine L;
  while (Lines.Next(L)) {
    const std::string_view Line = L.Text;
    if (L.Number == 1 && IsBannerLine(AsLineText(Line))) {
      Model.Banner = std::string(Line);
      continue;
    }
    if (Model.Sections.empty() && Blocks.Line(Line, true)) {
      continue;
    }
    if (!Line.empty() && Line[0] != ' ') {
      Model.Sections.push_back({std::string(Line), {}, {}});
      Marked.clear();
      continue;
    }
    SectionLine(Line, Model.Sections.back(), Marked);
  }
  return Model;
}

std::string ReportJson(const ReportModel &Model, const std::string *File) {
  std::string Out;
  Out.reserve(64 * 1024);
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
  if (!Model.Sections.empty()) {
    Out += ",\"sections\":[";
    for (size_t I = 0; I < Model.Sections.size(); ++I) {
      const ReportSection &S = Model.Sections[I];
      Out += I ? ",{\"title\":" : "{\"title\":";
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
    Out += "]";
  }
  Out += "}\n";
  return Out;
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
constexpr JsonShape kJsonBlock[] = {{"header"}, {"leaf"}, {"subleaf"}, {"registers", kJsonRegisters, 4}};
constexpr JsonShape kJsonBlocks[] = {{nullptr, kJsonBlock, 4, kMaxCpuidAnswers}};
constexpr JsonShape kJsonDocumentMembers[] = {{"file"}, {"blocks", kJsonBlocks, 1}};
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
      Out.push_back({kRegisterLineLabels[R], nullptr, Hex8(Register(B.Registers, R))});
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
