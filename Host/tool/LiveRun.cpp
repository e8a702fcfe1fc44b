// The report of the processor tarvik runs on, and of every online one.
#include <optional>

#include "AllProcessors.h"
#include "CpuPinning.h"
#include "ToolModes.h"
#include "ToolOutput.h"

bool LiveReport(const ToolOptions &O, std::string &Report, std::string &Name, std::string &Error,
                std::string *RawAnswers) {
  const int Pinned = PinToCpu(O.Cpu, Error);
  if (Pinned < 0) {
    return false;
  }
  ToolOptions Plain = O;
  Plain.Json = Plain.Check = Plain.Speculation = Plain.Raw = Plain.KeepCrLf = false;
  ToolRun Run = RunLive(Plain, ToolRun{});
  if (Run.Status != kExitOk) {
    // The message as Failure made it, without its "tarvik: " and line end.
    const std::string Lead = "tarvik: ";
    Error = Run.Err.rfind(Lead, 0) == 0 ? Run.Err.substr(Lead.size()) : Run.Err;
    while (!Error.empty() && Error.back() == '\n') {
      Error.pop_back();
    }
    return false;
  }
  Report = std::move(Run.Out);
  Name = "this processor (CPU " + std::to_string(Pinned) + ")";
  if (RawAnswers != nullptr) {
    // --all's walks leave the process on the last processor they asked.
    if (PinToCpu(Pinned, Error) < 0) {
      return false;
    }
    PinnedCpu Real;
    std::optional<LiveMsrs> Msrs;
    if (O.Machine) {
      Msrs.emplace(static_cast<uint32_t>(Pinned));
    }
    *RawAnswers = RenderRawAnswers(Real, O.Machine ? &*Msrs : nullptr);
  }
  return true;
}

ToolRun RunLive(const ToolOptions &O, ToolRun Run) {
  std::string Error;
  const int Pinned = PinToCpu(O.Cpu, Error);
  if (Pinned < 0) {
    return Failure(Error);
  }
  if (O.All && O.Raw) {
    // One list per online processor, in CPU order, as cpuid -r writes them.
    RealCpu Each;
    for (uint32_t N : OnlineCpus()) {
      std::string Unpinned;
      if (PinToCpu(N, Unpinned) < 0) {
        Run.Err += "tarvik: CPU " + std::to_string(N) + " did not answer (it went offline)\n";
        continue;
      }
      Run.Out += RenderRaw(Each, N, O.KeepCrLf, O.AllLeaves, O.Speculation);
    }
    return Run;
  }
  PinnedCpu Real;
  // The section's muted walks are those of the report's run: -l and -m.
  // Only -m and -s read the MSRs: formatting /proc/cpuinfo alone costs
  // the kernel a quarter of a plain report's time.
  const bool Speculates = O.Speculation && !O.Raw;
  std::optional<LiveMsrs> Msrs;
  if (O.Machine || Speculates) {
    Msrs.emplace(static_cast<uint32_t>(Pinned));
  }
  MsrSource *Machine = O.Machine ? &*Msrs : nullptr;
  HostSpeculation Speculation;
  if (Speculates) {
    Speculation = SpeculationOf(Real, &*Msrs);
  }
  const HostSpeculation *Section = O.Speculation ? &Speculation : nullptr;
  Run.Out = O.All ? RenderReport(Real, O.KeepCrLf && !O.Json, O.AllLeaves, Machine)
                  : Render(Real, static_cast<unsigned>(Pinned), O, nullptr, Machine, Section);
  if (O.All && O.Speculation && !O.Json) {
    Run.Out += RenderSpeculation(Speculation, O.KeepCrLf);
  }
  HostCheck Check;
  if (!O.All && O.Check) {
    Check.Verdicts.push_back(CheckOf(Real, static_cast<uint32_t>(Pinned)));
  }
  if (O.All) {
    // The report above is of the pinned processor, which is kind 1.
    std::vector<CheckVerdict> Verdicts;
    std::vector<ProcessorAnswers> Processors = CollectLiveProcessors(
        ImageOptions(O.AllLeaves, O.Machine), OnlineCpus(), O.Check ? &Verdicts : nullptr, O.Machine);
    size_t Running = Processors.size();
    for (size_t I = 0; I < Processors.size(); ++I) {
      if (Processors[I].Number == static_cast<uint32_t>(Pinned)) {
        Running = I;
      }
    }
    if (Running == Processors.size() || Processors[Running].State != ProcessorState::Answered) {
      return Failure("CPU " + std::to_string(Pinned) + " is not among the online CPUs it was pinned to");
    }
    Run.Out += RenderSection(ImageOptions(O.AllLeaves, O.Machine), Processors, Running, O.KeepCrLf && !O.Json);
    if (O.Json) {
      Run.Out = AsJson(Run.Out, O, nullptr);
      if (Section != nullptr) {
        Run.Out = WithSpeculationMember(Run.Out, *Section);
      }
    }
    // The check covers the processors that answered.
    for (size_t I = 0; I < Verdicts.size(); ++I) {
      if (Processors[I].State == ProcessorState::Answered) {
        if (I == Running) {
          Check.Reference = Check.Verdicts.size();
        }
        Check.Verdicts.push_back(Verdicts[I]);
        Check.Verdicts.back().RevisionState = Processors[I].RevisionState;
        Check.Verdicts.back().Revision = Processors[I].Revision;
      }
    }
  }
  AddCheck(Run.Out, Check, O);
  CountFindings(Run, Check);
  return Run;
}
