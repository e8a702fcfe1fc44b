// The JSON view of a report model, written: one document on one line.
#include "ReportJson.h"

#include "DumpText.h"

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

void BlockJson(JsonWriter &W, const ReportBlock &B) {
  W.BeginObject();
  JsonBlockKey(W, B);
  if (B.HasRegisters) {
    W.Key("registers");
    W.BeginObject();
    for (int R = 0; R < 4; ++R) {
      W.Key(kJsonRegisterNames[R]);
      W.Number(RegisterOf(B.Registers, R));
    }
    W.EndObject();
    W.Key("hex");
    W.BeginObject();
    for (int R = 0; R < 4; ++R) {
      W.Key(kJsonRegisterNames[R]);
      W.String(Hex8(RegisterOf(B.Registers, R)));
    }
    W.EndObject();
  }
  W.Key("fields");
  W.BeginArray();
  for (const ReportItem &Item : B.Items) {
    if (Item.Type == ReportItem::Kind::Field) {
      W.BeginObject();
      W.Key("register");
      W.String(Item.Register);
      W.Key("label");
      W.String(Item.Label);
      W.Key("value");
      W.Number(Item.Number);
      W.EndObject();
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

std::string ReportJson(const ReportModel &Model, const std::string *File) {
  std::string Out;
  Out.reserve(64 * 1024);
  JsonWriter W(Out);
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
  BlocksJson(W, Model.Blocks);
  if (!Model.Sections.empty()) {
    W.Key("sections");
    W.BeginArray();
    for (const ReportSection &S : Model.Sections) {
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
    }
    W.EndArray();
  }
  W.EndObject();
  Out += "\n";
  return Out;
}
