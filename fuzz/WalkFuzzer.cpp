// The whole walk on a processor whose every answer comes from the fuzz
// input; aborts when a run breaks an invariant of WalkInvariants.h.
//
// Input: byte 0 picks the processor's manner, byte 1 a pool allocation to
// fail (0 for none), and the rest is the stream of answers, 16 bytes (EAX,
// EBX, ECX, EDX, little-endian) per answer. In the consistent manner (bit 0
// of byte 0 clear) each (leaf, sub-leaf) takes the next answer of the stream
// when first asked and keeps it, as a processor does; otherwise every query
// takes the next answer, as a hypervisor that answers differently each time
// might. Past its end the stream answers zeros, which ends most walks, or
// (bit 1 set) starts again from its beginning, so that a short input still
// answers every sub-leaf of a walk that never ends. Bit 2 runs the image
// with -l, so that the further leaves follow the walk.
//
// The seeds in fuzz/corpus/WalkFuzzer/ are the real processors of
// tests/dumps/ in the consistent manner (each distinct (leaf, sub-leaf) of
// the walk on the dump, in the order the walk first asks it, trailing zero
// answers left out), an all-ones processor and one of hostile text, both
// cyclic, and a processor with -l whose hypervisor flag comes and goes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "CpuidSource.h"
#include "WalkInvariants.h"

namespace {

class StreamCpu : public CpuidSource {
 public:
  StreamCpu(const uint8_t *Data, size_t Size, bool Consistent, bool Cyclic)
      : Data_(Data), Size_(Size), Consistent_(Consistent), Cyclic_(Cyclic) {}

  CpuidAnswer Answer(uint32_t Leaf, uint32_t SubLeaf, bool /*HasSubLeaf*/) override {
    if (Consistent_) {
      const auto It = Known_.find({Leaf, SubLeaf});
      if (It != Known_.end()) {
        return It->second;
      }
    }
    CpuidAnswer A;
    A.Eax = Word();
    A.Ebx = Word();
    A.Ecx = Word();
    A.Edx = Word();
    if (Consistent_) {
      Known_[{Leaf, SubLeaf}] = A;
    }
    return A;
  }

 private:
  uint32_t Word() {
    uint32_t W = 0;
    for (int I = 0; I < 4; ++I) {
      if (Next_ == Size_) {
        if (!Cyclic_ || Size_ == 0) {
          break;
        }
        Next_ = 0;
      }
      W |= static_cast<uint32_t>(Data_[Next_++]) << (8 * I);
    }
    return W;
  }

  const uint8_t *Data_;
  size_t Size_;
  bool Consistent_;
  bool Cyclic_;
  size_t Next_ = 0;
  std::map<std::pair<uint32_t, uint32_t>, CpuidAnswer> Known_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const uint8_t Manner = Size > 0 ? Data[0] : 0;
  const size_t FailAllocation = Size > 1 ? Data[1] : 0;
  const size_t Skip = Size < 2 ? Size : 2;
  StreamCpu Cpu(Data + Skip, Size - Skip, (Manner & 1) == 0, (Manner & 2) != 0);
  try {
    const WalkRun Run = RunWholeWalk(Cpu, FailAllocation, (Manner & 4) != 0 ? u"tarvik.efi -l" : u"");
    const std::vector<std::string> Problems = CheckWalk(Run);
    if (!Problems.empty()) {
      for (const std::string &Problem : Problems) {
        std::fprintf(stderr, "walk invariant broken: %s\n", Problem.c_str());
      }
      std::abort();
    }
  } catch (const RunawayWalk &E) {
    std::fprintf(stderr, "%s\n", E.what());
    std::abort();
  }
  return 0;
}
