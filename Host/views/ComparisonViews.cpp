/*
 * Writes a saved comparison's lines back as text or as a JSON member. The first line is parsed for
 * the outcome and the name, and the later ones are carried over as they stand.
 */
#include "ComparisonViews.h"

#include "Json.h"
#include "LineForms.h"
#include "TextCursor.h"

std::string RenderComparison(const std::vector<std::string> &Lines, bool KeepCrLf) {
  std::string Out;
  for (const std::string &Line : Lines) {
    Out += Line;
    Out += KeepCrLf ? "\r\n" : "\n";
  }
  return Out;
}

std::string ComparisonJsonMember(const std::vector<std::string> &Lines) {
  // Lines must not be empty here, as front() needs a line; WithComparisonMember checks that first.
  const ComparisonLine Lead = ParseComparisonLine(AsLineText(Lines.front()));
  constexpr const char *kOutcomes[] = {"unchanged", "changed", "not compared"};
  std::string Out;
  AppendJsonString(Out, "comparison");
  Out += ':';
  JsonWriter W(Out);
  W.BeginObject();
  W.Key("outcome");
  // The enum's value is the index, so kOutcomes must keep the order of ComparisonLineKind.
  W.String(kOutcomes[static_cast<int>(Lead.Kind)]);
  W.Key("with");
  W.String(std::string(kComparisonFolder) + std::string(Lead.Name.Start, Lead.Name.Length));
  if (Lead.Kind == ComparisonLineKind::NotCompared) {
    W.Key("reason");
    W.String(std::string_view(Lead.Reason.Start, Lead.Reason.Length));
  } else {
    W.Key("lines");
    W.BeginArray();
    for (size_t I = 1; I < Lines.size(); ++I) {
      W.String(Lines[I]);
    }
    W.EndArray();
  }
  W.EndObject();
  return Out;
}

std::string WithComparisonMember(const std::string &Document, const std::vector<std::string> &Lines) {
  return Lines.empty() ? Document : WithJsonMember(Document, ComparisonJsonMember(Lines));
}
