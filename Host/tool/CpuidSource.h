// Where the host build's AsmCpuid and AsmCpuidEx get their answers: the real
// CPUID instruction, or a fake processor that answers from a table.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "FlatMap.h"
#include "MsrSource.h"

struct CpuidAnswer {
  uint32_t Eax = 0;
  uint32_t Ebx = 0;
  uint32_t Ecx = 0;
  uint32_t Edx = 0;
  bool operator==(const CpuidAnswer &) const = default;
};

struct CpuidQuery {
  uint32_t Leaf;
  uint32_t SubLeaf;    // 0 for AsmCpuid
  bool HasSubLeaf;     // false for AsmCpuid (ECX left unset)
  CpuidAnswer Answer;  // what the source answered (all four registers)
  uint8_t Kept = 0xF;  // the registers the asker kept (bit 0 EAX to bit 3 EDX)
};

class CpuidSource {
 public:
  virtual ~CpuidSource() = default;
  virtual CpuidAnswer Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) = 0;
};

// The source that the host's AsmCpuid/AsmCpuidEx consult, and the log of
// every query made through them since the last ClearCpuidLog().
void SetCpuidSource(CpuidSource *Source);
const std::vector<CpuidQuery> &CpuidLog();
void ClearCpuidLog();

// A processor answered from a dump: a table of (leaf, sub-leaf), filled by
// the dump readers or by a test; anything not listed answers zeros. AsmCpuid queries are answered from sub-leaf 0.
class DumpCpu : public CpuidSource {
 public:
  using Key = std::pair<uint32_t, uint32_t>;

  DumpCpu &Set(uint32_t Leaf, uint32_t SubLeaf, uint32_t A, uint32_t B, uint32_t C, uint32_t D);
  DumpCpu &Set(uint32_t Leaf, uint32_t A, uint32_t B, uint32_t C, uint32_t D) { return Set(Leaf, 0, A, B, C, D); }
  // Every answer of a table already sorted, taken whole by a processor that
  // has none yet (the readers hand each processor's table over this way).
  DumpCpu &SetAll(FlatMap<Key, CpuidAnswer> &&Answers);
  // Answers for one leaf whatever the sub-leaf, unless a sub-leaf is listed.
  DumpCpu &SetAllSubLeaves(uint32_t Leaf, uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx);

  CpuidAnswer Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) override;
  const FlatMap<Key, CpuidAnswer> &Entries() const { return Entries_; }
  const std::map<uint32_t, CpuidAnswer> &AnyLeaves() const { return AnyLeaf_; }

  // The machine state section of a tarvik report read back, as the MSRs
  // that answer its reads again; null where the file has none (the
  // collections' dumps never do).
  FakeMsrs *Machine() { return HasMachine_ ? &Machine_ : nullptr; }
  FakeMsrs &SetMachine() {
    HasMachine_ = true;
    return Machine_;
  }

  // Read back from a tarvik report (text or JSON): its answers are what
  // the report's lines show, which is not every register of every query
  // (a report fetches only the registers it decodes).
  bool FromReport() const { return FromReport_; }
  void SetFromReport() { FromReport_ = true; }
  // The speculation section the report saved, its lines as they stand
  // (without line ends); null where it saved none.
  const std::vector<std::string> *SavedSpeculation() const {
    return HasSavedSpeculation_ ? &SavedSpeculation_ : nullptr;
  }
  // MsrRead: what a JSON report's member says (-1: a text report, which
  // shows it only through the names of its lines).
  void SetSavedSpeculation(std::vector<std::string> Lines, int MsrRead = -1) {
    HasSavedSpeculation_ = true;
    SavedSpeculation_ = std::move(Lines);
    SavedMsrRead_ = MsrRead;
  }
  int SavedMsrRead() const { return SavedMsrRead_; }
  // A boot stick's comparison with its earlier report (the lead line and
  // the lines under it, without line ends), as the file saved it; empty
  // where it saved none.
  const std::vector<std::string> &SavedComparison() const { return SavedComparison_; }
  void SetSavedComparison(std::vector<std::string> Lines) { SavedComparison_ = std::move(Lines); }

 private:
  FakeMsrs Machine_;
  bool HasMachine_ = false;
  bool FromReport_ = false;
  bool HasSavedSpeculation_ = false;
  std::vector<std::string> SavedSpeculation_;
  int SavedMsrRead_ = -1;
  std::vector<std::string> SavedComparison_;
  // A dump lists its answers nearly in order: most are appended.
  FlatMap<Key, CpuidAnswer> Entries_;
  size_t Hint_ = 0;  // the entry the last answer came from
  std::map<uint32_t, CpuidAnswer> AnyLeaf_;
};

// The processor this program runs on.
class RealCpu : public CpuidSource {
 public:
  CpuidAnswer Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) override;
};

// The processor this program runs on, pinned to one CPU for the source's
// life: each (leaf, sub-leaf) is asked of it once, and a query made again
// (the walk asks leaves 1 and 7 again for the flags that gate other
// leaves) is answered as it was, without another exit to the hypervisor.
class PinnedCpu : public RealCpu {
 public:
  CpuidAnswer Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) override;

 private:
  FlatMap<DumpCpu::Key, CpuidAnswer> Asked_;
};
