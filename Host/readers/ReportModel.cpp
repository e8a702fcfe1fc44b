// The report model read from a report's text: its banner, blocks (header,
// register line, fields, values, descriptors and text) and sections.
#include "ReportModel.h"

#include "DumpText.h"

namespace {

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

// "  Signature = GenuineIntel", "Brand String = ...": one item, its value
// text; the family line "  Family = 6  Model = 4E  Stepping = 3": an item
// per number.
bool ParseValueLine(std::string_view Line, std::vector<ReportItem> &Items) {
  ValueLine V{};
  if (!ParseValueLine(AsLineText(Line), V)) {
    return false;
  }
  if (!V.Pairs) {
    Items.push_back({ReportItem::Kind::Value, "", std::string(AsView(V.Name)), std::string(AsView(V.Value)), false, 0});
    return true;
  }
  LineText Rest = V.Text;
  ValuePair P{};
  while (NextValuePair(Rest, P)) {
    Items.push_back(
        {ReportItem::Kind::Value, "", std::string(AsView(P.Name)), std::string(AsView(P.Value)), true, P.Number});
  }
  return true;
}

bool ParseDescriptorLine(std::string_view Line, ReportItem &Item) {
  DescriptorLine D{};
  if (!ParseDescriptorLine(AsLineText(Line), D)) {
    return false;
  }
  Item = {
      ReportItem::Kind::Descriptor, "", std::string(AsView(D.Category)), std::string(AsView(D.Description)), false, 0};
  return true;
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
    // A header's name starts the line: the report's other lines start
    // with spaces, and are not searched for a header's numbers.
    if (!Line.empty() && Line[0] != ' ') {
      ReportBlock Block;
      if (ParseHeaderLine(Line, Block)) {
        Blocks_.push_back(std::move(Block));
        AfterHeader_ = true;
        return true;
      }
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
  const size_t Name = ValueNameLength(AsLineText(Inner));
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

struct ReportModelReader::State {
  explicit State(ReportModel &M) : Model(M), Blocks(M.Blocks, M.Preamble) {}
  ReportModel &Model;
  BlockReader Blocks;
  std::vector<BlockReader> Marked;
  size_t Number = 0;
};

ReportModelReader::ReportModelReader(ReportModel &Model) : State_(std::make_unique<State>(Model)) {}

ReportModelReader::~ReportModelReader() = default;

void ReportModelReader::Line(std::string_view Line) {
  State &S = *State_;
  if (++S.Number == 1 && IsBannerLine(AsLineText(Line))) {
    S.Model.Banner = std::string(Line);
    return;
  }
  if (S.Model.Sections.empty() && S.Blocks.Line(Line, true)) {
    return;
  }
  if (!Line.empty() && Line[0] != ' ') {
    S.Model.Sections.push_back({std::string(Line), {}, {}, {}});
    S.Marked.clear();
    return;
  }
  S.Model.Sections.back().Lines.emplace_back(Line);
  SectionLine(Line, S.Model.Sections.back(), S.Marked);
}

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
