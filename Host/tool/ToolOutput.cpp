#include "ToolOutput.h"

std::string WithCrLf(const std::string &Text) {
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 32);
  for (char C : Text) {
    if (C == '\n') {
      Out += '\r';
    }
    Out += C;
  }
  return Out;
}

ToolRun Failure(const std::string &Message) {
  ToolRun R;
  R.Status = kExitBadInput;
  R.Err = "tarvik: " + Message + "\n";
  return R;
}

std::string AsJson(const std::string &Report, const ToolOptions &O, const std::string *File) {
  // Written as the text is read, so that the model never holds more than
  // a block of it.
  std::string Json;
  Json.reserve(Report.size() + Report.size() / 4);
  ReportJsonStream Stream(File, O.KeepCrLf);
  Stream.Add(Report, Json);
  Stream.Finish(Json);
  return Json;
}

std::string Render(CpuidSource &Source, unsigned CpuNumber, const ToolOptions &O, const std::string *File,
                   MsrSource *Machine, const HostSpeculation *Speculation) {
  if (O.Raw) {
    return RenderRaw(Source, CpuNumber, O.KeepCrLf, O.AllLeaves, O.Speculation);
  }
  // Each result is returned as it is made: a conditional expression of
  // the text and a longer copy of it would copy the text in either case.
  if (!O.Json) {
    std::string Text = RenderReport(Source, O.KeepCrLf, O.AllLeaves, Machine);
    if (Speculation != nullptr) {
      Text += RenderSpeculation(*Speculation, O.KeepCrLf);
    }
    return Text;
  }
  std::string Json = AsJson(RenderReport(Source, false, O.AllLeaves, Machine), O, File);
  if (Speculation != nullptr) {
    return WithSpeculationMember(Json, *Speculation);
  }
  return Json;
}

std::string FileName(const std::string &Path) { return Path == "-" ? "<stdin>" : Path; }

void AddCheck(std::string &Out, const HostCheck &Check, const ToolOptions &O) {
  if (O.Check && !Check.Verdicts.empty()) {
    Out = O.Json ? WithCheckMember(Out, Check) : Out + RenderCheck(Check, O.KeepCrLf);
  }
}

void CountFindings(ToolRun &Run, const HostCheck &Check) {
  if (Check.HasFindings() && Run.Status == kExitOk) {
    Run.Status = kExitFindings;
  }
}
