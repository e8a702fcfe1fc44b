// Leaf 0x02: the gate, the order in which descriptor bytes are visited, the
// bit-31 rule, and the descriptor table's contents by descriptor value.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CacheDescriptors.h"
#include "DumpReader.h"
#include "TestSupport.h"

namespace {

// Checks the cache descriptor section of the report from two sides. Four tests fill a DumpCpu by
// hand or from a dump file, run the whole report on it and cut out the lines under
// CPUID_CACHE_INFO, so that gate, byte order and wording are judged on the printed text and the
// recorded queries. The other two go straight to FindCacheDescriptor and kCacheDescriptorTable. A
// section is a header line, a register line and then one line for each descriptor byte that was
// found, so descriptor lines start at index 2.
std::vector<std::string> CacheInfoLines(const RunResult &Run) { return ReportLines(Run, "CPUID_CACHE_INFO "); }

// The basic limit is exactly 2, the lowest at which leaf 2 is reported; the test below uses limit
// 1 for the closed gate.
RunResult RunWithLeaf2(uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx) {
  DumpCpu Cpu = CpuWithLimits(0x02, 0x80000000);
  Cpu.Set(0x02, Eax, Ebx, Ecx, Edx);
  return RunOn(Cpu);
}

// Expected lines are typed out in full and not built from the table, so a changed description or
// column fails a test. After two spaces the category is padded to eight columns and followed by
// one more space.
const std::string kLine01 = "  TLB      Instruction TLB: 4 KByte pages, 4-way set associative, 32 entries";
const std::string kLine02 = "  TLB      Instruction TLB: 4 MByte pages, fully associative, 2 entries";
const std::string kLine03 = "  TLB      Data TLB: 4 KByte pages, 4-way set associative, 64 entries";
const std::string kLine04 = "  TLB      Data TLB: 4 MByte pages, 4-way set associative, 8 entries";
const std::string kLine08 =
    "  Cache    1st-level instruction cache: 16 KBytes, 4-way set associative, 32 byte line size";
const std::string kLine0C = "  Cache    1st-level data cache: 16 KBytes, 4-way set associative, 32 byte line size";
const std::string kLine43 = "  Cache    2nd-level cache: 512 KBytes, 4-way set associative, 32 byte line size";
const std::string kLineF0 = "  Prefetch 64-Byte prefetching";
const std::string kLineFF =
    "  General  CPUID leaf 2 does not report cache descriptor information, use CPUID leaf 4 to query cache "
    "parameters";
const std::string kLine5A = "  TLB      Data TLB0: 2 MByte or 4 MByte pages, 4-way set associative, 32 entries";
const std::string kLine5C = "  TLB      Data TLB: 4 KByte and 4 MByte pages,128 entries";
const std::string kLineC3 =
    "  STLB     Shared 2nd-Level TLB: 4 KByte /2 MByte pages, 6-way associative, 1536 entries. Also 1GBbyte "
    "pages, 4-way, 16 entries.";

// The answer holds descriptors that would print, so silence can only come from the limit. The
// query log is checked as well: the leaf must not even be asked.
TEST(CacheInfoTest, SilentWhenMaxBasicLeafIsBelowTwo) {
  DumpCpu Cpu = CpuWithLimits(0x01, 0x80000000);
  Cpu.Set(0x02, 0x00FEFF01, 0x01020304, 0, 0);
  const RunResult Run = RunOn(Cpu);
  EXPECT_TRUE(CacheInfoLines(Run).empty());
  EXPECT_FALSE(Queried(Run, 0x02));
}

// In "register order" EAX is 0x00000401: its low byte 01 is passed over, byte 1 is 04 and prints
// first, then the low bytes of EBX, ECX and EDX give 03, 02 and 01. Only EAX loses its low byte,
// so "every slot used" has 3 + 4 + 4 + 4 = 15 lines.
TEST(CacheInfoTest, DescriptorLinesFollowRegisterAndByteOrder) {
  struct Case {
    const char *Name;
    uint32_t Eax, Ebx, Ecx, Edx;
    std::vector<std::string> Descriptors;
  };
  const Case Cases[] = {
      // The low byte of EAX (0x01, a known TLB descriptor) is never looked
      // up; 0xFE is unknown; zero bytes print nothing.
      {"low EAX byte, unknown and zero bytes", 0x00FEFF01, 0, 0, 0, {kLineFF}},
      {"all zero", 0, 0, 0, 0, {}},
      // Bit 31 set: the whole register is skipped although 0x01..0x03 are known.
      {"bit 31 in EBX", 0x00000001, 0x80030201, 0, 0, {}},
      {"bit 31 in EAX only", 0x800302FF, 0x00000004, 0, 0, {kLine04}},
      {"bit 31 in EDX, others shown", 0x00000301, 0x00000001, 0x00000002, 0x80000004, {kLine03, kLine01, kLine02}},
      // Order is by register, then byte position low to high; not by value.
      {"byte order within a register", 0x01, 0x01020304, 0, 0, {kLine04, kLine03, kLine02, kLine01}},
      {"register order", 0x00000401, 0x00000003, 0x00000002, 0x00000001, {kLine04, kLine03, kLine02, kLine01}},
      // A repeated descriptor prints twice, in byte order.
      {"repeated descriptor", 0x00F0F001, 0, 0, 0x00F00000, {kLineF0, kLineF0, kLineF0}},
      // Irregular published wording, printed as it stands.
      {"irregular wording", 0x00C35C01, 0, 0, 0, {kLine5C, kLineC3}},
      // The vendor's current wording: no hyphen after the 2.
      {"descriptor 5A", 0x00005A01, 0, 0, 0, {kLine5A}},
      // Fifteen descriptor slots at most.
      {"every slot used",
       0x04030201,
       0x04030201,
       0x04030201,
       0x04030201,
       {kLine02,
        kLine03,
        kLine04,
        kLine01,
        kLine02,
        kLine03,
        kLine04,
        kLine01,
        kLine02,
        kLine03,
        kLine04,
        kLine01,
        kLine02,
        kLine03,
        kLine04}},
  };
  for (const Case &C : Cases) {
    const RunResult Run = RunWithLeaf2(C.Eax, C.Ebx, C.Ecx, C.Edx);
    const auto Lines = CacheInfoLines(Run);
    // Stops the test here on a short section, because the two index reads and begin() + 2 below
    // need both leading lines.
    ASSERT_GE(Lines.size(), 2u) << C.Name;
    EXPECT_EQ(Lines[0], "CPUID_CACHE_INFO (Leaf 00000002)") << C.Name;
    char Registers[80];
    // The register line shows the raw answer, even for a register whose bit 31 keeps its bytes
    // from being looked up.
    std::snprintf(Registers, sizeof Registers, "  EAX:%08X  EBX:%08X  ECX:%08X  EDX:%08X", C.Eax, C.Ebx, C.Ecx, C.Edx);
    EXPECT_EQ(Lines[1], Registers) << C.Name;
    // Whole lists are compared, so an extra, missing or reordered descriptor line fails.
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + 2, Lines.end()), C.Descriptors) << C.Name;
  }
}

TEST(CacheInfoTest, LeafTwoIsQueriedOnceWhateverItsLowByteSays) {
  // A reader that took the low byte as a number of times to ask would ask 255 times here.
  const RunResult Run = RunWithLeaf2(0x000000FF, 0, 0, 0);
  size_t Queries = 0;
  for (const CpuidQuery &Q : Run.Queries) {
    Queries += Q.Leaf == 0x02;
  }
  EXPECT_EQ(Queries, 1u);
  // Header and register line only: 0xFF is a known descriptor, but in the low byte of EAX it
  // prints nothing.
  EXPECT_EQ(CacheInfoLines(Run).size(), 2u);
}

TEST(CacheInfoTest, TableHoldsExactlyTheListedDescriptorsWithTheirCategories) {
  const std::map<std::string, std::vector<int>> Categories = {
      {"General", {0x00, 0xFF}},
      {"TLB", {0x01, 0x02, 0x03, 0x04, 0x05, 0x0B, 0x4F, 0x50, 0x51, 0x52, 0x55, 0x56, 0x57, 0x59, 0x5A, 0x5B,
               0x5C, 0x5D, 0x61, 0x63, 0x64, 0x76, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xBA, 0xC0}},
      {"DTLB", {0xA0, 0xC2, 0xC4}},
      {"STLB", {0xC1, 0xC3, 0xCA}},
      {"Prefetch", {0xF0, 0xF1}},
      {"Cache",
       {0x06, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x0E, 0x1D, 0x21, 0x22, 0x23, 0x24, 0x25, 0x29, 0x2C, 0x30, 0x40, 0x41,
        0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x60, 0x66, 0x67, 0x68, 0x6A,
        0x6B, 0x6C, 0x6D, 0x70, 0x71, 0x72, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7F, 0x80, 0x82, 0x83, 0x84, 0x85,
        0x86, 0x87, 0xD0, 0xD1, 0xD2, 0xD6, 0xD7, 0xD8, 0xDC, 0xDD, 0xDE, 0xE2, 0xE3, 0xE4, 0xEA, 0xEB, 0xEC}},
  };
  // Turned round to go from byte to category, so the loop below can look up each byte value.
  std::map<int, std::string> Expected;
  for (const auto &[Category, Values] : Categories) {
    for (int V : Values) {
      Expected[V] = Category;
    }
  }
  // A value listed twice above would collapse to one key and make this count too small. Together
  // with the lookups below, which must each return a row with the byte asked for, the equal counts
  // leave no room in the table for a duplicate or unlisted row.
  ASSERT_EQ(Expected.size(), kCacheDescriptorCount);

  // An int counter, since an 8-bit one would wrap from 255 to 0 and never reach 256.
  for (int Byte = 0; Byte < 256; ++Byte) {
    const CacheDescriptorEntry *Entry = FindCacheDescriptor(static_cast<UINT8>(Byte));
    const auto It = Expected.find(Byte);
    // Byte 0 is among the expected values because its row counts towards the table's size, yet the
    // lookup must treat it like an unknown byte.
    if (Byte == 0 || It == Expected.end()) {
      EXPECT_EQ(Entry, nullptr) << std::hex << Byte;
      continue;
    }
    ASSERT_NE(Entry, nullptr) << std::hex << Byte;
    EXPECT_EQ(Entry->Descriptor, Byte);
    EXPECT_EQ(std::string(CacheDescriptorCategoryName(Entry->Category)), It->second) << std::hex << Byte;
    // The result must point into the table itself, between its first row and one past its last.
    EXPECT_GE(Entry, &kCacheDescriptorTable[0]);
    EXPECT_LT(Entry, &kCacheDescriptorTable[kCacheDescriptorCount]);
  }
}

// Pins the null row to index 0, the one row the byte loop above can't confirm through the lookup.
TEST(CacheInfoTest, NullDescriptorRowExistsButIsNeverReturned) {
  EXPECT_EQ(kCacheDescriptorTable[0].Descriptor, 0x00);
  EXPECT_STREQ(kCacheDescriptorTable[0].Description, "Null descriptor, this byte contains no information");
  EXPECT_EQ(FindCacheDescriptor(0x00), nullptr);
}

TEST(CacheInfoTest, PentiumThreeDump) {
  // GenuineIntel0000673_P3_Katmai_CPUID.txt, leaf 2: 03020101-00000000-00000000-0C040843.
  // EAX after its low byte: 01 02 03; EBX and ECX empty; EDX: 43 08 04 0C.
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel0000673_P3_Katmai_CPUID.txt", Cpu, Error))
      << Error;
  // EAX 03020101 holds 01 twice, in byte 0 and byte 1; only byte 1 counts, so kLine01 is expected
  // once.
  const auto Lines = CacheInfoLines(RunOn(Cpu));
  const std::vector<std::string> Expected = {
      "CPUID_CACHE_INFO (Leaf 00000002)",
      "  EAX:03020101  EBX:00000000  ECX:00000000  EDX:0C040843",
      kLine01,
      kLine02,
      kLine03,
      kLine43,
      kLine08,
      kLine04,
      kLine0C,
  };
  EXPECT_EQ(Lines, Expected);
}

}  // namespace
