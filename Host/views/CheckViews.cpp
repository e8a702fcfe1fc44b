/*
 * Collects a processor's check verdict through a CPUID source, and turns a set of verdicts into
 * the printed section or into JSON. Collecting works through state shared outside these functions:
 * the source is installed, the check runs, and the source is removed again. For JSON, a callback
 * writes one object per finding straight into the array its caller has opened, and the finished
 * member can be spliced into an existing document.
 */
#include "CheckViews.h"

#include "ConsoleFirmware.h"
#include "Json.h"
#include "ReportJson.h"
#include "Tarvik.h"

namespace {

// Indexed by the value of CheckRule, so the order here has to follow that enum.
constexpr const char *kRuleNames[] = {"requires", "xsave", "topology", "uniform", "microcode"};

struct JsonFindings {
  const HostCheck *Check;
  JsonWriter *W;
};

// Finding.Row is an index into a different table for each rule, so it means nothing until Rule is
// known.
void WriteFinding(VOID *Context, const CheckFinding &Finding) {
  const JsonFindings &J = *static_cast<const JsonFindings *>(Context);
  JsonWriter &W = *J.W;
  W.BeginObject();
  W.Key("rule");
  W.String(kRuleNames[static_cast<int>(Finding.Rule)]);
  switch (Finding.Rule) {
    case CheckRule::Requires: {
      const CheckRequiresRow &Row = kCheckRequires[Finding.Row];
      W.Key("feature");
      W.String(kCheckBits[Row.Feature].Name);
      W.Key("requires");
      W.String(kCheckBits[Row.Requires].Name);
      break;
    }
    case CheckRule::Xsave: {
      const CheckXsaveRow &Row = kCheckXsave[Finding.Row];
      W.Key("feature");
      W.String(kCheckBits[Row.Feature].Name);
      W.Key("register");
      W.String(Row.Register == XsaveRegister::Xcr0 ? "xcr0" : "xss");
      W.Key("component");
      W.Number(Row.Component);
      break;
    }
    case CheckRule::Topology:
      W.Key("leaf");
      W.Number(kTopologyLeaves[Finding.Row]);
      W.Key("subleaf");
      W.Number(Finding.SubLeaf);
      W.Key("problem");
      W.String(kTopologyProblemNames[static_cast<int>(Finding.Problem)]);
      break;
    case CheckRule::Uniform: {
      const CheckUniformRow &Row = kCheckUniform[Finding.Row];
      W.Key("leaf");
      W.Number(kCheckQueries[Row.Query].Leaf);
      W.Key("subleaf");
      W.Number(kCheckQueries[Row.Query].SubLeaf);
      W.Key("register");
      W.String(kJsonRegisterNames[static_cast<int>(Row.Register)]);
      break;
    }
    case CheckRule::Microcode:
      break;
  }
  W.Key("processors");
  W.BeginArray();
  const std::vector<CheckVerdict> &V = J.Check->Verdicts;
  for (size_t I = 0; I < V.size(); ++I) {
    if (FindingHoldsOn(Finding, V[I], V[J.Check->Reference])) {
      // Writes the position in Verdicts, not the verdict's Number.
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
  SetCpuidSource(nullptr);
  ClearCpuidLog();
  return Verdict;
}

std::string RenderCheck(const HostCheck &Check, bool KeepCrLf) {
  std::string Text;
  ConsoleFirmware Firmware(Text, KeepCrLf);
  // Has to come before the print, which is given no output target of its own.
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  PrintCheckSection(Check.View());
  return Text;
}

std::string CheckJsonMember(const HostCheck &Check) {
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
    // Only the next level up counts: at Level 2 the rows of level 3 are tested, and with no such
    // row the list stays empty.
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
  std::string Out = Document;
  const size_t Close = Out.rfind('}');
  if (Close != std::string::npos) {
    // The last brace closes the outer object, so {"a":1} becomes {"a":1,"check":{...}} and the
    // line end after it is kept. The leading comma relies on the object already having a member.
    Out.insert(Close, "," + CheckJsonMember(Check));
  }
  return Out;
}
