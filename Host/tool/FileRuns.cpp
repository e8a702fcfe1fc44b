// The reports of FILEs: each in turn, and with --all every processor a
// file holds.
#include <algorithm>
#include <functional>

#include "AllProcessors.h"
#include "ComparisonViews.h"
#include "DumpReader.h"
#include "DumpText.h"
#include "LogicalProcessors.h"
#include "ToolModes.h"
#include "ToolOutput.h"

namespace {

// --all with a FILE: the report of its first processor, then the section
// over every processor it holds (or, with --raw, every processor's
// queries), each written as it is made. The file is read through once to
// check it, so that a fault anywhere in it writes nothing, then again for
// the output, one processor at a time. The report's run reads -l into the
// application's options, which the section's muted walks then keep.
// Started runs once the file is known to be good, before any output. With
// Check (--check), every processor's verdict, and the check last. With
// Machine (-m), a tarvik report's machine state too; with Speculation
// (-s), the first processor's speculation section after it.
// Text is the file's, as read.
bool AllOfText(std::string &Text, const std::string &Name, bool Raw, bool Json, bool KeepCrLf, bool AllLeaves,
               bool Machine, bool Speculation, const std::function<void()> &Started, RunOutput &Out, std::string &Error,
               HostCheck *Check) {
  size_t Count = 0;
  const std::function<bool(DumpProcessor &)> CountOne = [&](DumpProcessor &) {
    ++Count;
    return true;
  };
  if (!ForEachDumpProcessor(Text, Name, CountOne, Error)) {
    return false;
  }
  Started();
  std::string Made;
  if (Raw) {
    unsigned Number = 0;
    ForEachDumpProcessor(
        Text,
        Name,
        [&](DumpProcessor &P) {
          Made = RenderRaw(P.Cpu, Number++, KeepCrLf, AllLeaves, Speculation);
          Out.Write(Made);
          return !Out.Lost();
        },
        Error);
    return true;
  }
  ReportOutput Report(Out, Json, KeepCrLf, &Name);
  HostSpeculation FirstSpeculation;
  std::vector<std::string> Comparison;
  DumpProcessorsSection Section;
  bool Listed = false;
  Section.Reserve(Count);
  ForEachDumpProcessor(
      Text,
      Name,
      [&](DumpProcessor &P) {
        FakeMsrs *Saved = Machine ? P.Cpu.Machine() : nullptr;
        if (Section.Count() == 0) {
          Made = RenderReport(P.Cpu, KeepCrLf && !Json, AllLeaves, Saved);
          if (Speculation) {
            FirstSpeculation = SpeculationOf(P.Cpu);
            if (!Json) {
              Made += RenderSpeculation(FirstSpeculation, KeepCrLf);
            }
          }
          Report.Write(Made);
          Comparison = P.Cpu.SavedComparison();
          // The processors' walks and the section are those of the run
          // that made the report.
          Section.SetOptions(ImageOptions(AllLeaves, Saved != nullptr));
        }
        const DumpListing *Listing = P.Listed ? &P.Listing : nullptr;
        Listed = Listed || P.Listed;
        // The check covers the processors that answered.
        const bool Checked = Check != nullptr && (Listing == nullptr || Listing->State == ProcessorState::Answered);
        if (Checked) {
          const auto Number = Listing != nullptr ? Listing->Number : static_cast<uint32_t>(Section.Count());
          Check->Verdicts.push_back(CheckOf(P.Cpu, Number));
        }
        Section.Add(P.Cpu, Saved, Listing);
        if (Checked) {
          const LogicalProcessor &Added = Section.Processor(Section.Count() - 1);
          Check->Verdicts.back().RevisionState = Added.RevisionState;
          Check->Verdicts.back().Revision = Added.Revision;
        }
        return !Out.Lost();
      },
      Error);
  if (Out.Lost()) {
    return true;
  }
  // Every processor is packed: the file's text is no longer needed.
  Text.clear();
  Text.shrink_to_fit();
  if (Listed) {
    Section.OrderByNumber();
    if (Check != nullptr) {
      // The first verdict is the running processor's.
      const uint32_t Running = Check->Verdicts.empty() ? 0 : Check->Verdicts.front().Number;
      std::stable_sort(Check->Verdicts.begin(),
                       Check->Verdicts.end(),
                       [](const CheckVerdict &A, const CheckVerdict &B) { return A.Number < B.Number; });
      for (size_t I = 0; I < Check->Verdicts.size(); ++I) {
        Check->Reference = Check->Verdicts[I].Number == Running ? I : Check->Reference;
      }
    }
  }
  Section.Print(KeepCrLf && !Json, Made, [&](std::string &Piece) { Report.Write(Piece); });
  Report.Write(Made);
  if (Check != nullptr && !Json) {
    Made = RenderCheck(*Check, KeepCrLf);
    Report.Write(Made);
  }
  if (!Json) {
    Made = RenderComparison(Comparison, KeepCrLf);
    Report.Write(Made);
  }
  Report.Finish(Check, Speculation ? &FirstSpeculation : nullptr, &Comparison);
  return true;
}

bool AllOfFile(const std::string &Path, const std::string &Name, bool Raw, bool Json, bool KeepCrLf, bool AllLeaves,
               bool Machine, bool Speculation, const std::function<void()> &Started, RunOutput &Out, std::string &Error,
               HostCheck *Check) {
  std::string Text;
  return ReadWholeFile(Path, Text, Error, kMaxDumpBytes) &&
         AllOfText(Text, Name, Raw, Json, KeepCrLf, AllLeaves, Machine, Speculation, Started, Out, Error, Check);
}

}  // namespace

bool FileReport(std::string Text, const std::string &Name, const ToolOptions &O, std::string &Report,
                std::string &Error) {
  if (O.All) {
    ToolRun Run;
    RunOutput Out(Run, nullptr);
    const bool Ok = AllOfText(
        Text, Name, false, false, false, O.AllLeaves, O.Machine, false, [] {}, Out, Error, nullptr);
    Report = std::move(Run.Out);
    return Ok;
  }
  DumpCpu Cpu;
  if (!ParseDump(Text, Name, Cpu, Error)) {
    return false;
  }
  Report = RenderReport(Cpu, false, O.AllLeaves, O.Machine ? Cpu.Machine() : nullptr);
  return true;
}

ToolRun RunFiles(const ToolOptions &O, ToolRun Run, ToolSink *Sink) {
  // Several files: each in turn, a bad one named on standard error and
  // skipped.
  const bool Several = O.Files.size() > 1;
  const char *End = O.KeepCrLf ? "\r\n" : "\n";
  RunOutput Out(Run, Sink);
  for (const std::string &Path : O.Files) {
    const std::string Name = FileName(Path);
    std::string Made, Error;
    auto Started = [&]() {
      if (Several && !O.Json) {
        Made = "==> " + Name + " <==" + End;
        Out.Write(Made);
      }
    };
    DumpCpu Dumped;
    HostCheck Check;
    bool Ok = false;
    if (O.All) {
      Ok = AllOfFile(Path,
                     Name,
                     O.Raw,
                     O.Json,
                     O.KeepCrLf,
                     O.AllLeaves,
                     O.Machine,
                     O.Speculation,
                     Started,
                     Out,
                     Error,
                     O.Check ? &Check : nullptr);
    } else if ((Ok = LoadDumpFile(Path, Dumped, Error))) {
      Started();
      HostSpeculation Speculation;
      if (O.Speculation && !O.Raw) {
        Speculation = SpeculationOf(Dumped);
      }
      Made =
          Render(Dumped, 0, O, &Name, O.Machine ? Dumped.Machine() : nullptr, O.Speculation ? &Speculation : nullptr);
      if (O.Check) {
        Check.Verdicts.push_back(CheckOf(Dumped, 0));
        AddCheck(Made, Check, O);
      }
      if (!O.Raw) {
        Made = O.Json ? WithComparisonMember(Made, Dumped.SavedComparison())
                      : Made + RenderComparison(Dumped.SavedComparison(), O.KeepCrLf);
      }
      Out.Write(Made);
    }
    CountFindings(Run, Check);
    if (!Ok) {
      Run.Err += "tarvik: " + Error + "\n";
      Run.Status = kExitBadInput;
    }
    if (Sink != nullptr && Several) {
      Sink->Err(Run.Err);
      Run.Err.clear();
    }
    if (Out.Lost()) {
      return Run;
    }
  }
  return Run;
}
