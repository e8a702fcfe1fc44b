// Leaves 0x80000001 to 0x80000008: gates at every extended limit, which
// registers each report fetches, the field values, and the brand string.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DumpReader.h"
#include "TestSupport.h"

namespace {

// The run's lines after the report of leaf 0x80000000 (its three lines).
std::vector<std::string> ExtendedLines(const RunResult &Run) {
  std::vector<std::string> Out;
  // Stays false when the run has no header for leaf 0x80000000, and the result is then empty.
  bool After = false;
  for (size_t I = 0; I < Run.Lines.size(); ++I) {
    if (Run.Lines[I].rfind("CPUID_EXTENDED_FUNCTION ", 0) == 0) {
      After = true;
      I += 2;
      continue;
    }
    if (After) {
      Out.push_back(Run.Lines[I]);
    }
  }
  return Out;
}

// Cuts each report header and the brand line at the first space, so "CPUID_BRAND_STRING1 (Leaf
// 80000002)" gives CPUID_BRAND_STRING1 and the brand line gives just "Brand". Lines with neither
// start are dropped, which leaves the order of the reports to compare.
std::vector<std::string> Headers(const std::vector<std::string> &Lines) {
  std::vector<std::string> Out;
  for (const std::string &L : Lines) {
    if (L.rfind("CPUID_", 0) == 0 || L.rfind("Brand String = ", 0) == 0) {
      Out.push_back(L.substr(0, L.find(' ')));
    }
  }
  return Out;
}

// The text is always 56 characters, four groups of 14, so it fits the buffer with its NUL.
std::string RegisterLine(uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx) {
  char Buffer[80];
  std::snprintf(Buffer, sizeof Buffer, "  EAX:%08X  EBX:%08X  ECX:%08X  EDX:%08X", Eax, Ebx, Ecx, Edx);
  return Buffer;
}

// Puts up to 48 bytes of text into leaves 0x80000002..4, NUL-padded.
void SetBrand(DumpCpu &Cpu, const std::string &Text) {
  // Unsigned bytes matter here: a signed 0x85 would widen to 0xFFFFFF85 and spoil the other three
  // bytes of its register.
  unsigned char Bytes[48] = {};
  // Longer text is cut at 48 bytes. A text of exactly 48 leaves no NUL in the leaves.
  std::memcpy(Bytes, Text.data(), Text.size() < 48 ? Text.size() : 48);
  for (uint32_t Part = 0; Part < 3; ++Part) {
    uint32_t R[4];
    for (uint32_t I = 0; I < 4; ++I) {
      // Each leaf holds 16 bytes and each register 4: Part 1 with I 2 starts at byte 24, which is
      // ECX of leaf 0x80000003.
      const unsigned char *B = &Bytes[Part * 16 + I * 4];
      // The first character goes into the lowest byte, so "0123" becomes 0x33323130.
      R[I] = uint32_t{B[0]} | uint32_t{B[1]} << 8 | uint32_t{B[2]} << 16 | uint32_t{B[3]} << 24;
    }
    Cpu.Set(0x80000002 + Part, R[0], R[1], R[2], R[3]);
  }
}

// Finds the brand line and checks in passing that the run has exactly one. With none it returns an
// empty string, so the caller's comparison fails as well.
std::string BrandLine(const RunResult &Run) {
  std::string Found;
  size_t Count = 0;
  for (const std::string &L : Run.Lines) {
    if (L.rfind("Brand String = ", 0) == 0) {
      Found = L;
      ++Count;
    }
  }
  // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a function
  // that returns a string.
  EXPECT_EQ(Count, 1u) << "exactly one brand string line per run";
  return Found;
}

// Exactly 48 characters, 16 for each brand leaf, and no character occurs twice, so a register out
// of place or a leaf left out changes the line.
const std::string k48 = "0123456789ABCDEFghijklmnopqrstuvWXYZ!#$%&()*+,-.";

// Registers that a report does not fetch hold non-zero words here, such as EBX 0x22222222 in leaf
// 0x80000001, and the expected register lines show 0 for them. A report that began to fetch one
// more register would fail.
TEST(ExtendedLeavesTest, FullOutputWithUnfetchedRegistersAsZero) {
  DumpCpu Cpu = CpuWithLimits(0x00, 0x80000008);
  // ECX 0x33333333 has bits 0, 5 and 8 set, so its three flags read 1. Of the flag bits in EDX,
  // 0x44444444 sets only bit 26, Page1GB.
  Cpu.Set(0x80000001, 0x11111111, 0x22222222, 0x33333333, 0x44444444);
  Cpu.Set(0x80000002, 0x20202020, 0x20202020, 0x20202020, 0x20202020);
  Cpu.Set(0x80000003, 0x41414141, 0x42424242, 0x43434343, 0x44444444);
  // EAX holds "E" followed by three NULs. The 0x99 bytes behind them must show in the register
  // line but not in the brand string.
  Cpu.Set(0x80000004, 0x00000045, 0x99999999, 0x99999999, 0x99999999);
  // ECX 0x01006040 splits into 0x40 in bits 7:0, 6 in bits 15:12 and 0x100 in bits 31:16.
  Cpu.Set(0x80000006, 0x55555555, 0x66666666, 0x01006040, 0x77777777);
  Cpu.Set(0x80000007, 0x88888888, 0x99999999, 0xAAAAAAAA, 0x00000100);
  Cpu.Set(0x80000008, 0x00003027, 0xBBBBBBBB, 0xCCCCCCCC, 0xDDDDDDDD);
  const RunResult Run = RunOn(Cpu);
  const std::vector<std::string> Expected = {
      "CPUID_EXTENDED_CPU_SIG (Leaf 80000001)",
      RegisterLine(0x11111111, 0, 0x33333333, 0x44444444),
      FieldLine("Ecx", "LAHF_SAHF", "1"),
      FieldLine("Ecx", "LZCNT", "1"),
      FieldLine("Ecx", "PREFETCHW", "1"),
      FieldLine("Edx", "SYSCALL_SYSRET", "0"),
      FieldLine("Edx", "NX", "0"),
      FieldLine("Edx", "Page1GB", "1"),
      FieldLine("Edx", "RDTSCP", "0"),
      FieldLine("Edx", "LM", "0"),
      "CPUID_BRAND_STRING1 (Leaf 80000002)",
      RegisterLine(0x20202020, 0x20202020, 0x20202020, 0x20202020),
      "CPUID_BRAND_STRING2 (Leaf 80000003)",
      RegisterLine(0x41414141, 0x42424242, 0x43434343, 0x44444444),
      "CPUID_BRAND_STRING3 (Leaf 80000004)",
      RegisterLine(0x00000045, 0x99999999, 0x99999999, 0x99999999),
      // Sixteen leading spaces kept; the text ends at the NUL after "E".
      "Brand String = " + std::string(16, ' ') + "AAAABBBBCCCCDDDDE",
      "CPUID_EXTENDED_CACHE_INFO (Leaf 80000006)",
      RegisterLine(0, 0, 0x01006040, 0),
      FieldLine("Ecx", "CacheLineSize", "40"),
      FieldLine("Ecx", "L2Associativity", "6"),
      FieldLine("Ecx", "CacheSize", "100"),
      "CPUID_EXTENDED_TIME_STAMP_COUNTER (Leaf 80000007)",
      RegisterLine(0, 0, 0, 0x00000100),
      FieldLine("Edx", "InvariantTsc", "1"),
      "CPUID_VIR_PHY_ADDRESS_SIZE (Leaf 80000008)",
      RegisterLine(0x00003027, 0, 0, 0),
      FieldLine("Eax", "PhysicalAddressBits", "27"),
      FieldLine("Eax", "LinearAddressBits", "30"),
  };
  // Comparing the whole list also catches an extra line or a changed order, not just a wrong
  // value.
  EXPECT_EQ(ExtendedLines(Run), Expected);
  // Leaf 0x80000005 is within the limit of 0x80000008, yet no report may ask for it.
  EXPECT_FALSE(Queried(Run, 0x80000005));
}

TEST(ExtendedLeavesTest, FieldsReadOnlyTheirOwnBits) {
  struct Case {
    uint32_t Leaf;
    uint32_t Value;  // the one register the fields come from
    std::vector<std::string> Fields;
  };
  // The values set bits beside a field as well as in it. For InvariantTsc, 0xFFFFFEFF sets every
  // bit but bit 8, so the field must read 0.
  const Case Cases[] = {
      // 0x80000001 ECX: bits other than 0, 5 and 8 set.
      {0x80000001,
       ~0x121u,
       {FieldLine("Ecx", "LAHF_SAHF", "0"), FieldLine("Ecx", "LZCNT", "0"), FieldLine("Ecx", "PREFETCHW", "0")}},
      {0x80000001,
       0x121u,
       {FieldLine("Ecx", "LAHF_SAHF", "1"), FieldLine("Ecx", "LZCNT", "1"), FieldLine("Ecx", "PREFETCHW", "1")}},
      // 0x80000006 ECX: bits 11:8 are not shown and do not leak.
      {0x80000006,
       0x00000F00,
       {FieldLine("Ecx", "CacheLineSize", "0"),
        FieldLine("Ecx", "L2Associativity", "0"),
        FieldLine("Ecx", "CacheSize", "0")}},
      {0x80000006,
       0xFFFFFFFF,
       {FieldLine("Ecx", "CacheLineSize", "FF"),
        FieldLine("Ecx", "L2Associativity", "F"),
        FieldLine("Ecx", "CacheSize", "FFFF")}},
      {0x80000007, 0xFFFFFEFF, {FieldLine("Edx", "InvariantTsc", "0")}},
      {0x80000008,
       0xFFFF3027,
       {FieldLine("Eax", "PhysicalAddressBits", "27"), FieldLine("Eax", "LinearAddressBits", "30")}},
  };
  for (const Case &C : Cases) {
    DumpCpu Cpu = CpuWithLimits(0x00, 0x80000008);
    // The value goes into EAX, ECX and EDX alike, because the fields under test sit in a different
    // register from leaf to leaf. One call then serves every case.
    Cpu.Set(C.Leaf, C.Value, 0, C.Value, C.Value);
    const RunResult Run = RunOn(Cpu);
    const auto Lines = ExtendedLines(Run);
    // Only the one leaf's fields can be non-zero; pick them by label.
    std::vector<std::string> Got;
    for (const std::string &Want : C.Fields) {
      // The cut has to fall before the value, so that a line with a wrong value is still picked
      // and shown in the failure. The number 49 therefore depends on the layout that FieldLine
      // produces.
      const std::string Label = Want.substr(0, 49);
      for (const std::string &L : Lines) {
        if (L.rfind(Label, 0) == 0) {
          Got.push_back(L);
        }
      }
    }
    // A missing line or a label printed twice changes the length of Got and fails too. The order
    // in the report is not checked here, since Got follows the order of C.Fields.
    EXPECT_EQ(Got, C.Fields) << std::hex << C.Leaf << " " << C.Value;
  }
}

// Sets one flag bit at a time and reads all eight flags, so a flag taken from the wrong bit or the
// wrong register fails both in its own run and in that of the bit it reads by mistake, if that bit
// is in the table.
TEST(ExtendedLeavesTest, ExtendedCpuSigFlagsByBit) {
  struct Flag {
    bool InEcx;
    int Bit;
    const char *Label;
  };
  // The rows must stand in the order in which the report prints the flags, because the loop below
  // finds each line by its index.
  const Flag Flags[] = {{true, 0, "LAHF_SAHF"},
                        {true, 5, "LZCNT"},
                        {true, 8, "PREFETCHW"},
                        {false, 11, "SYSCALL_SYSRET"},
                        {false, 20, "NX"},
                        {false, 26, "Page1GB"},
                        {false, 27, "RDTSCP"},
                        {false, 29, "LM"}};
  for (const Flag &F : Flags) {
    DumpCpu Cpu = CpuWithLimits(0x00, 0x80000001);
    const uint32_t Bit = 1u << F.Bit;
    Cpu.Set(0x80000001, 0, 0, F.InEcx ? Bit : 0, F.InEcx ? 0 : Bit);
    const auto Lines = ReportLines(RunOn(Cpu), "CPUID_EXTENDED_CPU_SIG ");
    // A header, a register line and eight flags. The ASSERT stops the test before the indexing
    // below could run past the end.
    ASSERT_EQ(Lines.size(), 10u) << F.Label;
    for (size_t I = 0; I < 8; ++I) {
      const Flag &Row = Flags[I];
      // Comparing addresses tells whether this row is the flag that was set; it works because both
      // references point into Flags, and a copied loop variable would break it. For NX, EDX is
      // 0x00100000 and only Lines[6] may end in 1.
      EXPECT_EQ(Lines[2 + I], FieldLine(Row.InEcx ? "Ecx" : "Edx", Row.Label, &Row == &F ? "1" : "0")) << F.Label;
    }
  }
}

TEST(ExtendedLeavesTest, BrandStringCases) {
  struct Case {
    const char *Name;
    uint32_t Limit;
    // A std::string rather than a C string, so that the case with an early NUL can carry the 23
    // letters behind it.
    std::string Brand;  // what the processor holds in leaves 0x80000002..4
    std::string Line;
  };
  const Case Cases[] = {
      {"leading spaces kept",
       0x80000004,
       "      Intel(R) Xeon(TM) CPU 3.00GHz",
       "Brand String =       Intel(R) Xeon(TM) CPU 3.00GHz"},
      {"48 bytes, no NUL of its own", 0x80000008, k48, "Brand String = " + k48},
      {"early NUL ends the text", 0x80000004, std::string("ABC\0DEFGHIJKLMNOPQRSTUVWXYZ", 27), "Brand String = ABC"},
      // Leaves above the limit are not queried and add nothing.
      {"limit 0x80000003", 0x80000003, k48, "Brand String = " + k48.substr(0, 32)},
      {"limit 0x80000002", 0x80000002, k48, "Brand String = " + k48.substr(0, 16)},
      {"limit 0x80000001", 0x80000001, k48, "Brand String = "},
      {"no extended leaves", 0x0000000D, k48, "Brand String = "},
      // Control bytes from the processor cannot end the line or forge one.
      {"control bytes masked",
       0x80000004,
       "Evil\r\nCPUID_SIGNATURE (Leaf 00000000)\x1B[2J\x7F\x85",
       "Brand String = Evil??CPUID_SIGNATURE (Leaf 00000000)?[2J??"},
  };
  for (const Case &C : Cases) {
    DumpCpu Cpu = CpuWithLimits(0x00, C.Limit);
    // All three leaves are filled whatever the limit is, so only the limit decides how much text
    // shows: at 0x80000003 two leaves count, which gives 32 characters.
    SetBrand(Cpu, C.Brand);
    const RunResult Run = RunOn(Cpu);
    bool WellFormed = false;
    // Splits the raw text again for the flag alone. It starts as false, so the check cannot pass
    // by default.
    SplitCrLf(Run.Text, &WellFormed);
    EXPECT_TRUE(WellFormed) << C.Name;
    EXPECT_EQ(BrandLine(Run), C.Line) << C.Name;
    size_t Signatures = 0;
    for (const std::string &L : Run.Lines) {
      // The comparison adds 0 or 1. If the CR and LF in the control-byte case got through, the
      // forged header would start a line of its own and make the count 2.
      Signatures += L.rfind("CPUID_SIGNATURE ", 0) == 0;
    }
    EXPECT_EQ(Signatures, 1u) << C.Name;
  }
}

TEST(ExtendedLeavesTest, BrandBufferHoldsNothingFromAnEarlierRun) {
  // The same call depth as before, so an uninitialised buffer would show the
  // previous run's text past the one leaf queried now.
  DumpCpu Full = CpuWithLimits(0x00, 0x80000004);
  // Fills all 48 bytes first, so that there is something to be left over.
  SetBrand(Full, k48);
  EXPECT_EQ(BrandLine(RunOn(Full)), "Brand String = " + k48);
  DumpCpu Short = CpuWithLimits(0x00, 0x80000002);
  // Sixteen bytes fill the one leaf queried and include no NUL. Leftover text would follow
  // straight after the F, beginning with "ghij".
  SetBrand(Short, "0123456789ABCDEF");
  EXPECT_EQ(BrandLine(RunOn(Short)), "Brand String = 0123456789ABCDEF");
}

TEST(ExtendedLeavesTest, RealProcessorDumps) {
  struct Case {
    const char *File;
    std::string Brand;
    std::vector<std::string> Headers;
    std::vector<std::string> Lines;  // lines that must appear, in this order
  };
  // The order of reports when the limit reaches 0x80000008. "Brand" is what Headers makes of the
  // brand line, which follows the third brand leaf.
  const std::vector<std::string> All = {"CPUID_EXTENDED_CPU_SIG",
                                        "CPUID_BRAND_STRING1",
                                        "CPUID_BRAND_STRING2",
                                        "CPUID_BRAND_STRING3",
                                        "Brand",
                                        "CPUID_EXTENDED_CACHE_INFO",
                                        "CPUID_EXTENDED_TIME_STAMP_COUNTER",
                                        "CPUID_VIR_PHY_ADDRESS_SIZE"};
  const Case Cases[] = {
      // 80000001: 00000000-00000000-00000121-2C100000; 80000006 ECX 01006040;
      // 80000007 EDX 00000100; 80000008 EAX 00003027.
      {"GenuineIntel00406E3_Skylake_CPUID.txt",
       "Brand String = Intel(R) Core(TM) i7-6500U CPU @ 2.50GHz",
       All,
       {RegisterLine(0, 0, 0x00000121, 0x2C100000),
        FieldLine("Edx", "Page1GB", "1"),
        FieldLine("Edx", "LM", "1"),
        FieldLine("Ecx", "CacheSize", "100"),
        FieldLine("Edx", "InvariantTsc", "1"),
        FieldLine("Eax", "PhysicalAddressBits", "27"),
        FieldLine("Eax", "LinearAddressBits", "30")}},
      // The brand string's inner run of spaces is the processor's own.
      {"GenuineIntel00006F2_Conroe_CPUID.txt",
       "Brand String = Intel(R) Core(TM)2 CPU          6300  @ 1.86GHz",
       All,
       {FieldLine("Ecx", "CacheSize", "800"), FieldLine("Eax", "PhysicalAddressBits", "24")}},
      // Extended leaves up to 0x80000006 only; 80000006 ECX 40040120.
      {"CentaurHauls0000673_C5B_Samuel2_CPUID.txt",
       "Brand String = VIA Samuel 2",
       {All[0], All[1], All[2], All[3], "Brand", All[5]},
       {RegisterLine(0, 0, 0x40040120, 0),
        FieldLine("Ecx", "CacheLineSize", "20"),
        FieldLine("Ecx", "L2Associativity", "0"),
        FieldLine("Ecx", "CacheSize", "4004")}},
      // No extended leaves at all: the brand line alone, empty.
      {"GenuineIntel0000673_P3_Katmai_CPUID.txt", "Brand String = ", {"Brand"}, {}},
  };
  for (const Case &C : Cases) {
    DumpCpu Cpu;
    std::string Error;
    // A dump that cannot be loaded ends the whole test, so the cases after it do not run.
    ASSERT_TRUE(LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/" + C.File, Cpu, Error)) << Error;
    const RunResult Run = RunOn(Cpu);
    const auto Lines = ExtendedLines(Run);
    EXPECT_EQ(BrandLine(Run), C.Brand) << C.File;
    EXPECT_EQ(Headers(Lines), C.Headers) << C.File;
    // Where the search for the next wanted line starts. It moves past each match, so the lines may
    // have others between them but must keep their order.
    size_t From = 0;
    for (const std::string &Want : C.Lines) {
      size_t I = From;
      while (I < Lines.size() && Lines[I] != Want) {
        ++I;
      }
      EXPECT_LT(I, Lines.size()) << C.File << ": missing or out of order: " << Want;
      // After a miss From stays put, so one missing line does not make the wanted lines after it
      // fail as well.
      if (I < Lines.size()) {
        From = I + 1;
      }
    }
  }
}

}  // namespace
