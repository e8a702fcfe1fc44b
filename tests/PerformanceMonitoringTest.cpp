// Leaves 0x09 (direct cache access, register line only) and 0x0A
// (architectural performance monitoring).
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Checks two leaves line by line. For leaf 9 the section is the heading and a register line on
// which EAX alone is shown as stored. For leaf 0x0A a table of register values goes through the
// report, and PerfLines builds the expected text by joining fixed field names with the values of
// each case.
const std::string kDcaHeader = "CPUID_DIRECT_CACHE_ACCESS_INFO (Leaf 00000009)";
const std::string kPerfHeader = "CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING (Leaf 0000000A)";

TEST(DirectCacheAccessInfoTest, RegisterLineOfEaxOnly) {
  DumpCpu Cpu = CpuWithLimits(9, 0x80000000);
  Cpu.Set(9, 0x80000001, 0x11111111, 0x22222222, 0x33333333);
  const RunResult Run = RunOn(Cpu);
  EXPECT_EQ(ReportLines(Run, kDcaHeader),
            (std::vector<std::string>{kDcaHeader, "  EAX:80000001  EBX:00000000  ECX:00000000  EDX:00000000"}));
}

// Joins names and values by position, so Values must follow the order of Rows, thirteen in all. A
// shorter list ends the expected text early, and the comparison then fails instead of reading past
// the end.
std::vector<std::string> PerfLines(const std::string &RegisterLine, const std::vector<const char *> &Values) {
  const std::vector<std::pair<const char *, const char *>> Rows = {
      {"Eax", "ArchPerfMonVerID"},
      {"Eax", "PerformanceMonitorCounters"},
      {"Eax", "PerformanceMonitorCounterWidth"},
      {"Eax", "EbxBitVectorLength"},
      {"Ebx", "UnhaltedCoreCycles"},
      {"Ebx", "InstructionsRetired"},
      {"Ebx", "UnhaltedReferenceCycles"},
      {"Ebx", "LastLevelCacheReferences"},
      {"Ebx", "LastLevelCacheMisses"},
      {"Ebx", "BranchInstructionsRetired"},
      {"Ebx", "AllBranchMispredictRetired"},
      {"Edx", "FixedFunctionPerformanceCounters"},
      {"Edx", "FixedFunctionPerformanceCounterWidth"},
  };
  std::vector<std::string> Lines = {kPerfHeader, RegisterLine};
  for (size_t I = 0; I < Rows.size() && I < Values.size(); ++I) {
    Lines.push_back(FieldLine(Rows[I].first, Rows[I].second, Values[I]));
  }
  return Lines;
}

TEST(ArchitecturalPerformanceMonitoringTest, FieldsWhateverTheVersion) {
  struct Case {
    const char *Name;
    CpuidAnswer Leaf;
    std::string RegisterLine;
    std::vector<const char *> Values;
  };
  // EAX 0x07300804 splits into bytes from the low end: version 4, 8 counters, width 0x30, length
  // 7. The low seven bits of EBX 0xFFFFFFD5 are 1010101, which gives the alternating event values.
  // EDX 0x603 holds 3 in bits 4:0 and 0x603 >> 5 = 0x30 in bits 12:5; with all bits set, the same
  // fields give 1F and FF.
  const std::vector<Case> Cases = {
      // EBX bit 7 and up name no event; ECX is never fetched.
      {"version 4",
       {0x07300804, 0xFFFFFFD5, 0xCCCCCCCC, 0x00000603},
       "  EAX:07300804  EBX:FFFFFFD5  ECX:00000000  EDX:00000603",
       {"4", "8", "30", "7", "1", "0", "1", "0", "1", "0", "1", "3", "30"}},
      // Before version 2 EDX is reserved; its fields still print as stored.
      {"version 1",
       {0x00280201, 0, 0xFFFFFFFF, 0xFFFFFFFF},
       "  EAX:00280201  EBX:00000000  ECX:00000000  EDX:FFFFFFFF",
       {"1", "2", "28", "0", "0", "0", "0", "0", "0", "0", "0", "1F", "FF"}},
      {"version 0",
       {0, 0, 0, 0x00000603},
       "  EAX:00000000  EBX:00000000  ECX:00000000  EDX:00000603",
       {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "0", "3", "30"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    DumpCpu Cpu = CpuWithLimits(0x0A, 0x80000000);
    Cpu.Set(0x0A, C.Leaf.Eax, C.Leaf.Ebx, C.Leaf.Ecx, C.Leaf.Edx);
    const RunResult Run = RunOn(Cpu);
    EXPECT_EQ(ReportLines(Run, kPerfHeader), PerfLines(C.RegisterLine, C.Values));
  }
}

}  // namespace
