// Every logical processor on the host: each one's answers to the walk,
// collected from a dump's processors or from the live processors one by
// one, and the logical processors section the application prints over
// them. The kinds are the application's (ClassifyProcessors); other views
// (JSON) read them from ProcessorAnswers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Check.h"
#include "CpuidSource.h"
#include "LogicalProcessors.h"

struct ProcessorAnswers {
  uint32_t Number = 0;  // the operating system's CPU number, or the place in the file
  ProcessorState State = ProcessorState::NoAnswer;
  uint32_t ApicId = 0;  // from its own answers (see ApicIdFromAnswers)
  bool ApicIdKnown = false;
  std::vector<CpuidAnswerRecord> Answers;  // in walk order, identity fields masked
  uint32_t Kind = 0;                       // set by ClassifyAll: 1 to K, 0 for none
};

// Runs the walk muted on Cpu and keeps its answers.
ProcessorAnswers CollectAnswers(CpuidSource &Cpu, uint32_t Number);

// The online logical processors of this machine, as the kernel lists them,
// or where it does not, every one this process may run on.
std::vector<uint32_t> OnlineCpus();

// Pins the process to that one CPU; false when it cannot run there (a CPU
// taken offline refuses the pin).
bool PinToOnly(uint32_t Cpu);

// These logical processors of this machine (OnlineCpus()), each pinned in
// turn and asked; one that cannot be pinned to (taken offline since the
// list was read) is listed as not answering. The process stays pinned to
// the last one asked. With Verdicts, each one's check verdict too (one per
// processor, in the same order; meaningful for those that answered).
std::vector<ProcessorAnswers> CollectLiveProcessors(const std::vector<uint32_t> &Cpus,
                                                    std::vector<CheckVerdict> *Verdicts = nullptr);

// Processors before the Pentium 4 hold no APIC ID in leaf 0x01 (EBX bits
// 31-24 read 0 on every one of them): where two processors give the same
// APIC ID, no processor's ID is known.
void ForgetSharedApicIds(std::vector<ProcessorAnswers> &Processors);

// Gives every processor its kind (Processors[Running] in kind 1) and
// returns the number of kinds.
size_t ClassifyAll(std::vector<ProcessorAnswers> &Processors, size_t Running);

// The section as the application prints it after the report, classifying
// the processors first; CR LF line ends kept or made LF.
std::string RenderSection(std::vector<ProcessorAnswers> &Processors, size_t Running, bool KeepCrLf);

// A logical CPU number as the kernel's lists and --cpu write it: 1 to 9
// decimal digits.
bool ParseCpuNumber(const std::string &Text, long &Cpu);

// The CPUs the kernel lists in a list such as /sys/devices/system/cpu/online
// ("0-3,8,10-11"); false when the text is not such a list.
bool ParseCpuList(const std::string &Text, std::vector<uint32_t> &Cpus);
