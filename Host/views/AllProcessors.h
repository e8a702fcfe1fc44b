// Every logical processor on the host: each one's answers to the walk,
// collected from a dump's processors or from the live processors one by
// one, and the logical processors section the application prints over
// them. The kinds are the application's (ClassifyProcessors); other views
// (JSON) read them from ProcessorAnswers.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Check.h"
#include "CpuidSource.h"
#include "DumpReader.h"
#include "LogicalProcessors.h"
#include "ReportOptions.h"

struct ProcessorAnswers {
  uint32_t Number = 0;  // the operating system's CPU number, or the place in the file
  ProcessorState State = ProcessorState::NoAnswer;
  uint32_t ApicId = 0;  // from its own answers (see ApicIdFromAnswers)
  bool ApicIdKnown = false;
  std::vector<CpuidAnswerRecord> Answers;          // in walk order, identity fields masked
  uint32_t Kind = 0;                               // set by RenderSection: 1 to K, 0 for none
  MsrReading RevisionState = MsrReading::NotRead;  // with -m (see LogicalProcessor)
  uint32_t Revision = 0;
};

// The machine state of a processor, read as the images read the running
// one's (under the guard), its CPUID from Cpu and its MSRs from Msrs.
MachineState ReadHostMachineState(CpuidSource &Cpu, MsrSource &Msrs);

// Runs the walk of a run with Options muted on Cpu and keeps its answers.
ProcessorAnswers CollectAnswers(UINT32 Options, CpuidSource &Cpu, uint32_t Number);

// The online logical processors of this machine, as the kernel lists them,
// or where it does not, every one this process may run on.
std::vector<uint32_t> OnlineCpus();

// These logical processors of this machine (OnlineCpus()), each pinned in
// turn and asked; one that cannot be pinned to (taken offline since the
// list was read) is listed as not answering. The process stays pinned to
// the last one asked. Their walks are those of a run with Options. With Verdicts, each one's check verdict too (one per
// processor, in the same order; meaningful for those that answered). With
// Machine, each one's microcode revision too (LiveMsrs).
std::vector<ProcessorAnswers> CollectLiveProcessors(UINT32 Options, const std::vector<uint32_t> &Cpus,
                                                    std::vector<CheckVerdict> *Verdicts = nullptr,
                                                    bool Machine = false);

// Processors before the Pentium 4 hold no APIC ID in leaf 0x01 (EBX bits
// 31-24 read 0 on every one of them): where two processors give the same
// APIC ID, no processor's ID is known. For ProcessorAnswers and
// LogicalProcessor alike.
template <class Processor>
void ForgetSharedApicIds(std::vector<Processor> &Processors) {
  std::vector<uint32_t> Ids;
  for (const Processor &P : Processors) {
    if (P.ApicIdKnown) {
      Ids.push_back(P.ApicId);
    }
  }
  std::sort(Ids.begin(), Ids.end());
  if (std::adjacent_find(Ids.begin(), Ids.end()) == Ids.end()) {
    return;
  }
  for (Processor &P : Processors) {
    P.ApicIdKnown = false;
  }
}

// Sets of answers kept packed, each distinct set once: a dump of a hundred
// thousand processors that answer alike, or nearly, holds a few bytes for
// each. A record of zeros, or one that repeats the record before it, costs
// a byte for a run of them; of another, only its registers that are not 0
// are kept. The leaves and sub-leaves are not: a replay answers in order,
// and a walk's queries follow from its answers.
class PackedAnswerSets {
 public:
  // The number of Set's packed copy, added unless an equal one is kept.
  uint32_t Add(const CpuidAnswerSet &Set);
  // Copy Number into Set, which has room for kMaxCpuidAnswers records; the
  // leaves and sub-leaves read 0.
  void Unpack(uint32_t Number, CpuidAnswerSet &Set) const;
  size_t Count() const { return Starts_.size(); }

 private:
  std::string Bytes_;
  std::vector<size_t> Starts_;
  std::unordered_multimap<size_t, uint32_t> ByHash_;
};

// The section of --all over a dump's processors, handed over one at a
// time: each one's answers collected, masked and packed as it comes, so
// that the processors of a 16 MiB dump cost some tens of bytes each.
class DumpProcessorsSection {
 public:
  // The options (ReportOption bits) of the run whose report the section
  // follows: its processors' walks and the section are that run's.
  void SetOptions(UINT32 Options) { Options_ = Options; }
  // Runs the walk muted on Cpu and keeps its answers as processor
  // Count(), numbered by its place in the file; with Machine (-m, a
  // tarvik report's saved MSRs), its microcode revision too. With Listing
  // (a report's Raw answers) it is the processor the firmware listed: its
  // number, its state and its APIC ID are the listing's, and the first
  // one's note is the section's.
  // A processor whose answers are those of one added before is not
  // walked again: its walk's answers are that one's.
  void Add(DumpCpu &Cpu, MsrSource *Machine = nullptr, const DumpListing *Listing = nullptr);
  size_t Count() const { return Processors_.size(); }
  // Processor Index as added (its answers aside): its number, state and,
  // with Machine, its revision.
  const LogicalProcessor &Processor(size_t Index) const { return Processors_[Index]; }
  // A firmware's listing starts with the running processor: the section
  // lists the processors in their numbers' order, that one in kind 1.
  // Returns where it went.
  size_t OrderByNumber();
  // Room for that many processors, when the number is known beforehand.
  void Reserve(size_t Count) {
    Processors_.reserve(Count);
    PackedOf_.reserve(Count);
  }
  // The section over every processor added, the first in kind 1, as the
  // application prints it (CR LF line ends kept or made LF) into Text, with
  // Flush called as ConsoleFirmware calls it.
  void Print(bool KeepCrLf, std::string &Text, const std::function<void(std::string &)> &Flush);

 private:
  std::vector<LogicalProcessor> Processors_;
  std::vector<uint32_t> PackedOf_;
  bool Listed_ = false;
  std::string Note_;
  size_t Running_ = 0;
  // A walk's outcome: whether the processor answered, the number of its
  // packed answers (identity fields masked) and the APIC ID they give.
  struct Walk {
    bool Answered = false;
    uint32_t Packed = 0;
    uint32_t ApicId = 0;
    bool ApicIdKnown = false;
  };
  Walk WalkOf(DumpCpu &Cpu);

  PackedAnswerSets Packed_;
  std::vector<CpuidAnswerRecord> Room_;
  UINT32 Options_ = 0;
  // The walks of the first distinct processors, found by their answer
  // tables with the identity fields masked: a file lists processors that
  // answer alike but for their APIC IDs (each core's, each socket's). A few
  // hundred cover the largest machines' distinct ones in some KB each; the
  // bytes kept are bounded too, for files whose processors list thousands
  // of answers each.
  static constexpr size_t kMaxWalksKept = 256;
  static constexpr size_t kMaxWalkBytesKept = 4 * 1024 * 1024;
  struct KeptWalk {
    std::vector<CpuidAnswerRecord> Table;            // the processor's answers, masked
    size_t Listed = 0;                               // of them, those listed for a sub-leaf
    std::vector<std::pair<UINT32, UINT32>> Queries;  // the walk's, in order
    Walk Outcome;
  };
  std::vector<KeptWalk> Walked_;
  std::unordered_multimap<size_t, size_t> WalkedByTable_;
  size_t WalkBytesKept_ = 0;
  std::vector<CpuidAnswerRecord> Table_;
};

// The section as the application prints it after the report, classifying
// the processors first; CR LF line ends kept or made LF.
std::string RenderSection(UINT32 Options, std::vector<ProcessorAnswers> &Processors, size_t Running, bool KeepCrLf);

// The options tarvik.efi runs with for -l and -m (ReportOption bits), as a
// run of the tool hands them to the application and its sections.
constexpr UINT32 ImageOptions(bool AllLeaves, bool Machine) {
  return (AllLeaves ? kOptionAllLeaves : 0u) | (Machine ? kOptionMachineState : 0u);
}

// A logical CPU number as the kernel's lists and --cpu write it: 1 to 9
// decimal digits.
bool ParseCpuNumber(const std::string &Text, long &Cpu);

// The CPUs the kernel lists in a list such as /sys/devices/system/cpu/online
// ("0-3,8,10-11"); false when the text is not such a list.
bool ParseCpuList(const std::string &Text, std::vector<uint32_t> &Cpus);
