// The report is a fixed point: tarvik's report of a processor, read back
// as a dump, renders to the identical report; so do its --raw list and its
// JSON view.
// Over the real dumps and many random processors.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DumpReader.h"
#include "LeafCatalogue.h"
#include "ReportModel.h"
#include "Tool.h"

namespace {

const char *const kRealDumps[] = {
    "AuthenticAMD0870F10_K17_Matisse_CPUID.txt",
    "CentaurHauls0000673_C5B_Samuel2_CPUID.txt",
    "GenuineIntel0000673_P3_Katmai_CPUID.txt",
    "GenuineIntel00006F2_Conroe_CPUID.txt",
    "GenuineIntel00406E3_Skylake_CPUID.txt",
    "GenuineIntel0050654_SkylakeXeon_CPUID.txt",
    "Virtual_CPU_0000F4A_Snap835_CPUID.txt",
    "GenuineIntel00B0671_RaptorLake_01_CPUID.txt",
    "GenuineIntel0000673_P3_Tanner_CPUID.txt",
    "GenuineIntel0000543_P55C_CPUID.txt",
    "GenuineIntel00606C1_ICX_01v_CPUID.txt",
};

// The first line where two texts differ, for a readable failure.
std::string FirstDifference(const std::string &A, const std::string &B) {
  size_t Line = 1, Start = 0;
  for (size_t I = 0; I < A.size() && I < B.size(); ++I) {
    if (A[I] != B[I]) {
      break;
    }
    if (A[I] == '\n') {
      ++Line;
      Start = I + 1;
    }
  }
  auto LineAt = [&](const std::string &T) { return T.substr(Start, T.find('\n', Start) - Start); };
  return "line " + std::to_string(Line) + ":\n  first:  " + LineAt(A) + "\n  second: " + LineAt(B);
}

std::string Ucs2WithMark(const std::string &Latin1OrAscii) {
  std::string Out = "\xFF\xFE";
  for (char C : Latin1OrAscii) {
    Out += C;
    Out += '\0';
  }
  return Out;
}

// UTF-8 text whose characters are all below 0x100, as Latin-1 bytes (the
// UEFI shell saves each character as one UCS-2 unit).
std::string Utf8ToLatin1(const std::string &Text) {
  std::string Out;
  for (size_t I = 0; I < Text.size(); ++I) {
    const unsigned char C = static_cast<unsigned char>(Text[I]);
    if (C >= 0xC0 && I + 1 < Text.size()) {
      Out += static_cast<char>(((C & 0x1F) << 6) | (static_cast<unsigned char>(Text[++I]) & 0x3F));
    } else {
      Out += static_cast<char>(C);
    }
  }
  return Out;
}

std::string WithoutCr(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    if (C != '\r') {
      Out += C;
    }
  }
  return Out;
}

// Renders the processor (with the further leaves, when AllLeaves), reads
// the report back (in every encoding a saved report comes in, when
// AllForms) and its --raw list, and checks that each renders to the same
// report.
void ExpectFixedPoint(DumpCpu &Cpu, const std::string &What, bool AllForms, bool AllLeaves = false) {
  const std::string Report = RenderReport(Cpu, true, AllLeaves);
  struct Form {
    const char *Name;
    std::string Text;
  };
  const std::string Name = "saved.txt";
  std::vector<Form> Saved = {{"CR LF report", Report},
                             {"raw list", RenderRaw(Cpu, 0, false, AllLeaves)},
                             {"JSON", ReportJson(ModelOfReport(Report), &Name)}};
  if (AllForms) {
    std::string CrOnly = WithoutCr(Report);
    for (char &C : CrOnly) {
      C = C == '\n' ? '\r' : C;
    }
    Saved.push_back({"CR-only report", CrOnly});
    Saved.push_back({"LF report", RenderReport(Cpu, false, AllLeaves)});
    Saved.push_back({"UCS-2 report", Ucs2WithMark(Utf8ToLatin1(Report))});
    Saved.push_back({"UTF-8 report with a mark", "\xEF\xBB\xBF" + WithoutCr(Report)});
    Saved.push_back({"raw list with CR LF", RenderRaw(Cpu, 0, true, AllLeaves)});
  }
  for (const Form &S : Saved) {
    DumpCpu Again;
    std::string Error;
    ASSERT_TRUE(ParseDump(S.Text, "saved", Again, Error)) << What << ", " << S.Name << ": " << Error;
    const std::string Rendered = RenderReport(Again, true, AllLeaves);
    ASSERT_TRUE(Rendered == Report) << What << ", " << S.Name << ", " << FirstDifference(Report, Rendered);
  }
}

// Every logical processor of every real dump.
TEST(FixedPoint, RealDumps) {
  for (const char *Name : kRealDumps) {
    std::vector<DumpProcessor> Cpus;
    std::string Error;
    ASSERT_TRUE(LoadDumpFileProcessors(std::string(TARVIK_DUMPS_DIR) + "/" + Name, Cpus, Error)) << Error;
    for (size_t N = 0; N < Cpus.size(); ++N) {
      ExpectFixedPoint(Cpus[N].Cpu, std::string(Name) + " processor " + std::to_string(N), N == 0);
      ExpectFixedPoint(Cpus[N].Cpu, std::string(Name) + " processor " + std::to_string(N) + " with -l", N == 0, true);
    }
  }
}

// Random processors whose values go where the reports decide something:
// leaf limits around the walk's bounds, sub-leaf walks that end early,
// late or never, leaf 7's highest sub-leaf with an empty sub-leaf 0, the
// serial number and SGX flags, brand bytes of every value.
class RandomCpuMaker {
 public:
  explicit RandomCpuMaker(uint32_t Seed) : Rng_(Seed) {}

  DumpCpu Make() {
    DumpCpu Cpu;
    static constexpr uint32_t kBasicLimits[] = {0,    1,    2,    3,    4,          5,          6,         7,    9,
                                                0x0A, 0x0B, 0x0D, 0x0F, 0x10,       0x12,       0x14,      0x15, 0x16,
                                                0x17, 0x18, 0x1F, 0x20, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    static constexpr uint32_t kExtendedLimits[] = {0,
                                                   0x0D,
                                                   0x7FFFFFFF,
                                                   0x80000000,
                                                   0x80000001,
                                                   0x80000002,
                                                   0x80000003,
                                                   0x80000004,
                                                   0x80000005,
                                                   0x80000006,
                                                   0x80000007,
                                                   0x80000008,
                                                   0x80000009,
                                                   0x8000001F,
                                                   0xFFFFFFFF};
    const uint32_t MaxBasic = OneIn(8) ? Value() : Pick(kBasicLimits);
    const uint32_t MaxExtended = OneIn(8) ? Value() : Pick(kExtendedLimits);
    Cpu.Set(0, MaxBasic, Value(), Value(), Value());
    Cpu.Set(0x80000000, MaxExtended, Value(), Value(), Value());
    for (uint32_t Leaf = 1; Leaf <= 0x18; ++Leaf) {
      Cpu.Set(Leaf, Value(), Value(), Value(), Value());
    }
    for (uint32_t Leaf = 0x80000001; Leaf <= 0x80000009; ++Leaf) {
      Cpu.Set(Leaf, Value(), Value(), Value(), Value());
    }

    // Sub-leaf walks: a few sub-leaves, many, or every one answering.
    for (uint32_t Leaf : {0x04u, 0x07u, 0x0Bu, 0x0Du, 0x0Fu, 0x10u, 0x12u, 0x14u, 0x17u}) {
      if (OneIn(10)) {
        Cpu.SetAllSubLeaves(Leaf, Value(), Value(), Value(), Value());
      }
      const uint32_t Count = OneIn(6) ? 70 : Below(8);
      for (uint32_t Sub = 0; Sub < Count; ++Sub) {
        Cpu.Set(Leaf, Sub, Value(), Value(), Value(), Value());
      }
    }
    // Leaf 7: its highest sub-leaf, sometimes with nothing in sub-leaf 0,
    // so that only a later sub-leaf's line shows it.
    static constexpr uint32_t kMaxSubLeaves[] = {0, 1, 2, 3, 0x3E, 0x3F, 0x40, 0xFFFFFFFF};
    const uint32_t M = OneIn(6) ? Value() : Pick(kMaxSubLeaves);
    const CpuidAnswer Seven = Cpu.Answer(7, 0, true);
    Cpu.Set(7, 0, M, OneIn(3) ? 0 : Seven.Ebx | (OneIn(2) ? 4u : 0u), OneIn(3) ? 0 : Seven.Ecx, Value());
    if (OneIn(2)) {
      const CpuidAnswer One = Cpu.Answer(1, 0, false);
      Cpu.Set(1, One.Eax, One.Ebx, One.Ecx, One.Edx ^ (1u << 18));  // the serial number flag
    }
    // SGX EPC sections (type 1) and trace / SoC sub-leaf counts.
    for (uint32_t Sub = 2; Sub < 2 + Below(5); ++Sub) {
      Cpu.Set(0x12, Sub, (Value() & ~0xFu) | 1u, Value(), Value(), Value());
    }
    static constexpr uint32_t kSmall[] = {0, 1, 2, 3, 4, 0x3F, 0x40, 0xFFFFFFFF};
    Cpu.Set(0x14, 0, Pick(kSmall), Value(), Value(), Value());
    Cpu.Set(0x17, 0, Pick(kSmall), Value(), Value(), Value());
    return Cpu;
  }

 private:
  uint32_t Next() { return static_cast<uint32_t>(Rng_()); }
  uint32_t Below(uint32_t N) { return Next() % N; }
  bool OneIn(uint32_t N) { return Below(N) == 0; }
  template <size_t N>
  uint32_t Pick(const uint32_t (&Values)[N]) {
    return Values[Below(N)];
  }
  // A register value: zero, all ones, a sparse or dense random pattern, a
  // single bit, or bytes from the printable range (brand strings).
  uint32_t Value() {
    switch (Below(7)) {
      case 0:
        return 0;
      case 1:
        return 0xFFFFFFFF;
      case 2:
        return Next() & Next() & Next();
      case 3:
        return 1u << Below(32);
      case 4:
        return 0x20202020u + (Next() & 0x5F5F5F5Fu);
      default:
        return Next();
    }
  }
  std::mt19937 Rng_;
};

TEST(FixedPoint, RandomProcessors) {
  constexpr uint32_t kSeed = 20240601;
  RandomCpuMaker Maker(kSeed);
  // The further leaves' answers from a generator of their own, so that the
  // seed still makes the same processors otherwise: every one of a leaf's
  // sub-leaves alike, or a few, zeros among them.
  std::mt19937 Further(kSeed ^ 0x1EAF);
  for (int N = 0; N < 1000; ++N) {
    DumpCpu Cpu = Maker.Make();
    const bool AllLeaves = N % 2 == 1;
    if (AllLeaves) {
      for (const LeafReport &Row : LeafCatalogueRows()) {
        if (!IsFurtherLeaf(Row) || Further() % 3 == 0) {
          continue;
        }
        if (Further() % 4 == 0) {
          const auto Word = [&Further] { return static_cast<uint32_t>(Further()); };
          Cpu.SetAllSubLeaves(Row.Leaf, Word(), Word(), Word(), Word());
        }
        for (uint32_t Sub = Row.FirstSubLeaf; Sub <= Row.LastSubLeaf; Sub += 1 + Further() % 3) {
          const uint32_t Value = Further() % 4 == 0 ? 0 : static_cast<uint32_t>(Further());
          Cpu.Set(Row.Leaf, Sub, Value, Further() % 2 ? Value : 0, 0, Value >> 3);
        }
      }
    }
    ExpectFixedPoint(Cpu,
                     "random processor " + std::to_string(N) + " (seed " + std::to_string(kSeed) + ")",
                     N % 10 == 0 || N % 10 == 5,
                     AllLeaves);
    if (HasFatalFailure()) {
      return;
    }
  }
}

}  // namespace
