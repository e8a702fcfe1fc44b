// The whole walk on generated processors that break programs: limits of
// 0, 1, 0x17, 0x7FFFFFFF and 0xFFFFFFFF, extended limits below, at and far
// above 0x80000000, registers of 0, 1 and all ones, sub-leaf walks that never
// signal their end, and vendor and brand strings without a NUL or full of
// line ends, escapes and other control bytes. Every run must keep the
// invariants of WalkInvariants.h.
//
// Seeded: run I uses seed TARVIK_SEED + I (TARVIK_SEED defaults to a fixed
// value, so the suite is repeatable); TARVIK_ITERATIONS sets the number of
// runs (default 120: about a second, a few under the sanitizers). A failure
// prints the seed of its run; TARVIK_SEED=<that seed> TARVIK_ITERATIONS=1
// replays it alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "CacheDescriptors.h"
#include "CommandLine.h"
#include "CpuidSource.h"
#include "Reports.h"
#include "WalkInvariants.h"

namespace {

constexpr uint64_t kDefaultSeed = 0x7A4B1C0DE;
constexpr uint64_t kDefaultIterations = 120;

uint64_t FromEnvironment(const char *Name, uint64_t Default) {
  const char *Value = std::getenv(Name);
  if (Value == nullptr || *Value == 0) {
    return Default;
  }
  return std::strtoull(Value, nullptr, 0);
}

// Draws the processor's answers. Raw mt19937_64 output and modulo only, so
// a seed gives the same processor with every standard library.
class Generator {
 public:
  explicit Generator(uint64_t Seed) : Rng_(Seed) {}

  uint64_t Below(uint64_t N) { return Rng_() % N; }
  bool OneIn(uint64_t N) { return Below(N) == 0; }

  uint32_t Register() {
    switch (Below(9)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
      case 3:
        return 0xFFFFFFFF;
      case 4:
        return 0x80000000;
      case 5:
        return static_cast<uint32_t>(Below(0x42));  // around the sub-leaf bound
      case 6:
        return 1u << Below(32);
      default:
        return static_cast<uint32_t>(Rng_());
    }
  }

  uint32_t BasicLimit() {
    switch (Below(9)) {
      case 0:
        return 0;
      case 1:
        return 1;
      case 2:
        return 0x17;
      case 3:
        return 0x7FFFFFFF;
      case 4:
        return 0xFFFFFFFF;
      case 5:
        return 0x80000000 + static_cast<uint32_t>(Below(0x10000));
      case 6:
        return static_cast<uint32_t>(Rng_());
      default:
        return static_cast<uint32_t>(Below(0x20));  // each gate on its edge
    }
  }

  uint32_t ExtendedLimit() {
    switch (Below(10)) {
      case 0:
        return 0;
      case 1:
        return 0x17;
      case 2:
        return 0x7FFFFFFF;
      case 3:
        return 0xFFFFFFFF;
      case 4:
        return 0x80000000 + static_cast<uint32_t>(Below(0x10000));
      case 5:
        return static_cast<uint32_t>(Below(0x80000000));
      case 6:
        return static_cast<uint32_t>(Rng_());
      default:
        return 0x80000000 + static_cast<uint32_t>(Below(10));  // each gate on its edge
    }
  }

  // Four bytes of text as a processor, a hypervisor or a doctored dump may
  // store them.
  uint32_t TextWord() {
    uint32_t Word = 0;
    for (int I = 0; I < 4; ++I) {
      Word |= static_cast<uint32_t>(TextByte()) << (8 * I);
    }
    return Word;
  }

  // Text of one style for a whole string, or (0) mixed byte by byte.
  void PickTextStyle() { Style_ = Below(8); }

 private:
  uint8_t TextByte() {
    static constexpr uint8_t kHostile[] = {'\r', '\n', 0x1B, 0x07, 0x08, 0x09, 0x7F, 0x80, 0x85, 0x9B, 0x9F};
    switch (Style_ != 0 ? Style_ : Below(6) + 1) {
      case 1:
        return static_cast<uint8_t>(0x20 + Below(0x5F));  // printable ASCII
      case 2:
        return kHostile[Below(sizeof kHostile)];  // line ends, escapes
      case 3:
        return static_cast<uint8_t>(1 + Below(0xFF));  // anything but NUL
      case 4:
        return static_cast<uint8_t>(0xA0 + Below(0x60));  // Latin-1, kept as is
      case 5:
        return OneIn(6) ? 0 : static_cast<uint8_t>(0x20 + Below(0x5F));  // early NULs
      default:
        return static_cast<uint8_t>(Rng_());
    }
  }

  std::mt19937_64 Rng_;
  uint64_t Style_ = 0;
};

// Leaves the walk reports with sub-leaves, and leaves it never reports
// (which must then never be asked, whatever they hold).
constexpr uint32_t kSubLeafLeaves[] = {0x04, 0x07, 0x0B, 0x0D, 0x0F, 0x10, 0x12, 0x14, 0x17};
constexpr uint32_t kPlainLeaves[] = {
    0x01, 0x02, 0x03, 0x05, 0x06,       0x09,       0x0A,       0x15,       0x16,       0x08,       0x0C,      0x0E,
    0x11, 0x13, 0x18, 0x1F, 0x80000001, 0x80000005, 0x80000006, 0x80000007, 0x80000008, 0x80000009, 0x8000FFFF};

DumpCpu GenerateProcessor(uint64_t Seed) {
  Generator G(Seed);
  DumpCpu Cpu;
  auto Set4 = [&](uint32_t Leaf, uint32_t SubLeaf) {
    Cpu.Set(Leaf, SubLeaf, G.Register(), G.Register(), G.Register(), G.Register());
  };

  // A processor that answers the same everywhere, like one whose every
  // register reads all ones, breaks each walk the same way at once.
  if (G.OneIn(8)) {
    const uint32_t Value = G.OneIn(2) ? 0xFFFFFFFF : G.Register();
    for (uint32_t Leaf : kSubLeafLeaves) {
      Cpu.SetAllSubLeaves(Leaf, Value, Value, Value, Value);
    }
    for (uint32_t Leaf : kPlainLeaves) {
      Cpu.SetAllSubLeaves(Leaf, Value, Value, Value, Value);
    }
    for (uint32_t Leaf = 0x80000002; Leaf <= 0x80000004; ++Leaf) {
      Cpu.SetAllSubLeaves(Leaf, Value, Value, Value, Value);
    }
    Cpu.SetAllSubLeaves(0x17, Value, Value, Value, Value);
  } else {
    for (uint32_t Leaf : kPlainLeaves) {
      Set4(Leaf, 0);
    }
    for (uint32_t Leaf : kSubLeafLeaves) {
      switch (G.Below(3)) {
        case 0:  // a walk that never ends: every sub-leaf answers alike
          Cpu.SetAllSubLeaves(Leaf, G.Register(), G.Register(), G.Register(), G.Register());
          break;
        case 1: {  // listed sub-leaves, some reaching past the bound
          const uint32_t Last = static_cast<uint32_t>(G.Below(kMaxSubLeaf + 8));
          for (uint32_t Sub = 0; Sub <= Last; ++Sub) {
            Set4(Leaf, Sub);
          }
          break;
        }
        default:  // a few sub-leaves over a never-ending rest
          Cpu.SetAllSubLeaves(Leaf, G.Register(), G.Register(), G.Register(), G.Register());
          for (uint32_t Sub = 0; Sub < 4; ++Sub) {
            Set4(Leaf, Sub);
          }
          break;
      }
    }
  }

  // The limits, the vendor text and the two brand strings are always drawn.
  G.PickTextStyle();
  Cpu.Set(0x00, 0, G.BasicLimit(), G.TextWord(), G.TextWord(), G.TextWord());
  Cpu.Set(0x80000000, 0, G.ExtendedLimit(), G.Register(), G.Register(), G.Register());
  G.PickTextStyle();
  for (uint32_t Leaf = 0x80000002; Leaf <= 0x80000004; ++Leaf) {
    Cpu.Set(Leaf, 0, G.TextWord(), G.TextWord(), G.TextWord(), G.TextWord());
  }
  if (G.OneIn(2)) {
    G.PickTextStyle();
    for (uint32_t Sub = 1; Sub <= 3; ++Sub) {
      Cpu.Set(0x17, Sub, G.TextWord(), G.TextWord(), G.TextWord(), G.TextWord());
    }
  }

  // The further leaves (asked only with -l) from a generator of their own,
  // so that a seed still draws the same answers for the rest.
  Generator F(Seed ^ 0x1EAF);
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (!IsFurtherLeaf(Row)) {
      continue;
    }
    switch (F.Below(4)) {
      case 0:  // the same answer in every sub-leaf, zeros included
        Cpu.SetAllSubLeaves(Row.Leaf, F.Register(), F.Register(), F.Register(), F.Register());
        break;
      case 1:  // the row's sub-leaves and a few past them
        for (uint32_t Sub = Row.FirstSubLeaf; Sub <= Row.LastSubLeaf + 2u; ++Sub) {
          Cpu.Set(Row.Leaf, Sub, F.Register(), F.Register(), F.Register(), F.Register());
        }
        break;
      default:  // not answered: zeros
        break;
    }
  }
  return Cpu;
}

std::string SeedText(uint64_t Seed) {
  return "replay with TARVIK_SEED=" + std::to_string(Seed) + " TARVIK_ITERATIONS=1";
}

// A processor built to make every report as long as it can be: the line
// count must reach the worst case exactly, or the bound is not the one the
// walk has; with -l, every further leaf's as well.
TEST(AdversarialTest, LongestWalkReachesTheWorstCaseExactly) {
  DumpCpu Cpu;
  // Both limits at their highest, so that every report's gate holds.
  Cpu.Set(0x00, 0, 0x7FFFFFFF, 0x756E6547, 0x6C65746E, 0x49656E69);
  Cpu.Set(0x01, 0, 0, 0, 1u << 31, 1u << 18);  // a hypervisor, serial number present
  // Fifteen known descriptor bytes; the low byte of EAX is not looked up.
  Cpu.Set(0x02, 0, 0x04030201, 0x0A090806, 0x22210D0C, 0x25242329);
  for (uint32_t Leaf : {0x04u, 0x0Bu, 0x12u}) {
    Cpu.SetAllSubLeaves(Leaf, 0x00000021, 1, 1, 1);  // type/shift 1
  }
  Cpu.SetAllSubLeaves(0x07, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0);  // SGX flag, maximum sub-leaf 2^32 - 1
  Cpu.SetAllSubLeaves(0x0D, 0x40, 0x240, 0, 0);                      // a component in every sub-leaf
  Cpu.SetAllSubLeaves(0x14, 0xFFFFFFFF, 0, 0, 0);
  Cpu.Set(0x17, 0, 3, 0, 0, 0);
  Cpu.Set(0x80000000, 0, 0xFFFFFFFF, 0, 0, 0);
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (IsFurtherLeaf(Row)) {
      Cpu.SetAllSubLeaves(Row.Leaf, 1, 0, 0, 0);
    }
  }
  // Each vendor range's first leaf declares the whole range.
  Cpu.SetAllSubLeaves(0x80860000, 0x808600FF, 0, 0, 0);
  Cpu.SetAllSubLeaves(0xC0000000, 0xC00000FF, 0, 0, 0);

  for (const std::u16string CommandLine : {u"", u"tarvik.efi -l"}) {
    const WalkRun Run = RunWholeWalk(Cpu, 0, CommandLine);
    for (const std::string &Problem : CheckWalk(Run)) {
      ADD_FAILURE() << Problem;
    }
    EXPECT_EQ(Run.Calls.size(), WorstCaseLines(Run.Options));
    EXPECT_EQ(Run.Queries.size(), WorstCaseQueries(Run.Options));
  }
  EXPECT_GT(WorstCaseLines(kOptionAllLeaves), WorstCaseLines());
}

TEST(AdversarialTest, GeneratedProcessorsKeepEveryInvariant) {
  const uint64_t First = FromEnvironment("TARVIK_SEED", kDefaultSeed);
  const uint64_t Count = FromEnvironment("TARVIK_ITERATIONS", kDefaultIterations);
  size_t Lines = 0;
  for (uint64_t I = 0; I < Count; ++I) {
    const uint64_t Seed = First + I;
    DumpCpu Cpu = GenerateProcessor(Seed);
    // Every seventh run also loses one Print to a failed pool allocation.
    Generator Choice(Seed ^ 0x5EED);
    const size_t Fail = Choice.OneIn(7) ? 1 + Choice.Below(400) : 0;
    // Every other run prints the further leaves as well.
    const std::u16string CommandLine = Seed % 2 == 0 ? u"tarvik.efi -l" : u"";
    WalkRun Run;
    try {
      Run = RunWholeWalk(Cpu, Fail, CommandLine);
    } catch (const RunawayWalk &E) {
      FAIL() << E.what() << "; " << SeedText(Seed);
    }
    const std::vector<std::string> Problems = CheckWalk(Run);
    for (const std::string &Problem : Problems) {
      ADD_FAILURE() << Problem;
    }
    if (!Problems.empty()) {
      FAIL() << SeedText(Seed);
    }
    Lines += Run.Calls.size();
  }
  RecordProperty("Lines", std::to_string(Lines));
  std::printf("%llu generated processors from seed %llu, %zu lines checked\n",
              static_cast<unsigned long long>(Count),
              static_cast<unsigned long long>(First),
              Lines);
}

// The descriptor texts are the longest lines the report prints; each must
// fit one Print whole, with its CR LF.
TEST(AdversarialTest, EveryDescriptorLineIsWhole) {
  auto Processor = [](uint32_t Eax) {
    DumpCpu Cpu;
    Cpu.Set(0x00, 0, 0x02, 0x756E6547, 0x6C65746E, 0x49656E69);
    Cpu.Set(0x02, 0, Eax, 0, 0, 0);
    return Cpu;
  };
  DumpCpu None = Processor(0x01);  // the low byte of EAX is never looked up
  const size_t Base = RunWholeWalk(None).Calls.size();
  size_t Known = 0;
  for (uint32_t Byte = 1; Byte <= 0xFF; ++Byte) {
    DumpCpu Cpu = Processor((Byte << 8) | 0x01);
    const WalkRun Run = RunWholeWalk(Cpu);
    for (const std::string &Problem : CheckWalk(Run)) {
      ADD_FAILURE() << "descriptor " << Byte << ": " << Problem;
    }
    const bool InTable = FindCacheDescriptor(static_cast<UINT8>(Byte)) != nullptr;
    EXPECT_EQ(Run.Calls.size(), Base + (InTable ? 1 : 0)) << "descriptor " << Byte;
    Known += InTable ? 1 : 0;
  }
  EXPECT_EQ(Known, kCacheDescriptorCount - 1) << "every row but the null descriptor";
}

// The checker itself: a run that breaks an invariant must be caught, or the
// property above proves nothing.
TEST(AdversarialTest, CheckerCatchesBrokenRuns) {
  DumpCpu Cpu;
  Cpu.Set(0x00, 0, 0x02, 0x756E6547, 0x6C65746E, 0x49656E69);
  Cpu.Set(0x80000000, 0, 0x80000004, 0, 0, 0);
  const WalkRun Sound = RunWholeWalk(Cpu);
  ASSERT_TRUE(CheckWalk(Sound).empty());

  struct Case {
    const char *What;
    void (*Break)(WalkRun &);
  };
  const Case Cases[] = {
      {"a forged line inside one call", [](WalkRun &R) { R.Calls[1] = u"CPUID_SIGNATURE (Leaf 00000000)\r\nX\r\n"; }},
      {"a call without CR LF", [](WalkRun &R) { R.Calls[2].resize(R.Calls[2].size() - 2); }},
      {"a call over the cap", [](WalkRun &R) { R.Calls[4] = u"  Signature = " + std::u16string(320, u'A') + u"\r\n"; }},
      {"an escape byte", [](WalkRun &R) { R.Calls[4] = u"  Signature = \x1B[2J\r\n"; }},
      {"a field line one column off", [](WalkRun &R) { R.Calls[3] = u" " + R.Calls[3]; }},
      {"lower-case hexadecimal",
       [](WalkRun &R) { R.Calls[2] = u"  EAX:0000000a  EBX:00000000  ECX:00000000  EDX:00000000\r\n"; }},
      {"a missing line",
       [](WalkRun &R) {
         R.Calls.erase(R.Calls.begin() + 2);
         --R.Allocations;
         --R.Frees;
       }},
      {"a pool kept", [](WalkRun &R) { R.OutstandingPools = 1; }},
      {"a sub-leaf past the bound",
       [](WalkRun &R) {
         R.Queries.push_back({0x04, kMaxSubLeaf + 1, true, {}});
       }},
      {"a leaf never reported",
       [](WalkRun &R) {
         R.Queries.push_back({0x08, 0, false, {}});
       }},
      {"a further leaf asked without -l",
       [](WalkRun &R) {
         R.Queries.push_back({0x1A, 0, false, {}});
       }},
      {"a further leaf printed without -l",
       [](WalkRun &R) {
         R.Calls.push_back(u"CPUID_HYBRID_INFORMATION (Leaf 0000001A)\r\n");
         R.Calls.push_back(u"  EAX:40000001  EBX:00000000  ECX:00000000  EDX:00000000\r\n");
         R.Allocations += 2;
         R.Frees += 2;
       }},
      {"a signature that differs from the processor's",
       [](WalkRun &R) { R.Calls[4] = u"  Signature = GenuineIntem\r\n"; }},
  };
  for (const Case &C : Cases) {
    WalkRun Broken = Sound;
    C.Break(Broken);
    EXPECT_FALSE(CheckWalk(Broken).empty()) << C.What;
  }
}

}  // namespace
