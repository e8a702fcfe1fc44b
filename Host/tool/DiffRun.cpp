// --diff: two processors' reports compared field by field, with what -l,
// -m and --all add to them, by the application's own diff.
#include "DiffViews.h"
#include "DumpReader.h"
#include "DumpText.h"
#include "LineForms.h"
#include "ToolModes.h"
#include "ToolOutput.h"

namespace {

// The Raw answers section of a stick's file, from its title to the end, or
// nothing: a report rendered from the file holds only what its lines show.
std::string RawAnswersOf(const std::string &File, const std::string &Name) {
  std::string Buffer, Error;
  std::string_view Text;
  if (!DecodeDumpText(File, Buffer, Text, Error, Name)) {
    return {};
  }
  LineCursor Lines(Text);
  TextLine Line;
  std::string Raw;
  bool In = false;
  while (Lines.Next(Line)) {
    In = In || Line.Text == kRawAnswersTitle;
    if (In) {
      Raw.append(Line.Text);
      Raw += '\n';
    }
  }
  return Raw;
}

}  // namespace

ToolRun RunDiff(const ToolOptions &O) {
  if (O.Raw) {
    return Failure("--diff compares reports; --raw does not go with it");
  }
  if (O.Files.empty() || O.Files.size() > 2) {
    return Failure("--diff needs one FILE (compared with this processor) or two (see tarvik --help)");
  }
  if (O.Files.size() == 2 && O.Cpu >= 0) {
    return Failure("--cpu is for the processor tarvik runs on, not for a FILE");
  }
  if (O.Files.size() == 2 && O.Files[0] == "-" && O.Files[1] == "-") {
    return Failure("--diff: standard input can be only one of the two");
  }
  DiffInput Sides[2];
  bool FileHasRaw = false;
  for (size_t Side = 0; Side < 2; ++Side) {
    std::string Error;
    if (Side < O.Files.size()) {
      const std::string Name = FileName(O.Files[Side]);
      std::string File;
      if (!ReadWholeFile(O.Files[Side], File, Error, kMaxDumpBytes) ||
          !FileReport(File, Name, O, Sides[Side].Text, Error)) {
        return Failure(Error);
      }
      const std::string Raw = RawAnswersOf(File, Name);
      FileHasRaw = !Raw.empty();
      Sides[Side].Text += Raw;
      Sides[Side].Name = Name;
      continue;
    }
    // The live processor answers every query: against a file with its Raw
    // answers, every register is compared; against one without, the lines.
    std::string Raw;
    if (!LiveReport(O, Sides[Side].Text, Sides[Side].Name, Error, FileHasRaw ? &Raw : nullptr)) {
      return Failure(Error);
    }
    Sides[Side].Text += Raw;
  }
  ToolRun Run;
  Run.WriteFailedStatus = kExitBadInput;
  const DiffResult Result =
      O.Json ? DiffReportJson(Sides[0], Sides[1], Run.Out) : DiffReportTexts(Sides[0], Sides[1], Run.Out);
  if (Result.Outcome == DiffResult::kUnreadable) {
    return Failure(Sides[Result.BadSide].Name + ": does not read as a report (line " + std::to_string(Result.BadLine) +
                   ")");
  }
  Run.Status = Result.Outcome == DiffResult::kSame ? kExitOk : kExitDifferent;
  if (O.KeepCrLf) {
    Run.Out = WithCrLf(Run.Out);
  }
  return Run;
}
