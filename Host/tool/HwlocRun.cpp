// tarvik --hwloc DIR [FILE]: every logical processor of this machine or of
// FILE, written as hwloc's CPUID dump (HwlocExport.h).
#include <algorithm>
#include <map>
#include <set>

#include "AllProcessors.h"
#include "ConsoleFirmware.h"
#include "CpuPinning.h"
#include "DumpReader.h"
#include "HwlocExport.h"
#include "LogicalProcessors.h"
#include "Tool.h"

namespace {

struct Rebuilt {
  std::string Name;  // how messages call it: "processor 3" or "CPU 3"
  std::vector<CpuidQuery> Queries;
};

// The registers a tarvik report (or its JSON) holds of Cpu, read back from
// it: those of each query its lines show, as the report's own walk keeps
// them (a register the walk does not fetch is printed as 0, which says
// nothing of the processor's answer).
HeldRegister ShownRegisters(DumpCpu &Cpu) {
  std::string Unused;
  ConsoleFirmware Firmware(Unused, false);
  Firmware.SetCommandLine(u"-l");
  std::vector<CpuidQuery> Log;
  RunApplication(Firmware, Cpu, &Log);
  std::map<DumpCpu::Key, uint8_t> Kept;
  for (const CpuidQuery &Q : Log) {
    if (Cpu.Entries().count({Q.Leaf, Q.SubLeaf}) != 0) {
      Kept[{Q.Leaf, Q.SubLeaf}] |= Q.Kept;
    }
  }
  return [Kept](uint32_t Leaf, uint32_t SubLeaf, unsigned Register) {
    const auto It = Kept.find({Leaf, SubLeaf});
    return It != Kept.end() && (It->second & (1u << Register)) != 0;
  };
}

ToolRun Refusal(const std::string &Message) {
  ToolRun R;
  R.Status = kExitBadInput;
  R.Err = "tarvik: " + Message + "\n";
  return R;
}

}  // namespace

ToolRun RunHwlocExport(const std::string &Dir, const std::vector<std::string> &Files, bool CpuChosen) {
  if (Files.size() > 1) {
    return Refusal("--hwloc exports one machine: give one FILE, or none for this machine");
  }
  if (CpuChosen) {
    return Refusal("--hwloc exports every logical processor; --cpu does not go with it");
  }
  std::vector<Rebuilt> Processors;
  ToolRun Run;
  if (Files.empty()) {
    RealCpu Real;
    for (uint32_t N : OnlineCpus()) {
      std::string Unpinned;
      if (PinToCpu(N, Unpinned) < 0) {
        Run.Err += "tarvik: CPU " + std::to_string(N) + " did not answer (it went offline); left out\n";
        Run.Status = kExitNotRebuilt;
        continue;
      }
      Processors.push_back({"CPU " + std::to_string(N), HwlocQueries(Real)});
    }
  } else {
    std::vector<DumpProcessor> Cpus;
    std::string Error;
    DumpFormat Format = DumpFormat::Unknown;
    if (!LoadDumpFileProcessors(Files[0], Cpus, Error, &Format)) {
      return Refusal(Error);
    }
    const bool FromReport = Format == DumpFormat::TarvikReport || Format == DumpFormat::Json;
    for (size_t N = 0; N < Cpus.size(); ++N) {
      // A boot stick's file numbers its processors as the firmware did and
      // holds, in its raw answers, every query each one was asked.
      DumpProcessor &P = Cpus[N];
      // A listed processor's label is its "CPU n:" line.
      const std::string Name = P.Listed ? P.Label.substr(0, P.Label.find(':')) : "processor " + std::to_string(N);
      // A processor the firmware disabled is no PU of the machine; one that
      // did not answer is, but nothing of it is known.
      if (P.Listed && P.Listing.State == ProcessorState::Disabled) {
        continue;
      }
      if (P.Listed && P.Listing.State != ProcessorState::Answered) {
        Run.Err += "tarvik: " + Name + " cannot be rebuilt: it did not answer; left out\n";
        Run.Status = kExitNotRebuilt;
        continue;
      }
      std::vector<CpuidQuery> Queries = HwlocQueries(P.Cpu);
      const std::string Missing = P.Listed     ? FirstRegisterNotHeld(Queries,
                                                                  [&P](uint32_t Leaf, uint32_t SubLeaf, unsigned) {
                                                                    return P.Cpu.Entries().count({Leaf, SubLeaf}) != 0;
                                                                  })
                                  : FromReport ? FirstRegisterNotHeld(Queries, ShownRegisters(P.Cpu))
                                               : std::string();
      if (!Missing.empty()) {
        Run.Err += "tarvik: " + Name + " cannot be rebuilt: the file does not hold " + Missing +
                   (P.Listed ? "; left out\n" : " (a report holds only the registers its lines show); left out\n");
        Run.Status = kExitNotRebuilt;
        continue;
      }
      Processors.push_back({Name, std::move(Queries)});
    }
  }
  // Two processors with one APIC ID (or one without any) would be drawn as
  // one PU or in the wrong place: neither is drawn.
  std::map<uint32_t, std::vector<size_t>> ByApicId;
  std::set<size_t> Dropped;
  for (size_t I = 0; I < Processors.size(); ++I) {
    uint32_t Id = 0;
    if (!HwlocApicId(Processors[I].Queries, Id)) {
      Run.Err += "tarvik: " + Processors[I].Name + " cannot be rebuilt: its answers hold no APIC ID; left out\n";
      Dropped.insert(I);
    } else {
      ByApicId[Id].push_back(I);
    }
  }
  for (const auto &[Id, Sharing] : ByApicId) {
    if (Sharing.size() < 2) {
      continue;
    }
    std::string Names;
    for (size_t I : Sharing) {
      Names += (Names.empty() ? "" : ", ") + Processors[I].Name;
      Dropped.insert(I);
    }
    char Hex[16];
    std::snprintf(Hex, sizeof Hex, "%X", Id);
    Run.Err += "tarvik: " + Names + " cannot be rebuilt: they share APIC ID " + Hex + "; left out\n";
  }
  if (!Dropped.empty()) {
    Run.Status = kExitNotRebuilt;
  }
  std::vector<std::string> Texts;
  for (size_t I = 0; I < Processors.size(); ++I) {
    if (Dropped.count(I) == 0) {
      Texts.push_back(HwlocProcessorText(Processors[I].Queries));
    }
  }
  if (Texts.empty()) {
    Run.Err += "tarvik: no processor could be rebuilt; nothing written to " + Dir + "\n";
    Run.Status = kExitNotRebuilt;
    return Run;
  }
  std::string Error;
  bool Refused = false;
  if (!WriteHwlocExport(Dir, Texts, Error, Refused)) {
    ToolRun Failed = Refusal(Error);
    Failed.Status = Refused ? kExitBadInput : kExitWriteFailed;
    Failed.Err = Run.Err + Failed.Err;
    return Failed;
  }
  return Run;
}
