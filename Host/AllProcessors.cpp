/*
 * Runs the application's walk on host processors and hands the answers to the application's own
 * comparison and printing code. CollectLiveProcessors pins to a CPU, then CollectAnswers records
 * and masks its walk while the pin holds. ClassifyAll and RenderSection put a ConsoleFirmware in
 * place first, because the application code takes its memory and console from there, then copy the
 * kinds back. The CPU source is global state, set just before a walk and cleared right after it.
 */
#include "AllProcessors.h"

#include <sched.h>

#include <set>

#include "CheckViews.h"
#include "ConsoleFirmware.h"
#include "DumpText.h"
#include "Tarvik.h"

namespace {

// The application's view of the host's processors: pointers into their
// answers, which outlive it.
std::vector<LogicalProcessor> ApplicationView(std::vector<ProcessorAnswers> &Processors) {
  std::vector<LogicalProcessor> View;
  View.reserve(Processors.size());
  for (ProcessorAnswers &P : Processors) {
    LogicalProcessor L = {};
    L.Number = P.Number;
    L.ApicId = P.ApicId;
    L.ApicIdKnown = P.ApicIdKnown;
    L.State = P.State;
    // The room and the count are both the vector's size, so the set counts as full. The pointer
    // goes stale if P.Answers is resized while the view is in use.
    L.Answers = {P.Answers.data(), P.Answers.size(), P.Answers.size(), false};
    View.push_back(L);
  }
  return View;
}

}  // namespace

bool PinToOnly(uint32_t Cpu) {
  if (Cpu >= CPU_SETSIZE) {
    return false;
  }
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(Cpu, &One);
  // Process number 0 means the caller. The second test confirms that the caller really runs on Cpu
  // now, since the answers would otherwise be filed under the wrong number.
  return sched_setaffinity(0, sizeof One, &One) == 0 && sched_getcpu() == static_cast<int>(Cpu);
}

ProcessorAnswers CollectAnswers(CpuidSource &Cpu, uint32_t Number) {
  ProcessorAnswers P;
  P.Number = Number;
  // The walk allocates nothing while it records, so all the room has to exist beforehand.
  P.Answers.resize(kMaxCpuidAnswers);
  CpuidAnswerSet Set = {P.Answers.data(), P.Answers.size(), 0, false};
  SetCpuidSource(&Cpu);
  CollectCpuidAnswers(&Set);
  SetCpuidSource(nullptr);
  ClearCpuidLog();
  // A walk that was cut short or gave nothing counts as no answer: State keeps its default
  // NoAnswer and just the number is filled in.
  if (Set.Overflowed || Set.Count == 0) {
    P.Answers.clear();
    return P;
  }
  P.State = ProcessorState::Answered;
  UINT32 ApicId = 0;
  // This has to come before the masking, which sets the APIC ID fields to zero.
  P.ApicIdKnown = ApicIdFromAnswers(Set, &ApicId);
  P.ApicId = ApicId;
  MaskIdentityFields(&Set);
  // Only what the walk asked is kept: a dump of hundreds of processors
  // holds a few KB of answers for each.
  P.Answers.resize(Set.Count);
  // resize alone keeps the capacity for kMaxCpuidAnswers records, so the surplus is asked back
  // here.
  P.Answers.shrink_to_fit();
  return P;
}

std::vector<uint32_t> OnlineCpus() {
  std::vector<uint32_t> Cpus;
  std::string Text, Error;
  // A list of every CPU of the largest machine, one by one, is far smaller.
  constexpr size_t kMaxListBytes = 1024 * 1024;
  if (ReadWholeFile("/sys/devices/system/cpu/online", Text, Error, kMaxListBytes) &&
      ParseCpuList(Text.substr(0, Text.find('\n')), Cpus) && !Cpus.empty()) {
    return Cpus;
  }
  // ParseCpuList appends as it goes, so a list that fails half way ("0-3,x") has already left 0 to
  // 3 behind.
  Cpus.clear();
  cpu_set_t Allowed;
  CPU_ZERO(&Allowed);
  if (sched_getaffinity(0, sizeof Allowed, &Allowed) == 0) {
    for (int N = 0; N < CPU_SETSIZE; ++N) {
      if (CPU_ISSET(N, &Allowed)) {
        Cpus.push_back(static_cast<uint32_t>(N));
      }
    }
  }
  return Cpus;
}

std::vector<ProcessorAnswers> CollectLiveProcessors(const std::vector<uint32_t> &Cpus,
                                                    std::vector<CheckVerdict> *Verdicts) {
  std::vector<ProcessorAnswers> Processors;
  RealCpu Real;
  for (uint32_t Cpu : Cpus) {
    if (Verdicts != nullptr) {
      // The empty verdict goes in before the pin is tried, so that a processor that cannot be
      // pinned still has its place and both vectors share one index.
      Verdicts->push_back({});
    }
    if (!PinToOnly(Cpu)) {
      ProcessorAnswers Missing;
      Missing.Number = Cpu;
      Processors.push_back(Missing);
      continue;
    }
    Processors.push_back(CollectAnswers(Real, Cpu));
    if (Verdicts != nullptr) {
      // Taken while the pin from this round still holds, so the verdict and the answers come from
      // the same processor.
      Verdicts->back() = CheckOf(Real, Cpu);
    }
  }
  ForgetSharedApicIds(Processors);
  return Processors;
}

void ForgetSharedApicIds(std::vector<ProcessorAnswers> &Processors) {
  std::set<uint32_t> Seen;
  bool Shared = false;
  for (const ProcessorAnswers &P : Processors) {
    if (P.ApicIdKnown) {
      // insert reports false for a value already present: IDs 0, 1, 0 set Shared at the third.
      Shared |= !Seen.insert(P.ApicId).second;
    }
  }
  if (!Shared) {
    return;
  }
  for (ProcessorAnswers &P : Processors) {
    P.ApicIdKnown = false;
  }
}

size_t ClassifyAll(std::vector<ProcessorAnswers> &Processors, size_t Running) {
  ConsoleFirmware Firmware;
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  std::vector<LogicalProcessor> View = ApplicationView(Processors);
  const size_t Kinds = ClassifyProcessors(View.data(), View.size(), Running);
  for (size_t I = 0; I < View.size(); ++I) {
    // The view holds copies of the plain fields, so the kinds have to be carried back by index.
    Processors[I].Kind = View[I].Kind;
  }
  return Kinds;
}

std::string RenderSection(std::vector<ProcessorAnswers> &Processors, size_t Running, bool KeepCrLf) {
  std::string Text;
  ConsoleFirmware Firmware(Text, KeepCrLf);
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  std::vector<LogicalProcessor> View = ApplicationView(Processors);
  PrintLogicalProcessors(View.data(), View.size(), Running, nullptr);
  for (size_t I = 0; I < View.size(); ++I) {
    Processors[I].Kind = View[I].Kind;
  }
  return Text;
}

bool ParseCpuNumber(const std::string &Text, long &Cpu) {
  if (Text.empty() || Text.size() > 9) {
    return false;
  }
  long V = 0;
  for (char C : Text) {
    if (C < '0' || C > '9') {
      return false;
    }
    // For "41" V goes 0, 4, 41. Nine digits at most keep it below 1,000,000,000, which fits a
    // 32-bit long.
    V = V * 10 + (C - '0');
  }
  Cpu = V;
  return true;
}

// Appends to Cpus without clearing it. For "0-3,8" the first item gives First 0 and Last 3, so 0,
// 1, 2, 3 are added; the second has no dash, so First and Last are both 8. Empty text is a valid
// list of none, while an empty item, as in "0,,1", is refused.
bool ParseCpuList(const std::string &Text, std::vector<uint32_t> &Cpus) {
  for (size_t Start = 0; Start < Text.size();) {
    size_t End = Text.find(',', Start);
    if (End == std::string::npos) {
      End = Text.size();
    }
    std::string Item = Text.substr(Start, End - Start);
    while (!Item.empty() && (Item.back() == '\n' || Item.back() == ' ')) {
      Item.pop_back();
    }
    const size_t Dash = Item.find('-');
    long First = 0;
    if (!ParseCpuNumber(Item.substr(0, Dash), First)) {
      return false;
    }
    long Last = First;
    if (Dash != std::string::npos && !ParseCpuNumber(Item.substr(Dash + 1), Last)) {
      return false;
    }
    // Refuses a backward range, and bounds what one item can add to 65,537 numbers.
    if (Last < First || Last - First > 65536) {
      return false;
    }
    for (long C = First; C <= Last; ++C) {
      Cpus.push_back(static_cast<uint32_t>(C));
    }
    Start = End + 1;
  }
  return true;
}
