#include "CpuidSource.h"

#include <cpuid.h>

#include <utility>

#include "Cpuid.h"

namespace {

CpuidSource *gSource = nullptr;
std::vector<CpuidQuery> gLog;

CpuidAnswer Ask(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf, uint8_t Kept) {
  static RealCpu Real;  // host only: the images never get here
  CpuidSource *Source = gSource != nullptr ? gSource : &Real;
  const CpuidAnswer Answer = Source->Answer(Leaf, HasSubLeaf ? SubLeaf : 0, HasSubLeaf);
  gLog.push_back({Leaf, HasSubLeaf ? SubLeaf : 0, HasSubLeaf, Answer, Kept});
  return Answer;
}

}  // namespace

void SetCpuidSource(CpuidSource *Source) { gSource = Source; }
const std::vector<CpuidQuery> &CpuidLog() { return gLog; }
void ClearCpuidLog() { gLog.clear(); }

DumpCpu &DumpCpu::Set(uint32_t Leaf, uint32_t SubLeaf, uint32_t A, uint32_t B, uint32_t C, uint32_t D) {
  Entries_[{Leaf, SubLeaf}] = {A, B, C, D};
  return *this;
}

DumpCpu &DumpCpu::SetAll(FlatMap<Key, CpuidAnswer> &&Answers) {
  if (Entries_.empty()) {
    Entries_ = std::move(Answers);
    return *this;
  }
  for (const auto &[Key, A] : Answers) {
    Entries_[Key] = A;
  }
  return *this;
}

DumpCpu &DumpCpu::SetAllSubLeaves(uint32_t Leaf, uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx) {
  AnyLeaf_[Leaf] = {Eax, Ebx, Ecx, Edx};
  return *this;
}

CpuidAnswer DumpCpu::Answer(uint32_t Leaf, uint32_t SubLeaf, bool /*HasSubLeaf*/) {
  // The walk asks its queries nearly in the table's order.
  if (auto It = Entries_.find({Leaf, SubLeaf}, Hint_); It != Entries_.end()) {
    return It->second;
  }
  if (auto It = AnyLeaf_.find(Leaf); It != AnyLeaf_.end()) {
    return It->second;
  }
  return {};
}

CpuidAnswer RealCpu::Answer(uint32_t Leaf, uint32_t SubLeaf, bool /*HasSubLeaf*/) {
  // ECX is always set on the host, so that the leaves without sub-leaves
  // answer the same on every run.
  CpuidAnswer A;
  __cpuid_count(Leaf, SubLeaf, A.Eax, A.Ebx, A.Ecx, A.Edx);
  return A;
}

CpuidAnswer PinnedCpu::Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) {
  const DumpCpu::Key Key{Leaf, SubLeaf};
  if (const auto It = Asked_.find(Key); It != Asked_.end()) {
    return It->second;
  }
  const CpuidAnswer A = RealCpu::Answer(Leaf, SubLeaf, HasSubLeaf);
  Asked_[Key] = A;
  return A;
}

// The host build's CPUID: every query that is not replayed goes through the
// source.
void ExecuteCpuid(UINT32 Leaf, UINT32 SubLeaf, BOOLEAN HasSubLeaf, UINT8 Kept, UINT32 *Registers) {
  const CpuidAnswer A = Ask(Leaf, SubLeaf, HasSubLeaf, Kept);
  Registers[0] = A.Eax;
  Registers[1] = A.Ebx;
  Registers[2] = A.Ecx;
  Registers[3] = A.Edx;
}
