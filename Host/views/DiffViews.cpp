// The application's diff run on the host, its events written as text or
// JSON.
#include "DiffViews.h"

#include <vector>

#include "ConsoleFirmware.h"
#include "FirmwareContext.h"
#include "ReportJson.h"
#include "Tarvik.h"
#include "Utf8.h"

namespace {

// The diff's 8-bit text (each character the code point of its byte) as
// UTF-8, as the tool writes every report.
std::string AsString(LineText Text) {
  std::string Out;
  for (UINTN I = 0; I < Text.Length; ++I) {
    // The cast keeps a byte such as 0xE9 at 233. Where CHAR8 is signed, it would otherwise be
    // negative and widen to a wrong code point.
    AppendUtf8(Out, static_cast<UINT8>(Text.Start[I]));
  }
  return Out;
}

// The application's diff on the console firmware's pool.
DiffResult Diff(const DiffInput &A, const DiffInput &B, const DiffVisitor *Visitor, const LineSink *Sink) {
  std::string Unused;
  ConsoleFirmware Firmware(Unused, false);
  // Must come before the diff, which finds its pool through this context. Unused takes whatever
  // the firmware's console would print.
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  const std::u16string Wide[2] = {FromUtf8(A.Text), FromUtf8(B.Text)};
  // The sides hold bare pointers into Wide and the names, so those must stay alive and unchanged
  // until the diff returns.
  const DiffSide Sides[2] = {{Wide[0].data(), Wide[0].size(), A.Name.c_str()},
                             {Wide[1].data(), Wide[1].size(), B.Name.c_str()}};
  // One of the two is used: the visitor when there is one, else the sink, which must then not be
  // null.
  return Visitor != nullptr ? VisitReportDifferences(Sides[0], Sides[1], *Visitor)
                            : DiffReports(Sides[0], Sides[1], "", *Sink);
}

void AppendLine(VOID *Context, const CHAR8 *Line) {
  std::string &Out = *static_cast<std::string *>(Context);
  Out += AsString({Line, TextLength(Line)});
  Out += '\n';
}

// An event as the JSON writer needs it after the diff is done.
struct HeldValue {
  bool Present = false;
  std::string Text;
  bool Numeric = false;
  uint32_t Number = 0;
};
// Strings are owned copies because Diff's wide texts and firmware are locals, gone by the time the
// events are written. Block keeps its defaults when the event carries none.
struct HeldEvent {
  DiffEventKind Kind;
  size_t Side;
  std::string Title;
  bool HasBlock = false;
  ReportBlock Block;
  std::string Label;
  HeldValue Values[2];
};

// Appends in the order the diff reports. WriteGroups relies on that order, since a change names no
// owner and belongs to the block or section event before it.
void Hold(VOID *Context, const DiffEvent &Event) {
  HeldEvent Held{Event.Kind, Event.Side, AsString(Event.Title), Event.Block != nullptr, {}, AsString(Event.Label), {}};
  if (Event.Block != nullptr) {
    Held.Block.Name = AsString(Event.Block->Name);
    Held.Block.Leaf = Event.Block->Leaf;
    Held.Block.HasSubLeaf = Event.Block->Form == HeaderForm::SubLeaf;
    Held.Block.SubLeaf = Event.Block->SubLeaf;
  }
  for (size_t Side = 0; Side < 2; ++Side) {
    const DiffValue &V = Event.Values[Side];
    Held.Values[Side] = {V.Present, AsString(V.Text), V.Numeric, V.Number};
  }
  static_cast<std::vector<HeldEvent> *>(Context)->push_back(std::move(Held));
}

void WriteChange(JsonWriter &W, const HeldEvent &E, bool Under) {
  W.BeginObject();
  W.Key("label");
  W.String(E.Label);
  // A change's Title is the heading it stands under. It is written for section changes that have
  // one and left out for block changes.
  if (Under && !E.Title.empty()) {
    W.Key("under");
    W.String(E.Title);
  }
  for (size_t Side = 0; Side < 2; ++Side) {
    W.Key(Side == 0 ? "a" : "b");
    const HeldValue &V = E.Values[Side];
    // Presence is tested first, so a missing value is null even though its Number is 0.
    if (!V.Present) {
      W.Null();
    } else if (V.Numeric) {
      W.Number(V.Number);
    } else {
      W.String(V.Text);
    }
  }
  W.EndObject();
}

// One object per event of Kind (for blocks, also each block only one side
// has), its members from Opening, then the changes that follow it.
template <typename Open>
void WriteGroups(JsonWriter &W, const std::vector<HeldEvent> &Events, DiffEventKind Kind, Open Opening) {
  for (size_t I = 0; I < Events.size(); ++I) {
    const HeldEvent &E = Events[I];
    // Change events match neither test, so the outer loop passes over those the inner loop has
    // already written.
    if (E.Kind != Kind && !(Kind == DiffEventKind::Block && E.Kind == DiffEventKind::OnlyIn)) {
      continue;
    }
    W.BeginObject();
    Opening(E);
    // A block that one side lacks has nothing to compare, so its object ends with "only" and gets
    // no "changes" array.
    if (E.Kind == DiffEventKind::OnlyIn) {
      W.Key("only");
      W.String(E.Side == 0 ? "a" : "b");
      W.EndObject();
      continue;
    }
    W.Key("changes");
    W.BeginArray();
    // Stops at the first event that is not a change. For Block, Change, Change, Section, Change,
    // the block gets two changes and the section one.
    for (size_t J = I + 1; J < Events.size() && Events[J].Kind == DiffEventKind::Change; ++J) {
      WriteChange(W, Events[J], Kind == DiffEventKind::Section);
    }
    W.EndArray();
    W.EndObject();
  }
}

}  // namespace

DiffResult DiffReportTexts(const DiffInput &A, const DiffInput &B, std::string &Out) {
  const LineSink Sink = {AppendLine, &Out};
  return Diff(A, B, nullptr, &Sink);
}

DiffResult DiffReportJson(const DiffInput &A, const DiffInput &B, std::string &Out) {
  std::vector<HeldEvent> Events;
  const DiffVisitor Visitor = {Hold, &Events};
  const DiffResult Result = Diff(A, B, &Visitor, nullptr);
  // Leaves before the writer starts, so on these outcomes Out has no half-written document and the
  // caller reads the reason from Result.
  if (Result.Outcome == DiffResult::kUnreadable || Result.Outcome == DiffResult::kNoMemory) {
    return Result;
  }
  // Looks ahead over the events because "sections" and "not_compared" are left out when empty,
  // while "blocks" is written even as an empty array.
  bool Sections = false;
  bool NotCompared = false;
  for (const HeldEvent &E : Events) {
    Sections = Sections || E.Kind == DiffEventKind::Section;
    NotCompared = NotCompared || E.Kind == DiffEventKind::NotCompared;
  }
  JsonWriter W(Out);
  W.BeginObject();
  W.Key("a");
  W.String(A.Name);
  W.Key("b");
  W.String(B.Name);
  W.Key("identical");
  W.Bool(Result.Outcome == DiffResult::kSame);
  W.Key("blocks");
  W.BeginArray();
  // The three lists are separate passes over the same events, so the JSON groups them by kind even
  // if the diff reported them mixed.
  WriteGroups(W, Events, DiffEventKind::Block, [&](const HeldEvent &E) { JsonBlockKey(W, E.Block); });
  W.EndArray();
  if (Sections) {
    W.Key("sections");
    W.BeginArray();
    WriteGroups(W, Events, DiffEventKind::Section, [&](const HeldEvent &E) {
      W.Key("section");
      W.String(E.Title);
    });
    W.EndArray();
  }
  if (NotCompared) {
    W.Key("not_compared");
    W.BeginArray();
    for (const HeldEvent &E : Events) {
      if (E.Kind == DiffEventKind::NotCompared) {
        W.BeginObject();
        W.Key("section");
        W.String(E.Title);
        W.Key("only");
        W.String(E.Side == 0 ? "a" : "b");
        W.EndObject();
      }
    }
    W.EndArray();
  }
  W.EndObject();
  Out += "\n";
  return Result;
}
