// The dump readers: every real dump loads, the rules of each format, and
// the errors that name the file, the line and the fault.
#include <gtest/gtest.h>

#include <string>

#include "DumpReader.h"

namespace {

std::string DumpPath(const std::string &Name) { return std::string(TARVIK_DUMPS_DIR) + "/" + Name; }

CpuidAnswer At(const FakeCpu &Cpu, uint32_t Leaf, uint32_t SubLeaf) {
  auto It = Cpu.Entries().find({Leaf, SubLeaf});
  return It == Cpu.Entries().end() ? CpuidAnswer{} : It->second;
}

bool Has(const FakeCpu &Cpu, uint32_t Leaf, uint32_t SubLeaf) { return Cpu.Entries().count({Leaf, SubLeaf}) != 0; }

FakeCpu Parse(const std::string &Text) {
  FakeCpu Cpu;
  std::string Error;
  EXPECT_TRUE(ParseDump(Text, "t.txt", Cpu, Error)) << Error;
  return Cpu;
}

std::string ParseError(const std::string &Text) {
  FakeCpu Cpu;
  std::string Error;
  EXPECT_FALSE(ParseDump(Text, "t.txt", Cpu, Error)) << "parsed: " << Text;
  EXPECT_TRUE(Cpu.Entries().empty());
  return Error;
}

TEST(CollectionDump, SkylakeLoadsTaggedSubLeaves) {
  FakeCpu Cpu;
  std::string Error;
  DumpFormat Format = DumpFormat::Unknown;
  ASSERT_TRUE(LoadDumpFile(DumpPath("GenuineIntel00406E3_Skylake_CPUID.txt"), Cpu, Error, &Format)) << Error;
  EXPECT_EQ(Format, DumpFormat::CollectionDump);
  EXPECT_EQ(At(Cpu, 0, 0), (CpuidAnswer{0x16, 0x756E6547, 0x6C65746E, 0x49656E69}));
  EXPECT_EQ(At(Cpu, 4, 3), (CpuidAnswer{0x1C03C163, 0x03C0003F, 0x00000FFF, 0x00000006}));
  EXPECT_EQ(At(Cpu, 0x0D, 4), (CpuidAnswer{0x40, 0x400, 0, 0}));
  EXPECT_EQ(At(Cpu, 0x80000008, 0), (CpuidAnswer{0x3027, 0, 0, 0}));
  EXPECT_EQ(Cpu.Entries().size(), 44u);  // every query line of the file
}

TEST(CollectionDump, EveryRealDumpLoads) {
  for (const char *Name :
       {"AuthenticAMD0870F10_K17_Matisse_CPUID.txt", "CentaurHauls0000673_C5B_Samuel2_CPUID.txt",
        "GenuineIntel0000673_P3_Katmai_CPUID.txt", "GenuineIntel00006F2_Conroe_CPUID.txt",
        "GenuineIntel00406E3_Skylake_CPUID.txt", "GenuineIntel0050654_SkylakeXeon_CPUID.txt",
        "Virtual_CPU_0000F4A_Snap835_CPUID.txt"}) {
    FakeCpu Cpu;
    std::string Error;
    EXPECT_TRUE(LoadDumpFile(DumpPath(Name), Cpu, Error)) << Error;
    EXPECT_TRUE(Has(Cpu, 0, 0)) << Name;
  }
}

TEST(CollectionDump, UntaggedRepeatsOfLeaf4AreSubLeavesInOrder) {
  FakeCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(DumpPath("GenuineIntel00006F2_Conroe_CPUID.txt"), Cpu, Error)) << Error;
  EXPECT_EQ(At(Cpu, 4, 0).Eax, 0x04000121u);
  EXPECT_EQ(At(Cpu, 4, 1).Eax, 0x04000122u);
  EXPECT_EQ(At(Cpu, 4, 2).Eax, 0x04004143u);
  EXPECT_FALSE(Has(Cpu, 4, 3));
}

TEST(CollectionDump, FirstProcessorOnly) {
  FakeCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(DumpPath("GenuineIntel0050654_SkylakeXeon_CPUID.txt"), Cpu, Error)) << Error;
  EXPECT_EQ(At(Cpu, 1, 0).Ebx, 0x00400800u);
}

TEST(CollectionDump, LineRules) {
  const FakeCpu Cpu = Parse(
      "CPUID Manufacturer : GenuineIntel\n"
      "CPUID 00000000 0000000D-756E6547-6C65746E-49656E69\r\n"
      "CPUID 00000004:\t00000001 00000002 00000003 00000004\n"
      "CPUID 00000004: 00000005-00000006-00000007-00000008\n"
      "CPUID 0000000B: 0000000a-0000000b-0000000c-0000000d [SL 01] [x]\n"
      "CPUID 0000000D: 00000001-00000000-00000000-00000000\n"
      "CPUID 0000000D: 00000002-00000000-00000000-00000000\n"
      "CPUID 0000000D: 00000003-00000000-00000000-00000000 [SL 0B]\n"
      "CPUID 00000000: 00000001-00000000-00000000-00000000\n"
      "CPUID 00000001: FFFFFFFF-00000000-00000000-00000000\n");
  EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du);
  EXPECT_EQ(At(Cpu, 4, 0), (CpuidAnswer{1, 2, 3, 4}));
  EXPECT_EQ(At(Cpu, 4, 1), (CpuidAnswer{5, 6, 7, 8}));
  EXPECT_EQ(At(Cpu, 0x0B, 1), (CpuidAnswer{0xA, 0xB, 0xC, 0xD}));
  EXPECT_EQ(At(Cpu, 0x0D, 0).Eax, 1u);
  EXPECT_EQ(At(Cpu, 0x0D, 0x0B).Eax, 3u);
  EXPECT_FALSE(Has(Cpu, 0x0D, 1));
  EXPECT_FALSE(Has(Cpu, 1, 0));  // the second processor's
}

struct ErrorCase {
  std::string Text;
  const char *Message;  // what the error must contain
};

TEST(CollectionDump, MalformedQueryLinesNameFileLineAndFault) {
  const ErrorCase Cases[] = {
      {"CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69\nCPUID 00000001: 000406E3-00100800-7FFAFBBF\n",
       "t.txt:2: EDX is missing"},
      {"CPUID 00000000: 0000000D-756E6547-6C65746E-4965\n", "t.txt:1: EDX must be 8 hex digits: \"4965\""},
      {"CPUID 00000000: 0000000D-756E6G47-6C65746E-49656E69\n", "t.txt:1: EBX must be 8 hex digits: \"756E6G47\""},
      {"CPUID 00000000: 0000000D-756E6547-6C65746E-49656E690\n", "t.txt:1: EDX must be 8 hex digits"},
      {"CPUID 0000000: 0000000D-756E6547-6C65746E-49656E69\n", "t.txt:1: the leaf after CPUID must be 8 hex digits"},
      {"CPUID 00000000:\n", "t.txt:1: the registers are missing"},
      {"CPUID 00000004: 00000000-00000000-00000000-00000000 [SL zz]\n", "t.txt:1: malformed sub-leaf tag"},
      {"CPUID 00000004: 00000000-00000000-00000000-00000000 00000000\n", "t.txt:1: unexpected text after EDX"},
      {"", "t.txt: not a CPUID dump in any known format"},
      {"hello\nworld\n", "t.txt: not a CPUID dump in any known format"},
      {std::string("\x7F" "ELF\x02\x01\x01\0\0\0\xC3\x90", 14), "t.txt: not a CPUID dump"},
  };
  for (const ErrorCase &C : Cases) {
    const std::string Error = ParseError(C.Text);
    EXPECT_NE(Error.find(C.Message), std::string::npos) << "got: " << Error << "\nwant: " << C.Message;
  }
}

TEST(DumpFiles, LimitsAndUnreadableFiles) {
  EXPECT_NE(ParseError(std::string(kMaxDumpLineLength + 1, 'x')).find("t.txt:1: line longer than"),
            std::string::npos);
  EXPECT_NE(ParseError(std::string(kMaxDumpBytes + 1, '\n')).find("larger than 16 MiB"), std::string::npos);
  FakeCpu Cpu;
  std::string Error;
  EXPECT_FALSE(LoadDumpFile("/nonexistent/dump.txt", Cpu, Error));
  EXPECT_EQ(Error, "/nonexistent/dump.txt: cannot open: No such file or directory");
  EXPECT_FALSE(LoadDumpFile("/", Cpu, Error));
  EXPECT_NE(Error.find("/: cannot read"), std::string::npos) << Error;
}

}  // namespace
