// tarvik's report as its JSON view writes it (tarvik --json).
#include "DumpFormats.h"

#include "ReportModel.h"

namespace {

// ---------------------------------------------------------------- tarvik --json
//
// {"banner":"UEFI TARVIK Version 0.5","blocks":[{"header":"CPUID_SIGNATURE","leaf":0,"registers":{...}}]}
//
// The report's JSON view; its blocks' headers and registers are read as a
// report's header and register lines are. JSON Lines (one document a line,
// as tarvik writes for several files) hold one processor per document.
class JsonReportReader {
 public:
  explicit JsonReportReader(const std::string &Name) : Name_(Name) {}

  static bool LooksLikeJson(std::string_view Text) {
    const size_t First = Text.find_first_not_of(" \t\r\n");
    return First != std::string_view::npos && Text[First] == '{';
  }

  // Every document is read, also those after the processors Out takes:
  // after a document only white space may follow on its line, then
  // further documents or the end, so that a file is one thing however
  // much of it is used.
  bool Read(std::string_view Text, SectionList &Out, std::string &Error) {
    const std::function<bool(Section &)> Discard = [](Section &) { return true; };
    SectionList Checked(kEveryProcessor, Discard);
    size_t Pos = 0, Line = 1;
    for (;;) {
      const size_t Next = Text.find_first_not_of(" \t\r\n", Pos);
      if (Next == std::string_view::npos) {
        break;
      }
      for (size_t I = Pos; I < Next; ++I) {
        Line += Text[I] == '\n';
      }
      Pos = Next;
      const size_t DocumentLine = Line;
      std::vector<JsonBlock> Blocks;
      std::string Label;
      JsonMachine Machine;
      JsonSpeculation Speculation;
      std::vector<std::string> Comparison;
      if (!BlocksOfJson(Text, Pos, Line, Blocks, Label, Error, &Machine, &Speculation, &Comparison)) {
        Error = Name_ + ":" + Error;
        return false;
      }
      while (Pos < Text.size() && (Text[Pos] == ' ' || Text[Pos] == '\t' || Text[Pos] == '\r')) {
        ++Pos;
      }
      if (Pos < Text.size() && Text[Pos] != '\n') {
        Error = Name_ + ":" + std::to_string(Line) + ": \"" + TextCursor(Text.substr(Pos)).Word("\r\n") +
                "\" after the JSON document on its line; each document stands on a line of its own";
        return false;
      }
      ReportFiler Report(Name_);
      for (const JsonBlock &B : Blocks) {
        const TextLine L{B.Line, {}};
        bool Ends = false;
        if (!Report.Header(L, B.Name, B.Leaf, B.HasSubLeaf, B.SubLeaf, Ends, Error)) {
          return false;
        }
        if (Ends) {
          Error = Name_ + ":" + std::to_string(B.Line) + ": a second block of leaf 0 in one document";
          return false;
        }
        // As in the text, only a header that may stand alone goes without
        // its registers.
        const LeafReport *Row = FindLeafReport(B.Leaf, B.HasSubLeaf ? B.SubLeaf : 0);
        if (!B.HasRegisters && (Row == nullptr || Row->HeaderAlone == 0)) {
          Error = Name_ + ":" + std::to_string(B.Line) + ": the block of " + B.Name + " has no \"registers\"";
          return false;
        }
        if (B.HasRegisters && !Report.Registers(L, B.Registers, Error)) {
          return false;
        }
        Report.OtherLine();
      }
      Report.Comparison() = std::move(Comparison);
      if (Speculation.Present) {
        Report.Speculation() = std::move(Speculation.Lines);
        Report.SetSpeculationMsrRead(Speculation.MsrRead);
      }
      if (Machine.Present) {
        MachineStateShown Shown;
        Shown.TitleLine = Shown.RevisionLine = DocumentLine;
        Shown.Revision = MachineValue::Read;
        Shown.RevisionKnown = Machine.HasMicrocode;
        Shown.UnreachableLine = Machine.MsrsReadable ? 0 : DocumentLine;
        for (const JsonMachine::Msr &M : Machine.Msrs) {
          Shown.MsrLines[MachineStateMsrOf(M.Index) - kMachineStateMsrs] = DocumentLine;
        }
        if (!Report.MachineFits(Shown, Error)) {
          return false;
        }
        FakeMsrs &Msrs = Report.Machine();
        // A revision not read ("microcode": null) stays unread.
        if (Machine.HasMicrocode) {
          Msrs.Set(MSR_IA32_BIOS_SIGN_ID, RevisionMsrValue(Machine.Microcode));
        } else {
          Msrs.Refuse(MSR_IA32_BIOS_SIGN_ID);
        }
        if (!Machine.MsrsReadable) {
          Msrs.SetUnreachable(Machine.MsrsReason);
        }
        for (const JsonMachine::Msr &M : Machine.Msrs) {
          if (M.HasValue) {
            Msrs.Set(M.Index, M.Value);
          } else {
            Msrs.Refuse(M.Index);
          }
        }
      }
      if (!Report.Finish(Out.Full() ? Checked : Out, Error, std::move(Label))) {
        return false;
      }
    }
    return true;
  }

 private:
  const std::string &Name_;
};

}  // namespace

const DumpFormatReader kJsonReportFormat = {
    DumpFormat::Json, JsonReportReader::LooksLikeJson, nullptr, ReadWith<JsonReportReader>};
