// What every run of the whole walk must keep, whatever the processor
// answers: it ends, each Print call is one well-formed report line ending in
// CR LF and no longer than the 320-character cap, the lines come in the
// order and shape of the reports, text chosen by the processor cannot forge
// a line, every pool is given back, and the output stays within the
// worst-case size that the walk's bounds allow. Shared by the adversarial
// property test and the walk fuzzer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CpuidSource.h"
#include "TestFirmware.h"

// The most lines and the most CPUID queries one run with these options
// (ReportOption bits) can produce, computed from the leaf catalogue's rows:
// every sub-leaf each row may print, with its field lines and what the row
// adds; the further leaves' rows only with -l.
size_t WorstCaseLines(uint32_t Options = 0);
size_t WorstCaseQueries(uint32_t Options = 0);

// Thrown by GuardedCpu when a run asks for far more than WorstCaseQueries():
// a walk that does not end would otherwise hang the test or the fuzzer.
struct RunawayWalk : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Passes every query on to another processor and counts them.
class GuardedCpu : public CpuidSource {
 public:
  GuardedCpu(CpuidSource &Inner, size_t Limit) : Inner_(Inner), Limit_(Limit) {}
  CpuidAnswer Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) override;

 private:
  CpuidSource &Inner_;
  size_t Limit_;
  size_t Count_ = 0;
};

struct WalkRun {
  EFI_STATUS Status = 0;
  std::vector<std::u16string> Calls;  // each OutputString call
  std::vector<CpuidQuery> Queries;
  size_t Allocations = 0;
  size_t Frees = 0;
  size_t OutstandingPools = 0;
  bool BadFree = false;
  bool PoolRequestsRight = true;  // every request was 642 bytes of EfiBootServicesData
  size_t FailedAllocation = 0;    // the allocation made to fail (1-based), 0 for none
  uint32_t Options = 0;           // the ReportOption bits the command line gave
};

// Runs the application once on the processor (through a GuardedCpu; throws
// RunawayWalk if the walk does not end). FailAllocation, when not 0, makes
// that pool allocation (1-based) fail. CommandLine, when not empty, is the
// image's command line ("tarvik.efi -l").
WalkRun RunWholeWalk(CpuidSource &Cpu, size_t FailAllocation = 0, const std::u16string &CommandLine = u"");

// Every broken invariant of the run, one message each; empty when the run
// is sound. A run with a failed allocation misses one line, so only the
// checks that hold line by line are made for it.
std::vector<std::string> CheckWalk(const WalkRun &Run);
