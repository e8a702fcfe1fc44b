// The JSON view of a report model, written: one document on one line.
#include "ReportJson.h"

#include "DumpText.h"
#include "MachineStateText.h"

// An item's value: a number when it reads as one, its text otherwise.
void JsonItemValue(JsonWriter &W, const ReportItem &Item) {
  if (Item.Numeric) {
    W.Number(Item.Number);
  } else {
    W.String(Item.Value);
  }
}

// The members that name a block: its header name, leaf and sub-leaf.
void JsonBlockKey(JsonWriter &W, const ReportBlock &B) {
  W.Key("header");
  W.String(B.Name);
  W.Key("leaf");
  W.Number(B.Leaf);
  if (B.HasSubLeaf) {
    W.Key("subleaf");
    W.Number(B.SubLeaf);
  }
}

namespace {

bool HasKind(const std::vector<ReportItem> &Items, ReportItem::Kind K) {
  for (const ReportItem &Item : Items) {
    if (Item.Type == K) {
      return true;
    }
  }
  return false;
}

void TextList(JsonWriter &W, const std::vector<ReportItem> &Items) {
  W.BeginArray();
  for (const ReportItem &Item : Items) {
    if (Item.Type == ReportItem::Kind::Text) {
      W.String(Item.Value);
    }
  }
  W.EndArray();
}

// The lines of a block or a section other than fields: "values",
// "descriptors" and "text", each where there is one.
void LinesJson(JsonWriter &W, const std::vector<ReportItem> &Items) {
  if (HasKind(Items, ReportItem::Kind::Value)) {
    W.Key("values");
    W.BeginObject();
    for (const ReportItem &Item : Items) {
      if (Item.Type == ReportItem::Kind::Value) {
        W.Key(Item.Label);
        JsonItemValue(W, Item);
      }
    }
    W.EndObject();
  }
  if (HasKind(Items, ReportItem::Kind::Descriptor)) {
    W.Key("descriptors");
    W.BeginArray();
    for (const ReportItem &Item : Items) {
      if (Item.Type == ReportItem::Kind::Descriptor) {
        W.BeginObject();
        W.Key("category");
        W.String(Item.Label);
        W.Key("description");
        W.String(Item.Value);
        W.EndObject();
      }
    }
    W.EndArray();
  }
  if (HasKind(Items, ReportItem::Kind::Text)) {
    W.Key("text");
    TextList(W, Items);
  }
}

// A block's registers and fields are of one shape in every block: each
// is written in a few appends rather than a writer's call a member (the
// calls were the larger part of the JSON writer's time, a report having
// hundreds of fields). The registers are written twice: as numbers, and
// as the register line's hex digits.
void RegistersJson(JsonWriter &W, const CpuidAnswer &A, bool Hex) {
  std::string &Out = W.Value();
  for (int R = 0; R < 4; ++R) {
    Out += R == 0 ? "{\"" : ",\"";
    Out += kJsonRegisterNames[R];
    Out += "\":";
    if (Hex) {
      Out += '"';
      Out += Hex8(RegisterOf(A, R));
      Out += '"';
    } else {
      AppendJsonNumber(Out, RegisterOf(A, R));
    }
  }
  Out += '}';
}

void FieldJson(JsonWriter &W, const ReportItem &Item) {
  std::string &Out = W.Value();
  Out += "{\"register\":";
  AppendJsonString(Out, Item.Register);
  Out += ",\"label\":";
  AppendJsonString(Out, Item.Label);
  Out += ",\"value\":";
  AppendJsonNumber(Out, Item.Number);
  Out += '}';
}

void BlockJson(JsonWriter &W, const ReportBlock &B) {
  W.BeginObject();
  JsonBlockKey(W, B);
  if (B.HasRegisters) {
    W.Key("registers");
    RegistersJson(W, B.Registers, false);
    W.Key("hex");
    RegistersJson(W, B.Registers, true);
  }
  W.Key("fields");
  W.BeginArray();
  for (const ReportItem &Item : B.Items) {
    if (Item.Type == ReportItem::Kind::Field) {
      FieldJson(W, Item);
    }
  }
  W.EndArray();
  LinesJson(W, B.Items);
  W.EndObject();
}

void BlocksJson(JsonWriter &W, const std::vector<ReportBlock> &Blocks) {
  W.BeginArray();
  for (const ReportBlock &B : Blocks) {
    BlockJson(W, B);
  }
  W.EndArray();
}

}  // namespace

namespace {

// The document up to its blocks, the object and the "blocks" array left
// open for them.
void HeadJson(JsonWriter &W, const ReportModel &Model, const std::string *File) {
  W.BeginObject();
  if (File != nullptr) {
    W.Key("file");
    W.String(*File);
  }
  W.Key("banner");
  W.String(Model.Banner);
  if (!Model.Preamble.empty()) {
    W.Key("text");
    W.BeginArray();
    for (const ReportItem &Item : Model.Preamble) {
      W.String(Item.Value);
    }
    W.EndArray();
  }
  W.Key("blocks");
  W.BeginArray();
}

// The machine state section as the document's "machine" member:
//   {"microcode": N or null, ["msrs_readable": false, "msrs_reason": "...",]
//    "msrs": [{"msr": N,
//    "name": "...", "value": N or null, "fields": [{"label", "value"}]}]}
void MachineJson(JsonWriter &W, const ReportSection &S) {
  bool HasMicrocode = false;
  uint64_t Microcode = 0;
  bool Readable = true;
  std::string Reason;
  for (const std::string &Text : S.Lines) {
    const MachineStateLine L = ParseMachineStateLine(Text);
    if (L.Type == MachineStateLine::Kind::Revision) {
      HasMicrocode = L.HasValue;
      Microcode = L.Value;
    }
    if (L.Type == MachineStateLine::Kind::Unreachable) {
      Readable = false;
      Reason = L.Name;
    }
  }
  W.Key("machine");
  W.BeginObject();
  W.Key("microcode");
  if (HasMicrocode) {
    W.Number(Microcode);
  } else {
    W.Null();
  }
  if (!Readable) {
    W.Key("msrs_readable");
    W.Bool(false);
    W.Key("msrs_reason");
    W.String(Reason);
  }
  W.Key("msrs");
  W.BeginArray();
  bool InMsr = false;
  for (const std::string &Text : S.Lines) {
    const MachineStateLine L = ParseMachineStateLine(Text);
    if (L.Type == MachineStateLine::Kind::Msr) {
      if (InMsr) {
        W.EndArray();
        W.EndObject();
      }
      W.BeginObject();
      W.Key("msr");
      W.Number(L.Index);
      W.Key("name");
      W.String(L.Name);
      W.Key("value");
      if (L.HasValue) {
        W.Number(L.Value);
      } else {
        W.Null();
      }
      W.Key("fields");
      W.BeginArray();
      InMsr = true;
    } else if (L.Type == MachineStateLine::Kind::Field && InMsr) {
      W.BeginObject();
      W.Key("label");
      W.String(L.Name);
      W.Key("value");
      W.Number(L.Value);
      W.EndObject();
    }
  }
  if (InMsr) {
    W.EndArray();
    W.EndObject();
  }
  W.EndArray();
  W.EndObject();
}

// One section; the first opens the "sections" array. False for the machine
// state section, which is the document's "machine" member instead (it comes
// before every other section).
bool SectionJson(JsonWriter &W, const ReportSection &S, bool First) {
  if (First && S.Title == kMachineStateTitle) {
    MachineJson(W, S);
    return false;
  }
  if (First) {
    W.Key("sections");
    W.BeginArray();
  }
  W.BeginObject();
  W.Key("title");
  W.String(S.Title);
  LinesJson(W, S.Items);
  if (!S.Marked.empty()) {
    W.Key("marked");
    W.BeginArray();
    for (const auto &M : S.Marked) {
      W.BeginObject();
      W.Key("marker");
      W.String(M.Marker);
      W.Key("blocks");
      BlocksJson(W, M.Blocks);
      W.EndObject();
    }
    W.EndArray();
  }
  W.EndObject();
  return true;
}

// Closes what the head and the sections left open.
void EndJson(JsonWriter &W, size_t Sections) {
  if (Sections != 0) {
    W.EndArray();
  }
  W.EndObject();
}

}  // namespace

std::string ReportJson(const ReportModel &Model, const std::string *File) {
  std::string Out;
  Out.reserve(64 * 1024);
  JsonWriter W(Out);
  HeadJson(W, Model, File);
  for (const ReportBlock &B : Model.Blocks) {
    BlockJson(W, B);
  }
  W.EndArray();
  size_t Listed = 0;
  for (const ReportSection &S : Model.Sections) {
    Listed += SectionJson(W, S, Listed == 0) ? 1 : 0;
  }
  EndJson(W, Listed);
  Out += "\n";
  return Out;
}

struct ReportJsonStream::Reading {
  ReportModel Model;
  ReportModelReader Reader{Model};
  std::string Unused;
  JsonWriter Writer{Unused};
};

ReportJsonStream::ReportJsonStream(const std::string *File, bool CrLf)
    : Reading_(std::make_unique<Reading>()),
      HasFile_(File != nullptr),
      File_(File != nullptr ? *File : ""),
      CrLf_(CrLf) {}

ReportJsonStream::~ReportJsonStream() = default;

void ReportJsonStream::Add(std::string_view Text, std::string &Out) {
  // Whole lines only: a line end cut in two (CR, then LF) must not read as
  // two, so the lines up to the last LF are read, the rest waits.
  const size_t LastLf = Text.rfind('\n');
  if (LastLf == std::string_view::npos) {
    Pending_ += Text;
    return;
  }
  if (Pending_.empty()) {
    Lines(Text.substr(0, LastLf + 1), Out);
  } else {
    Pending_ += Text.substr(0, LastLf + 1);
    Lines(Pending_, Out);
    Pending_.clear();
  }
  Pending_ += Text.substr(LastLf + 1);
}

// Writes the blocks that are whole: every one but the last while the
// report goes on (the next line may be one of the last block's), all of
// them once a section has started or the text has ended (End), and then
// closes the "blocks" array. So only the block being read is held.
void ReportJsonStream::Blocks(bool End) {
  ReportModel &Model = Reading_->Model;
  JsonWriter &W = Reading_->Writer;
  if (!HeadWritten_) {
    HeadJson(W, Model, HasFile_ ? &File_ : nullptr);
    HeadWritten_ = true;
  }
  const size_t Whole = End ? Model.Blocks.size() : Model.Blocks.size() - 1;
  for (size_t I = 0; I < Whole; ++I) {
    BlockJson(W, Model.Blocks[I]);
  }
  Model.Blocks.erase(Model.Blocks.begin(), Model.Blocks.begin() + static_cast<std::ptrdiff_t>(Whole));
  if (End) {
    W.EndArray();
    BlocksWritten_ = true;
  }
}

void ReportJsonStream::Lines(std::string_view Text, std::string &Out) {
  ReportModel &Model = Reading_->Model;
  JsonWriter &W = Reading_->Writer;
  W.WriteTo(Out);
  LineCursor Cursor(Text);
  TextLine L;
  while (Cursor.Next(L)) {
    Reading_->Reader.Line(L.Text);
    // The banner and the lines before the first header are whole once a
    // block or a section starts; a block once the next one does.
    if (!BlocksWritten_ && !Model.Sections.empty()) {
      Blocks(true);
      Model.Blocks.shrink_to_fit();
    } else if (!BlocksWritten_ && Model.Blocks.size() >= 2) {
      Blocks(false);
    }
    if (Model.Sections.size() == 2) {
      SectionsWritten_ += SectionJson(W, Model.Sections.front(), SectionsWritten_ == 0) ? 1 : 0;
      Model.Sections.erase(Model.Sections.begin());
    }
  }
}

void ReportJsonStream::Finish(std::string &Out) {
  Lines(Pending_, Out);
  Pending_.clear();
  ReportModel &Model = Reading_->Model;
  JsonWriter &W = Reading_->Writer;
  W.WriteTo(Out);
  if (!BlocksWritten_) {
    Blocks(true);
  }
  for (const ReportSection &S : Model.Sections) {
    SectionsWritten_ += SectionJson(W, S, SectionsWritten_ == 0) ? 1 : 0;
  }
  Model.Sections.clear();
  EndJson(W, SectionsWritten_);
  Out += CrLf_ ? "\r\n" : "\n";
}
