// A fake processor whose registers let no field be mistaken for its
// neighbours. Real dumps leave many bits at 0 (or a hypervisor at all
// ones), so a field moved or resized by one bit in a table still prints
// the same value on them. Here each register of each (leaf, sub-leaf) that
// a catalogue row prints is a word chosen for the fields the tables give
// it: moving any field one bit up or down, or making it one bit wider or
// narrower, changes its value in the fixture or in its complement (the
// same processor with every bit that the walk does not need inverted).
// The test checks that against the tables as they stand, and the reports
// of both processors (with -l) against their golden reports, so a slip in
// a table shows as a changed line.
//
// After a deliberate change of a table, TARVIK_UPDATE_GOLDEN=1 writes the
// reports anew (tests/golden/every-bit/); review the diff first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CpuidSource.h"
#include "LeafCatalogue.h"
#include "Reports.h"
#include "Tool.h"

namespace {

// Bits that the walk needs at a value of its own, to reach every report:
// the leaf limits, the flags that gate leaves 0x03, 0x12 and the
// hypervisor's, the ends of the sub-leaf walks and their counts.
struct Pin {
  uint32_t Leaf;
  uint32_t SubLeaf;
  CpuidRegister Register;
  uint32_t Mask;
  uint32_t Value;
};

constexpr uint32_t kLastBasicLeaf = 0x23;
constexpr uint32_t kLastExtendedLeaf = 0x80000026;

constexpr Pin kPins[] = {
    {0x00, 0, Eax, 0xFFFFFFFF, kLastBasicLeaf},
    {0x01, 0, Edx, 1u << 18, 1u << 18},  // PSN: leaf 0x03
    {0x01, 0, Ecx, 1u << 31, 1u << 31},  // a hypervisor: leaf 0x40000000
    // Three caches (a type that is not 0), then the end.
    {0x04, 0, Eax, 0x1, 0x1},
    {0x04, 1, Eax, 0x1, 0x1},
    {0x04, 2, Eax, 0x1, 0x1},
    {0x04, 3, Eax, 0x1F, 0x0},
    {0x07, 0, Eax, 0xFFFFFFFF, 1},     // sub-leaves 0 and 1
    {0x07, 0, Ebx, 1u << 2, 1u << 2},  // SGX: leaf 0x12
    // Two topology levels (a shift that is not 0), then the end.
    {0x0B, 0, Eax, 0x1, 0x1},
    {0x0B, 1, Eax, 0x1, 0x1},
    {0x0B, 2, Eax, 0x1F, 0x0},
    // Two EPC sections, then a sub-leaf of another type.
    {0x12, 2, Eax, 0xF, 0x1},
    {0x12, 3, Eax, 0xF, 0x1},
    {0x12, 4, Eax, 0xF, 0x0},
    {0x14, 0, Eax, 0xFFFFFFFF, 2},  // encodings in sub-leaves 1 and 2
    {0x17, 0, Eax, 0xFFFFFFFF, 3},  // the vendor brand string
    {0x80000000, 0, Eax, 0xFFFFFFFF, kLastExtendedLeaf},
};

struct Word {
  uint32_t Mask = 0;   // the pinned bits
  uint32_t Value = 0;  // their values
};

Word PinnedBits(uint32_t Leaf, uint32_t SubLeaf, CpuidRegister Register) {
  Word W;
  for (const Pin &P : kPins) {
    if (P.Leaf == Leaf && P.SubLeaf == SubLeaf && P.Register == Register) {
      W.Mask |= P.Mask;
      W.Value |= P.Value;
    }
  }
  return W;
}

// The same word with every bit that is not pinned inverted.
uint32_t Complement(uint32_t Value, const Word &Pinned) { return (~Value & ~Pinned.Mask) | Pinned.Value; }

uint32_t Bits(uint32_t Value, unsigned Low, unsigned Width) {
  const uint32_t Shifted = Value >> Low;
  return Width >= 32 ? Shifted : Shifted & ((1u << Width) - 1u);
}

// A field one bit off: moved up or down, one bit wider or narrower; only
// those that still fit the register.
std::vector<Field> Neighbours(const Field &F) {
  std::vector<Field> Out;
  const auto Add = [&Out, &F](int Low, int Width) {
    if (Low >= 0 && Width >= 1 && Low + Width <= 32) {
      Out.push_back(MakeField(F.Register, F.Label(), static_cast<UINT8>(Low), static_cast<UINT8>(Width)));
    }
  };
  Add(F.LowBit + 1, F.Width);
  Add(F.LowBit - 1, F.Width);
  Add(F.LowBit, F.Width + 1);
  Add(F.LowBit, F.Width - 1);
  return Out;
}

uint32_t FieldMask(const Field &F) { return F.Width >= 32 ? 0xFFFFFFFF : ((1u << F.Width) - 1u) << F.LowBit; }

// The neighbours of F that neither the word nor its complement tells from
// F, leaving out those told apart only by pinned bits.
std::vector<Field> Unseen(const Field &F, uint32_t Value, const Word &Pinned) {
  std::vector<Field> Out;
  const uint32_t Other = Complement(Value, Pinned);
  for (const Field &N : Neighbours(F)) {
    if (((FieldMask(F) | FieldMask(N)) & ~Pinned.Mask) == 0) {
      continue;
    }
    if (Bits(Value, F.LowBit, F.Width) == Bits(Value, N.LowBit, N.Width) &&
        Bits(Other, F.LowBit, F.Width) == Bits(Other, N.LowBit, N.Width)) {
      Out.push_back(N);
    }
  }
  return Out;
}

// The fields of every row that prints this (leaf, sub-leaf), in this
// register.
std::vector<Field> FieldsOf(uint32_t Leaf, uint32_t SubLeaf, CpuidRegister Register) {
  std::vector<Field> Out;
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (Row.Leaf == Leaf && SubLeaf >= Row.FirstSubLeaf && SubLeaf <= Row.LastSubLeaf) {
      for (UINTN I = 0; I < Row.FieldCount; ++I) {
        if (Row.Fields[I].Register == Register) {
          Out.push_back(Row.Fields[I]);
        }
      }
    }
  }
  return Out;
}

uint32_t NextWord(uint32_t &State) {
  State ^= State << 13;
  State ^= State >> 17;
  State ^= State << 5;
  return State;
}

size_t UnseenCount(const std::vector<Field> &Fields, uint32_t Value, const Word &Pinned) {
  size_t Count = 0;
  for (const Field &F : Fields) {
    Count += Unseen(F, Value, Pinned).size();
  }
  if (Pinned.Mask != 0xFFFFFFFF && (Value == 0 || Value == 0xFFFFFFFF)) {
    ++Count;
  }
  return Count;
}

// A word that has the pinned bits, is neither all zeros nor all ones, and
// tells every field from its neighbours: from words of a fixed sequence
// (for this leaf, sub-leaf and register), each bettered one flipped bit at
// a time (or a run of bits) while a flip helps. Neighbouring flags need bits that alternate
// where they stand; elsewhere the word stays as irregular as it came.
uint32_t ChooseWord(uint32_t Leaf, uint32_t SubLeaf, CpuidRegister Register) {
  const Word Pinned = PinnedBits(Leaf, SubLeaf, Register);
  const std::vector<Field> Fields = FieldsOf(Leaf, SubLeaf, Register);
  uint32_t State = (Leaf * 2654435761u) ^ (SubLeaf * 40503u) ^ (static_cast<uint32_t>(Register) + 1) * 0x9E3779B9u;
  State = State == 0 ? 1 : State;
  uint32_t Best = 0;
  size_t BestUnseen = ~size_t(0);
  for (int Try = 0; Try < 50 && BestUnseen != 0; ++Try) {
    uint32_t Value = (NextWord(State) & ~Pinned.Mask) | Pinned.Value;
    size_t Count = UnseenCount(Fields, Value, Pinned);
    for (bool Better = true; Better && Count != 0;) {
      Better = false;
      // One bit, or every bit from one up: the latter changes no pair of
      // neighbouring bits but the one it starts at, so a run of
      // alternating bits stays alternating.
      for (unsigned Bit = 0; Bit < 64; ++Bit) {
        const uint32_t Flip = Bit < 32 ? 1u << Bit : ~0u << (Bit - 32);
        if ((Flip & ~Pinned.Mask) == 0) {
          continue;
        }
        const uint32_t Flipped = Value ^ (Flip & ~Pinned.Mask);
        const size_t FlippedCount = UnseenCount(Fields, Flipped, Pinned);
        if (FlippedCount < Count) {
          Value = Flipped;
          Count = FlippedCount;
          Better = true;
        }
      }
    }
    if (Count < BestUnseen) {
      Best = Value;
      BestUnseen = Count;
    }
  }
  return Best;
}

struct Fixture {
  DumpCpu Plain;
  DumpCpu Complemented;
};

Fixture MakeFixture() {
  Fixture Out;
  for (const LeafReport &Row : LeafCatalogueRows()) {
    for (uint32_t SubLeaf = Row.FirstSubLeaf; SubLeaf <= Row.LastSubLeaf; ++SubLeaf) {
      uint32_t Words[4];
      uint32_t Others[4];
      for (unsigned R = 0; R < 4; ++R) {
        const CpuidRegister Register = static_cast<CpuidRegister>(R);
        Words[R] = ChooseWord(Row.Leaf, SubLeaf, Register);
        Others[R] = Complement(Words[R], PinnedBits(Row.Leaf, SubLeaf, Register));
      }
      Out.Plain.Set(Row.Leaf, SubLeaf, Words[0], Words[1], Words[2], Words[3]);
      Out.Complemented.Set(Row.Leaf, SubLeaf, Others[0], Others[1], Others[2], Others[3]);
    }
  }
  return Out;
}

const Fixture &TheFixture() {
  static const Fixture F = MakeFixture();
  return F;
}

uint32_t RegisterOf(const CpuidAnswer &A, CpuidRegister R) { return RegisterValue({A.Eax, A.Ebx, A.Ecx, A.Edx}, R); }

TEST(EveryBitTest, EveryFieldIsToldFromItsNeighbours) {
  std::vector<std::string> Problems;
  for (const auto &[Key, Answer] : TheFixture().Plain.Entries()) {
    for (unsigned R = 0; R < 4; ++R) {
      const CpuidRegister Register = static_cast<CpuidRegister>(R);
      const Word Pinned = PinnedBits(Key.first, Key.second, Register);
      const uint32_t Value = RegisterOf(Answer, Register);
      if (Pinned.Mask != 0xFFFFFFFF && (Value == 0 || Value == 0xFFFFFFFF)) {
        Problems.push_back("leaf " + std::to_string(Key.first) + " all zeros or all ones");
      }
      for (const Field &F : FieldsOf(Key.first, Key.second, Register)) {
        for (const Field &N : Unseen(F, Value, Pinned)) {
          std::ostringstream S;
          S << std::hex << "leaf " << Key.first << " sub-leaf " << Key.second << " " << F.Label() << " (bits "
            << unsigned(F.LowBit) << "+" << unsigned(F.Width) << ") reads as bits " << unsigned(N.LowBit) << "+"
            << unsigned(N.Width);
          Problems.push_back(S.str());
        }
      }
    }
  }
  std::string List;
  for (const std::string &P : Problems) {
    List += "\n  " + P;
  }
  EXPECT_TRUE(Problems.empty()) << Problems.size() << " fields one bit off print the same:" << List;
}

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

void ExpectGolden(DumpCpu Cpu, const std::string &Name) {
  const std::string Report = RenderReport(Cpu, true, true);
  const std::string Path = std::string(TARVIK_GOLDEN_DIR) + "/" + Name;
  if (std::getenv("TARVIK_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(Path, std::ios::binary) << Report;
  }
  EXPECT_EQ(Report, ReadFile(Path)) << Path;
}

TEST(EveryBitTest, ReportsMatchTheirGoldenReports) {
  ExpectGolden(TheFixture().Plain, "every-bit/report.txt");
  ExpectGolden(TheFixture().Complemented, "every-bit/complement.txt");
}

}  // namespace
