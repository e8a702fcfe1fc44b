// The field-level diff of two report models, as text lines and as JSON.
#include <map>

#include "DumpText.h"
#include "ReportJson.h"

namespace {

// One comparable line of a block. Item is borrowed from the report model, which must outlive the
// entry.
struct Entry {
  std::string Key;         // what the difference is shown as
  const ReportItem *Item;  // null for registers
  std::string RegisterText;
};

// Entries pair by kind and key: the family line's "Model" is not the field
// "Model".
std::string PairingKey(const Entry &E) {
  // The kind's number ends at the first space, so keys of different kinds cannot collide whatever
  // the label holds; registers take -1.
  return std::to_string(E.Item == nullptr ? -1 : int(E.Item->Type)) + " " + E.Key;
}

std::vector<Entry> EntriesOf(const ReportBlock &B) {
  std::vector<Entry> Out;
  if (B.HasRegisters) {
    for (int R = 0; R < 4; ++R) {
      Out.push_back({kRegisterLineLabels[R], nullptr, Hex8(RegisterOf(B.Registers, R))});
    }
  }
  for (const ReportItem &Item : B.Items) {
    // Text lines have no label to tell them apart, so they share one key and pair up by position.
    Out.push_back({Item.Type == ReportItem::Kind::Text ? std::string("text") : Item.Label, &Item, ""});
  }
  return Out;
}

// One differing pair. A or B is null where that side has no counterpart; otherwise they point into
// the entry lists given to Changes, which must stay alive.
struct Change {
  std::string Key;
  const Entry *A;
  const Entry *B;
};

// Pairs the entries of two blocks by key, the n-th occurrence of a key on
// one side with the n-th on the other; the pairs that differ.
std::vector<Change> Changes(const std::vector<Entry> &A, const std::vector<Entry> &B) {
  // The map sorts its keys, so this list keeps the order of first appearance: those of A, then
  // those found only in B.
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
    // Runs to the longer side. With texts x, y in A and only x in B, the first pair is equal and
    // skipped, and y is reported against null. A line inserted in front shifts all later pairs of
    // that key.
    for (size_t I = 0; I < InA.size() || I < InB.size(); ++I) {
      const Entry *EA = I < InA.size() ? InA[I] : nullptr;
      const Entry *EB = I < InB.size() ? InB[I] : nullptr;
      // The null tests matter because Text gives an empty string for a missing entry, which would
      // otherwise equal an entry whose value is empty.
      if (EA != nullptr && EB != nullptr && Text(EA) == Text(EB)) {
        continue;
      }
      Out.push_back({EA != nullptr ? EA->Key : EB->Key, EA, EB});
    }
  }
  return Out;
}

// Changes holds pointers into the two entry vectors beside it. Moving a BlockDiff keeps those
// vectors' buffers and so the pointers; a copy would still point into the original.
struct BlockDiff {
  const ReportBlock *A;                   // null: only in B
  const ReportBlock *B;                   // null: only in A
  std::vector<Entry> EntriesA, EntriesB;  // what Changes point into
  std::vector<Change> Changes;
};

std::vector<BlockDiff> Differences(const ReportModel &A, const ReportModel &B) {
  std::map<std::string, const ReportBlock *> InB;
  for (const ReportBlock &Block : B.Blocks) {
    // emplace keeps the first block of a header, so a later one with the same header in B is not
    // compared.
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
    // Takes the addresses of D's own entries, so both lists must be filled in first and left
    // unchanged afterwards.
    D.Changes = Changes(D.EntriesA, D.EntriesB);
    // Equal blocks are dropped here, which lets an empty result mean that no block differs.
    if (!D.Changes.empty()) {
      Out.push_back(std::move(D));
    }
  }
  // Blocks only in B come last, after everything found while walking A.
  for (const ReportBlock &Block : B.Blocks) {
    if (Seen.count(Block.Header()) == 0) {
      Out.push_back({nullptr, &Block, {}, {}, {}});
    }
  }
  return Out;
}

}  // namespace

// Only blocks are compared: a different banner, preamble or section does not make two reports
// differ.
bool SameReports(const ReportModel &A, const ReportModel &B) { return Differences(A, B).empty(); }

// Gives an empty string when no block differs. A changed entry reads "  Key: old -> new" under its
// block's header.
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
        // A missing side is spelled out here, so that it can be told from an empty value.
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
  std::string Out;
  JsonWriter W(Out);
  W.BeginObject();
  W.Key("a");
  W.String(NameA);
  W.Key("b");
  W.String(NameB);
  W.Key("identical");
  W.Bool(Diffs.empty());
  W.Key("blocks");
  W.BeginArray();
  for (const BlockDiff &D : Diffs) {
    W.BeginObject();
    // Either side will do when both exist, as they were paired by the same header.
    JsonBlockKey(W, D.A != nullptr ? *D.A : *D.B);
    if (D.A == nullptr || D.B == nullptr) {
      W.Key("only");
      W.String(D.A != nullptr ? "a" : "b");
      W.EndObject();
      continue;
    }
    W.Key("changes");
    W.BeginArray();
    for (const Change &C : D.Changes) {
      W.BeginObject();
      W.Key("label");
      W.String(C.Key);
      // Both sides are written for every change, with null standing for a missing entry.
      for (const auto &[Side, E] : {std::pair{"a", C.A}, std::pair{"b", C.B}}) {
        W.Key(Side);
        if (E == nullptr) {
          W.Null();
        } else if (E->Item != nullptr) {
          JsonItemValue(W, *E->Item);
        } else {
          W.String(E->RegisterText);
        }
      }
      W.EndObject();
    }
    W.EndArray();
    W.EndObject();
  }
  W.EndArray();
  W.EndObject();
  Out += "\n";
  return Out;
}
