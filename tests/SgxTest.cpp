// Leaf 0x12, SGX: the gate on the leaf limit and the SGX flag of leaf 0x07,
// enclave support and attributes, and the walk over the EPC sections.
#include <gtest/gtest.h>

#include "FirmwareContext.h"
#include "Reports.h"
#include "TestSupport.h"

namespace {

const std::string kSgx = "CPUID_INTEL_SGX";
constexpr uint32_t kSgxFlag = 1u << 2;  // EBX of leaf 0x07 sub-leaf 0

DumpCpu SgxCpu(uint32_t MaxBasicLeaf, uint32_t Leaf7Ebx) {
  DumpCpu Cpu = CpuWithLimits(MaxBasicLeaf, 0x80000000);
  Cpu.Set(0x07, 0, 0, Leaf7Ebx, 0, 0);
  return Cpu;
}

// Runs ReportIntelSgx alone, with MaxBasicLeaf as given, so that its own
// queries (the leaf 0x07 one among them) are told apart from those of the
// report of leaf 0x07.
struct SingleReport {
  std::vector<std::string> Lines;
  std::vector<CpuidQuery> Queries;
};

SingleReport RunIntelSgx(DumpCpu &Cpu, uint32_t Limit) {
  TestFirmware Firmware;
  EFI_SYSTEM_TABLE *const SavedSystemTable = gST;
  EFI_BOOT_SERVICES *const SavedBootServices = gBS;
  gST = Firmware.SystemTable();
  gBS = Firmware.SystemTable()->BootServices;
  RunContext Run = NewRunContext(0);
  Run.MaxBasicLeaf = Limit;
  SetCpuidSource(&Cpu);
  ClearCpuidLog();
  ReportIntelSgx(*FindLeafReport(CPUID_INTEL_SGX, 0), Run);
  SingleReport Result{SplitCrLf(Firmware.Text()), CpuidLog()};
  SetCpuidSource(nullptr);
  gST = SavedSystemTable;
  gBS = SavedBootServices;
  return Result;
}

struct GateCase {
  uint32_t MaxBasicLeaf;
  uint32_t Leaf7Ebx;
  bool Reported;
};

class SgxGateTest : public testing::TestWithParam<GateCase> {};

TEST_P(SgxGateTest, NeedsTheLeafLimitAndTheSgxFlag) {
  const GateCase &Case = GetParam();
  DumpCpu Cpu = SgxCpu(Case.MaxBasicLeaf, Case.Leaf7Ebx);
  const RunResult Run = RunOn(Cpu);
  const std::vector<std::string> Expected = {SubLeafHeader(kSgx, 0x12, 0), SubLeafHeader(kSgx, 0x12, 1)};
  EXPECT_EQ(LinesStartingWith(Run, kSgx), Case.Reported ? Expected : std::vector<std::string>{});
  EXPECT_EQ(Queried(Run, 0x12), Case.Reported);
  EXPECT_FALSE(Queried(Run, 0x11));
  EXPECT_FALSE(Queried(Run, 0x13));
}

INSTANTIATE_TEST_SUITE_P(LimitAndFlag, SgxGateTest,
                         testing::Values(GateCase{0x11, kSgxFlag, false}, GateCase{0x12, 0, false},
                                         GateCase{0x12, ~kSgxFlag, false}, GateCase{0x20, ~kSgxFlag, false},
                                         GateCase{0x12, kSgxFlag, true}, GateCase{0x13, kSgxFlag, true},
                                         GateCase{0x17, 0xFFFFFFFF, true}));

// The gate asks leaf 0x07 sub-leaf 0 itself, after the leaf limit and only
// then, and prints nothing of that query.
TEST(SgxTest, GateQueriesLeaf7ItselfAndPrintsNothingOfIt) {
  struct Case {
    uint32_t Limit;
    uint32_t Leaf7Ebx;
    size_t Queries;  // of ReportIntelSgx alone
    size_t Lines;
  };
  // Sub-leaf 2 is all zeros: type 0 ends the EPC walk at once.
  for (const Case &C : {Case{0x11, kSgxFlag, 0, 0}, Case{0x12, ~kSgxFlag, 1, 0}, Case{0x12, kSgxFlag, 4, 8}}) {
    SCOPED_TRACE(testing::Message() << "limit " << C.Limit << " leaf 7 EBX " << C.Leaf7Ebx);
    DumpCpu Cpu = SgxCpu(C.Limit, C.Leaf7Ebx);
    Cpu.Set(0x07, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);  // not the flags' sub-leaf
    const SingleReport Report = RunIntelSgx(Cpu, C.Limit);
    ASSERT_EQ(Report.Queries.size(), C.Queries);
    if (C.Queries > 0) {
      EXPECT_EQ(Report.Queries[0].Leaf, 0x07u);
      EXPECT_EQ(Report.Queries[0].SubLeaf, 0u);
      EXPECT_TRUE(Report.Queries[0].HasSubLeaf);
    }
    for (size_t I = 1; I < Report.Queries.size(); ++I) {
      EXPECT_EQ(Report.Queries[I].Leaf, 0x12u);
      EXPECT_EQ(Report.Queries[I].SubLeaf, I - 1);
      EXPECT_TRUE(Report.Queries[I].HasSubLeaf);
    }
    EXPECT_EQ(Report.Lines.size(), C.Lines);
    for (const std::string &Line : Report.Lines) {
      EXPECT_EQ(Line.find("CPUID_STRUCTURED"), std::string::npos) << Line;
      EXPECT_EQ(Line.find("00000007"), std::string::npos) << Line;
    }
  }
}

struct EpcCase {
  const char *Name;
  std::vector<std::pair<uint32_t, uint32_t>> SubLeafEax;  // sub-leaf, EAX (from 2 on)
  bool Endless;                                           // every other sub-leaf is a section too
  uint32_t LastPrinted;
  uint32_t LastQueried;
};

class SgxEpcWalkTest : public testing::TestWithParam<EpcCase> {};

TEST_P(SgxEpcWalkTest, EndsAtANonSectionOrTheBound) {
  const EpcCase &Case = GetParam();
  DumpCpu Cpu = SgxCpu(0x12, kSgxFlag);
  if (Case.Endless) {
    Cpu.SetAllSubLeaves(0x12, 0x00702001, 0, 0x00058001, 0);
  }
  Cpu.Set(0x12, 0, 0, 0, 0, 0);
  Cpu.Set(0x12, 1, 0, 0, 0, 0);
  for (const auto &[SubLeaf, Eax] : Case.SubLeafEax) {
    Cpu.Set(0x12, SubLeaf, Eax, 0, 0, 0);
  }
  const RunResult Run = RunOn(Cpu);

  std::vector<std::string> Headers;
  std::set<uint32_t> Queries;
  for (uint32_t SubLeaf = 0; SubLeaf <= Case.LastQueried; ++SubLeaf) {
    if (SubLeaf <= Case.LastPrinted) {
      Headers.push_back(SubLeafHeader(kSgx, 0x12, SubLeaf));
    }
    Queries.insert(SubLeaf);
  }
  EXPECT_EQ(LinesStartingWith(Run, kSgx), Headers);
  EXPECT_EQ(QueriedSubLeaves(Run, 0x12), Queries);
  // Sub-leaf 0: header, registers, 4 fields; sub-leaf 1: header, registers;
  // each section: header, registers, 6 fields.
  const size_t Sections = Case.LastPrinted - 1;
  EXPECT_EQ(ReportLines(Run, kSgx + " ").size(), 6 + 2 + 8 * Sections);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, SgxEpcWalkTest,
    testing::Values(EpcCase{"None", {}, false, 1, 2},
                    EpcCase{"NoneTypeZeroWithHighBits", {{2, 0xFFFFFFF0}}, false, 1, 2},
                    EpcCase{"Two", {{2, 0x00702001}, {3, 0x80000001}}, false, 3, 4},
                    EpcCase{"OtherTypeEnds", {{2, 0x00702001}, {3, 0x00702002}, {4, 0x00702001}}, false, 2, 3},
                    EpcCase{"Endless", {}, true, 0x3F, 0x3F},
                    EpcCase{"EndlessFromSubLeaf3", {{2, 0x00000001}}, true, 0x3F, 0x3F}),
    [](const testing::TestParamInfo<EpcCase> &Info) { return std::string(Info.param.Name); });

// The whole report with two sections. The address and size pieces print as
// 20-bit numbers (bits 31:12 shifted down, bits 19:0), never with their low
// bits cleared in place; ECX of sub-leaf 0 is not fetched.
TEST(SgxTest, EnclaveSupportAttributesAndTwoSections) {
  DumpCpu Cpu = SgxCpu(0x12, kSgxFlag);
  Cpu.Set(0x12, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  Cpu.Set(0x12, 1, 0x11111111, 0x22222222, 0x33333333, 0x44444444);
  Cpu.Set(0x12, 2, 0x00702001, 0x00000000, 0x00058001, 0x00000000);
  Cpu.Set(0x12, 3, 0xFFFFFFF1, 0xFFFFFFFF, 0xFFFFFFF2, 0xFFFFFFFF);
  Cpu.Set(0x12, 5, 0x00702001, 0, 0, 0);  // past the end: never asked
  const RunResult Run = RunOn(Cpu);
  const std::vector<std::string> Expected = {
      SubLeafHeader(kSgx, 0x12, 0),
      RegisterLine(0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF),
      FieldLine("Eax", "SGX1", "1"),
      FieldLine("Eax", "SGX2", "1"),
      FieldLine("Edx", "MaxEnclaveSize_Not64", "FF"),
      FieldLine("Edx", "MaxEnclaveSize_64", "FF"),
      SubLeafHeader(kSgx, 0x12, 1),
      RegisterLine(0x11111111, 0x22222222, 0x33333333, 0x44444444),
      SubLeafHeader(kSgx, 0x12, 2),
      RegisterLine(0x00702001, 0, 0x00058001, 0),
      FieldLine("Eax", "SubLeafType", "1"),
      FieldLine("Eax", "LowAddressOfEpcSection", "702"),
      FieldLine("Ebx", "HighAddressOfEpcSection", "0"),
      FieldLine("Ecx", "EpcSection", "1"),
      FieldLine("Ecx", "LowSizeOfEpcSection", "58"),
      FieldLine("Edx", "HighSizeOfEpcSection", "0"),
      SubLeafHeader(kSgx, 0x12, 3),
      RegisterLine(0xFFFFFFF1, 0xFFFFFFFF, 0xFFFFFFF2, 0xFFFFFFFF),
      FieldLine("Eax", "SubLeafType", "1"),
      FieldLine("Eax", "LowAddressOfEpcSection", "FFFFF"),
      FieldLine("Ebx", "HighAddressOfEpcSection", "FFFFF"),
      FieldLine("Ecx", "EpcSection", "2"),
      FieldLine("Ecx", "LowSizeOfEpcSection", "FFFFF"),
      FieldLine("Edx", "HighSizeOfEpcSection", "FFFFF"),
  };
  EXPECT_EQ(ReportLines(Run, kSgx + " "), Expected);
  EXPECT_TRUE(Queried(Run, 0x12, 4));
  EXPECT_FALSE(Queried(Run, 0x12, 5));
}

// A Core i7-6500U (Skylake client): the SGX flag is set in leaf 0x07 (EBX
// 029C67AF) while leaf 0x12 answers zeros (SGX off in the firmware).
TEST(SgxTest, SkylakeWithSgxFlagAndZeroLeafShowsTwoZeroSubLeaves) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump("GenuineIntel00406E3_Skylake_CPUID.txt", Cpu, Error)) << Error;
  const RunResult Run = RunOn(Cpu);
  const std::vector<std::string> Expected = {
      SubLeafHeader(kSgx, 0x12, 0),
      RegisterLine(0, 0, 0, 0),
      FieldLine("Eax", "SGX1", "0"),
      FieldLine("Eax", "SGX2", "0"),
      FieldLine("Edx", "MaxEnclaveSize_Not64", "0"),
      FieldLine("Edx", "MaxEnclaveSize_64", "0"),
      SubLeafHeader(kSgx, 0x12, 1),
      RegisterLine(0, 0, 0, 0),
  };
  EXPECT_EQ(ReportLines(Run, kSgx + " "), Expected);
  EXPECT_EQ(QueriedSubLeaves(Run, 0x12), (std::set<uint32_t>{0, 1, 2}));
}

}  // namespace
