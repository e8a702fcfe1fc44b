// Leaf 0x01: the gate, the family line and the 68 field lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DumpReader.h"
#include "TestSupport.h"

namespace {

std::string Hex(uint32_t Value) {
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, "%X", Value);
  return Buffer;
}

std::vector<std::string> VersionInfoLines(uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx) {
  DumpCpu Cpu = CpuWithLimits(0x01, 0x80000000);
  Cpu.Set(0x01, Eax, Ebx, Ecx, Edx);
  return ReportLines(RunOn(Cpu), "CPUID_VERSION_INFO ");
}

// The field lines in their order: register index (0 = EAX), label, bits.
struct FieldRow {
  int Register;
  const char *Label;
  int High;
  int Low;
};

const FieldRow kRows[] = {
    {0, "SteppingId", 3, 0},
    {0, "Model", 7, 4},
    {0, "FamilyId", 11, 8},
    {0, "ProcessorType", 13, 12},
    {0, "ExtendedModelId", 19, 16},
    {0, "ExtendedFamilyId", 27, 20},
    {1, "BrandIndex", 7, 0},
    {1, "CacheLineSize", 15, 8},
    {1, "MaximumAddressableIdsForLogicalProcessors", 23, 16},
    {1, "InitialLocalApicId", 31, 24},
    {2, "SSE3", 0, 0},
    {2, "PCLMULQDQ", 1, 1},
    {2, "DTES64", 2, 2},
    {2, "MONITOR", 3, 3},
    {2, "DS_CPL", 4, 4},
    {2, "VMX", 5, 5},
    {2, "SMX", 6, 6},
    {2, "TM2", 8, 8},
    {2, "SSSE3", 9, 9},
    {2, "CNXT_ID", 10, 10},
    {2, "SDBG", 11, 11},
    {2, "FMA", 12, 12},
    {2, "CMPXCHG16B", 13, 13},
    {2, "xTPR_Update_Control", 14, 14},
    {2, "PDCM", 15, 15},
    {2, "PCID", 17, 17},
    {2, "DCA", 18, 18},
    {2, "SSE4_1", 19, 19},
    {2, "SSE4_2", 20, 20},
    {2, "x2APIC", 21, 21},
    {2, "MOVBE", 22, 22},
    {2, "POPCNT", 23, 23},
    {2, "TSC_Deadline", 24, 24},
    {2, "AESNI", 25, 25},
    {2, "XSAVE", 26, 26},
    {2, "OSXSAVE", 27, 27},
    {2, "AVX", 28, 28},
    {2, "F16C", 29, 29},
    {2, "RDRAND", 30, 30},
    {3, "FPU", 0, 0},
    {3, "VME", 1, 1},
    {3, "DE", 2, 2},
    {3, "PSE", 3, 3},
    {3, "TSC", 4, 4},
    {3, "MSR", 5, 5},
    {3, "PAE", 6, 6},
    {3, "MCE", 7, 7},
    {3, "CX8", 8, 8},
    {3, "APIC", 9, 9},
    {3, "SEP", 11, 11},
    {3, "MTRR", 12, 12},
    {3, "PGE", 13, 13},
    {3, "MCA", 14, 14},
    {3, "CMOV", 15, 15},
    {3, "PAT", 16, 16},
    {3, "PSE_36", 17, 17},
    {3, "PSN", 18, 18},
    {3, "CLFSH", 19, 19},
    {3, "DS", 21, 21},
    {3, "ACPI", 22, 22},
    {3, "MMX", 23, 23},
    {3, "FXSR", 24, 24},
    {3, "SSE", 25, 25},
    {3, "SSE2", 26, 26},
    {3, "SS", 27, 27},
    {3, "HTT", 28, 28},
    {3, "TM", 29, 29},
    {3, "PBE", 31, 31},
};
const char *const kRegisterLabels[] = {"Eax", "Ebx", "Ecx", "Edx"};

// The field lines expected for a register set, worked out from kRows.
std::vector<std::string> ExpectedFieldLines(const uint32_t (&Registers)[4]) {
  std::vector<std::string> Lines;
  for (const FieldRow &Row : kRows) {
    const int Width = Row.High - Row.Low + 1;
    const uint32_t Value = (Registers[Row.Register] >> Row.Low) & ((1ull << Width) - 1);
    Lines.push_back(FieldLine(kRegisterLabels[Row.Register], Row.Label, Hex(Value)));
  }
  return Lines;
}

TEST(VersionInfoTest, SilentWhenMaxBasicLeafIsZero) {
  DumpCpu Cpu = CpuWithLimits(0x00, 0x80000000);
  Cpu.Set(0x01, 0x000906EA, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  const RunResult Run = RunOn(Cpu);
  EXPECT_TRUE(ReportLines(Run, "CPUID_VERSION_INFO ").empty());
  EXPECT_FALSE(Queried(Run, 0x01));
}

TEST(VersionInfoTest, FamilyLineCombinesBaseAndExtendedFieldsByTheBaseFamily) {
  struct Case {
    uint32_t Eax;
    const char *FamilyLine;
  };
  const Case Cases[] = {
      // family 6: the extended model is the high digit
      {0x000906EA, "  Family = 6  Model = 9E  Stepping = A"},
      // family 0x0F: extended family added, extended model used
      {0x00800F12, "  Family = 17  Model = 1  Stepping = 2"},
      {0x00100F40, "  Family = 10  Model = 4  Stepping = 0"},
      {0x00020F90, "  Family = F  Model = 29  Stepping = 0"},
      {0x0FFF0FF0, "  Family = 10E  Model = FF  Stepping = 0"},
      // family 5: the extended model is ignored in the family line
      {0x00010520, "  Family = 5  Model = 2  Stepping = 0"},
      // family 6 with an extended family: only family 0x0F adds it
      {0x0FF106A5, "  Family = 6  Model = 1A  Stepping = 5"},
      // ProcessorType bits do not leak into the family
      {0x00003F00, "  Family = F  Model = 0  Stepping = 0"},
  };
  for (const Case &C : Cases) {
    const auto Lines = VersionInfoLines(C.Eax, 0, 0, 0);
    ASSERT_EQ(Lines.size(), 71u) << std::hex << C.Eax;
    EXPECT_EQ(Lines[2], C.FamilyLine) << std::hex << C.Eax;
  }
}

TEST(VersionInfoTest, ExtendedModelIdFieldIsShownWhateverTheFamily) {
  const auto Lines = VersionInfoLines(0x00010520, 0, 0, 0);
  ASSERT_EQ(Lines.size(), 71u);
  EXPECT_EQ(Lines[2], "  Family = 5  Model = 2  Stepping = 0");
  EXPECT_EQ(Lines[3 + 1], FieldLine("Eax", "Model", "2"));
  EXPECT_EQ(Lines[3 + 4], FieldLine("Eax", "ExtendedModelId", "1"));
}

TEST(VersionInfoTest, FullReportIsHeaderRegistersFamilyAnd68FieldsInTableOrder) {
  const uint32_t Registers[4] = {0x0FFF3FFF, 0x0A102040, 0xFFFFFFFF, 0xFFFFFFFF};
  const auto Lines = VersionInfoLines(Registers[0], Registers[1], Registers[2], Registers[3]);
  ASSERT_EQ(Lines.size(), 71u);
  EXPECT_EQ(Lines[0], "CPUID_VERSION_INFO (Leaf 00000001)");
  EXPECT_EQ(Lines[1], "  EAX:0FFF3FFF  EBX:0A102040  ECX:FFFFFFFF  EDX:FFFFFFFF");
  EXPECT_EQ(Lines[2], "  Family = 10E  Model = FF  Stepping = F");
  const auto Expected = ExpectedFieldLines(Registers);
  EXPECT_EQ(std::vector<std::string>(Lines.begin() + 3, Lines.end()), Expected);
  // InitialLocalApicId 0x0A is the single digit A, upper case.
  EXPECT_EQ(Lines[3 + 9], FieldLine("Ebx", "InitialLocalApicId", "A"));
}

TEST(VersionInfoTest, EachFieldLineReadsOnlyItsOwnBits) {
  // One field at a time is all ones, everything else zero: exactly that line
  // shows a non-zero value, and it shows the field's full width.
  for (const FieldRow &Row : kRows) {
    uint32_t Registers[4] = {0, 0, 0, 0};
    const int Width = Row.High - Row.Low + 1;
    Registers[Row.Register] = static_cast<uint32_t>(((1ull << Width) - 1) << Row.Low);
    const auto Lines = VersionInfoLines(Registers[0], Registers[1], Registers[2], Registers[3]);
    ASSERT_EQ(Lines.size(), 71u) << Row.Label;
    EXPECT_EQ(std::vector<std::string>(Lines.begin() + 3, Lines.end()), ExpectedFieldLines(Registers)) << Row.Label;
  }
}

TEST(VersionInfoTest, UnnamedFeatureBitsPrintNoFieldLine) {
  // ECX bits 7, 16, 31 and EDX bits 10, 20, 30 appear in the register line only.
  const uint32_t Registers[4] = {0, 0, 0x80010080, 0x40100400};
  const auto Lines = VersionInfoLines(Registers[0], Registers[1], Registers[2], Registers[3]);
  ASSERT_EQ(Lines.size(), 71u);
  EXPECT_EQ(Lines[1], "  EAX:00000000  EBX:00000000  ECX:80010080  EDX:40100400");
  for (size_t I = 3; I < Lines.size(); ++I) {
    EXPECT_EQ(Lines[I].substr(Lines[I].size() - 3), ": 0") << Lines[I];
  }
}

TEST(VersionInfoTest, SkylakeClientDump) {
  // GenuineIntel00406E3_Skylake_CPUID.txt, leaf 1: 000406E3-00100800-7FFAFBBF-BFEBFBFF
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel00406E3_Skylake_CPUID.txt", Cpu, Error))
      << Error;
  const auto Lines = ReportLines(RunOn(Cpu), "CPUID_VERSION_INFO ");
  ASSERT_EQ(Lines.size(), 71u);
  EXPECT_EQ(Lines[1], "  EAX:000406E3  EBX:00100800  ECX:7FFAFBBF  EDX:BFEBFBFF");
  EXPECT_EQ(Lines[2], "  Family = 6  Model = 4E  Stepping = 3");
  EXPECT_EQ(Lines[3 + 7], FieldLine("Ebx", "CacheLineSize", "8"));
  EXPECT_EQ(Lines[3 + 8], FieldLine("Ebx", "MaximumAddressableIdsForLogicalProcessors", "10"));
  // ECX bit 5 (VMX) set, bit 6 (SMX) clear, bit 30 (RDRAND) set.
  EXPECT_EQ(Lines[3 + 15], FieldLine("Ecx", "VMX", "1"));
  EXPECT_EQ(Lines[3 + 16], FieldLine("Ecx", "SMX", "0"));
  EXPECT_EQ(Lines[3 + 38], FieldLine("Ecx", "RDRAND", "1"));
  // EDX bit 18 (PSN) clear, bit 31 (PBE) set.
  EXPECT_EQ(Lines[3 + 56], FieldLine("Edx", "PSN", "0"));
  EXPECT_EQ(Lines[70], FieldLine("Edx", "PBE", "1"));
}

}  // namespace
