/*
 * Runs the application's check on a CPU source and presents the verdicts as console text or as
 * JSON. CheckOf makes one verdict per call; a HostCheck gathers them and names one as the
 * reference. RenderCheck lets the application print its section into a string, while
 * CheckJsonMember builds the JSON by having ForEachCheckFinding call AppendFinding for each
 * finding. WithCheckMember splices that member into a finished document.
 */
#include "CheckViews.h"

#include "ConsoleFirmware.h"
#include "Json.h"
#include "Tarvik.h"

namespace {

// Indexed by the numeric value of CheckRule, so the order has to follow that enumeration; the
// register names below depend on theirs in the same way.
constexpr const char *kRuleNames[] = {"requires", "xsave", "topology", "uniform"};
constexpr const char *kJsonRegisterNames[] = {"eax", "ebx", "ecx", "edx"};

// What AppendFinding needs from one call to the next, passed through the walk's untyped context
// pointer. First decides whether a comma goes before the object.
struct JsonFindings {
  const HostCheck *Check;
  std::string *Out;
  bool First;
};

// Writes the comma first, so it suits members after an object's first one.
void AppendMember(std::string &Out, const char *Name) {
  Out += ',';
  AppendJsonString(Out, Name);
  Out += ':';
}

// Finding.Row is an index into a different table for each rule, so it can be read only after the
// switch on Rule. A finding comes out as
// {"rule":"requires","feature":...,"requires":...,"processors":[0,2]}.
void AppendFinding(VOID *Context, const CheckFinding &Finding) {
  JsonFindings &J = *static_cast<JsonFindings *>(Context);
  std::string &Out = *J.Out;
  Out += J.First ? "{" : ",{";
  J.First = false;
  AppendJsonString(Out, "rule");
  Out += ':';
  AppendJsonString(Out, kRuleNames[static_cast<int>(Finding.Rule)]);
  switch (Finding.Rule) {
    case CheckRule::Requires: {
      const CheckRequiresRow &Row = kCheckRequires[Finding.Row];
      AppendMember(Out, "feature");
      AppendJsonString(Out, kCheckBits[Row.Feature].Name);
      AppendMember(Out, "requires");
      AppendJsonString(Out, kCheckBits[Row.Requires].Name);
      break;
    }
    case CheckRule::Xsave: {
      const CheckXsaveRow &Row = kCheckXsave[Finding.Row];
      AppendMember(Out, "feature");
      AppendJsonString(Out, kCheckBits[Row.Feature].Name);
      AppendMember(Out, "register");
      AppendJsonString(Out, Row.Register == XsaveRegister::Xcr0 ? "xcr0" : "xss");
      AppendMember(Out, "component");
      Out += std::to_string(Row.Component);
      break;
    }
    case CheckRule::Topology:
      AppendMember(Out, "leaf");
      Out += std::to_string(kTopologyLeaves[Finding.Row]);
      AppendMember(Out, "subleaf");
      Out += std::to_string(Finding.SubLeaf);
      AppendMember(Out, "problem");
      AppendJsonString(Out, kTopologyProblemNames[static_cast<int>(Finding.Problem)]);
      break;
    case CheckRule::Uniform: {
      const CheckUniformRow &Row = kCheckUniform[Finding.Row];
      AppendMember(Out, "leaf");
      Out += std::to_string(kCheckQueries[Row.Query].Leaf);
      AppendMember(Out, "subleaf");
      Out += std::to_string(kCheckQueries[Row.Query].SubLeaf);
      AppendMember(Out, "register");
      AppendJsonString(Out, kJsonRegisterNames[static_cast<int>(Row.Register)]);
      break;
    }
  }
  AppendMember(Out, "processors");
  Out += '[';
  const std::vector<CheckVerdict> &V = J.Check->Verdicts;
  bool FirstProcessor = true;
  for (size_t I = 0; I < V.size(); ++I) {
    // The reference verdict is passed along because a finding may be a difference from it. The
    // numbers written are places in Verdicts, not the processors' own Number.
    if (FindingHoldsOn(Finding, V[I], V[J.Check->Reference])) {
      Out += FirstProcessor ? "" : ",";
      Out += std::to_string(I);
      FirstProcessor = false;
    }
  }
  Out += "]}";
}

}  // namespace

// The check runs on the processor that the caller is on, so for live processors the caller has to
// be pinned first.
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
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  PrintCheckSection(Check.View());
  return Text;
}

// Returns a bare member, "check":{...}, without braces around it or a comma before it. Level and
// lacks describe the reference processor alone; the findings cover all the verdicts.
std::string CheckJsonMember(const HostCheck &Check) {
  const CheckVerdict &Reference = Check.Verdicts[Check.Reference];
  const UINTN Level = CheckLevel(Reference);
  std::string Out;
  AppendJsonString(Out, "check");
  Out += ":{";
  AppendJsonString(Out, "level");
  Out += ':';
  AppendJsonString(Out, CheckLevelName(Level));
  AppendMember(Out, "lacks");
  Out += '[';
  bool First = true;
  for (const CheckLevelRow &Row : kCheckLevels) {
    // Just the next level's bits are listed: at level 2 these are the level 3 rows whose bit the
    // reference does not have. With no row for the next level the list stays empty.
    if (Row.Level == Level + 1 && !VerdictHasBit(Reference, Row.Bit)) {
      Out += First ? "" : ",";
      AppendJsonString(Out, kCheckBits[Row.Bit].Name);
      First = false;
    }
  }
  Out += ']';
  AppendMember(Out, "findings");
  Out += '[';
  JsonFindings Findings = {&Check, &Out, true};
  ForEachCheckFinding(Check.View(), AppendFinding, &Findings);
  Out += "]}";
  return Out;
}

std::string WithCheckMember(const std::string &Document, const HostCheck &Check) {
  std::string Out = Document;
  // The last brace closes the outermost object, so {"a":1} becomes {"a":1,"check":{...}} and a
  // line end after the brace stays last. The comma relies on the object having a member already;
  // text without a brace comes back unchanged.
  const size_t Close = Out.rfind('}');
  if (Close != std::string::npos) {
    Out.insert(Close, "," + CheckJsonMember(Check));
  }
  return Out;
}
