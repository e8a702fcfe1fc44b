/*
 * Turns a host check's verdicts into printable text and into a JSON member. CheckOf makes one
 * verdict per processor, and the caller gathers these in a HostCheck, which the renderers read.
 * The text comes from the shared section printer running on a console firmware that writes to a
 * string. The JSON is built here, with WriteFinding called back for the findings.
 */
#include "CheckViews.h"

#include <algorithm>
#include <string_view>

#include "ConsoleFirmware.h"
#include "Json.h"
#include "Tarvik.h"

namespace {

struct JsonFindings {
  const HostCheck *Check;
  JsonWriter *W;
};

// Form.Line is used just for its marks: they give the order and kind of the values, while
// Form.Members holds the key names in that same order, separated by spaces.
void WriteFinding(VOID *Context, const CheckFinding &Finding) {
  const JsonFindings &J = *static_cast<const JsonFindings *>(Context);
  JsonWriter &W = *J.W;
  W.BeginObject();
  const FindingForm &Form = FormOf(Finding.Rule);
  FindingValue Values[kMaxFindingParts] = {};
  FindingValues(Finding, Values);
  W.Key("rule");
  W.String(Form.Rule);
  std::string_view Members = Form.Members;
  size_t Value = 0;
  for (const CHAR8 *C = Form.Line; *C != 0; ++C) {
    if (!IsFindingMark(*C)) {
      continue;
    }
    // With Members "a b", the first mark takes "a" and leaves "b". The second finds no space, so
    // both min calls clamp to the size and leave an empty view.
    const size_t Space = std::min(Members.find(' '), Members.size());
    W.Key(Members.substr(0, Space));
    Members.remove_prefix(std::min(Space + 1, Members.size()));
    const FindingValue &V = Values[Value++];
    switch (static_cast<FindingValueKind>(*C)) {
      case FindingValueKind::Name:
        W.String(V.Text);
        break;
      case FindingValueKind::Register: {
        std::string Lower = V.Text;
        for (char &L : Lower) {
          L = L >= 'A' && L <= 'Z' ? static_cast<char>(L - 'A' + 'a') : L;
        }
        W.String(Lower);
        break;
      }
      case FindingValueKind::Number:
      case FindingValueKind::Leaf:
        W.Number(V.Number);
        break;
    }
  }
  W.Key("processors");
  W.BeginArray();
  const std::vector<CheckVerdict> &V = J.Check->Verdicts;
  for (size_t I = 0; I < V.size(); ++I) {
    if (FindingHoldsOn(Finding, V[I], V[J.Check->Reference])) {
      W.Number(I);
    }
  }
  W.EndArray();
  W.EndObject();
}

}  // namespace

CheckVerdict CheckOf(CpuidSource &Cpu, uint32_t Number) {
  CheckVerdict Verdict = {};
  Verdict.Number = Number;
  SetCpuidSource(&Cpu);
  CheckProcessor(&Verdict);
  // The source is unset before returning, so the CPUID layer keeps no pointer to the caller's Cpu.
  SetCpuidSource(nullptr);
  ClearCpuidLog();
  return Verdict;
}

std::string RenderCheck(const HostCheck &Check, bool KeepCrLf) {
  std::string Text;
  ConsoleFirmware Firmware(Text, KeepCrLf);
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  PrintCheckSection(Check.View());
  return Text;
}

std::string CheckJsonMember(const HostCheck &Check) {
  // Reference indexes Verdicts directly, so the check must hold at least one processor.
  const CheckVerdict &Reference = Check.Verdicts[Check.Reference];
  const UINTN Level = CheckLevel(Reference);
  std::string Out;
  AppendJsonString(Out, "check");
  Out += ':';
  JsonWriter W(Out);
  W.BeginObject();
  W.Key("level");
  W.String(CheckLevelName(Level));
  W.Key("lacks");
  W.BeginArray();
  for (const CheckLevelRow &Row : kCheckLevels) {
    // Rows of the next level alone count: at level 2 the missing bits of level 3 are listed. With
    // no row one level up, the array stays empty.
    if (Row.Level == Level + 1 && !VerdictHasBit(Reference, Row.Bit)) {
      W.String(kCheckBits[Row.Bit].Name);
    }
  }
  W.EndArray();
  W.Key("findings");
  W.BeginArray();
  JsonFindings Findings = {&Check, &W};
  ForEachCheckFinding(Check.View(), WriteFinding, &Findings);
  W.EndArray();
  W.EndObject();
  return Out;
}

std::string WithCheckMember(const std::string &Document, const HostCheck &Check) {
  return WithJsonMember(Document, CheckJsonMember(Check));
}
