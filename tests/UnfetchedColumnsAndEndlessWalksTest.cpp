// Leaves 0x03 to 0x0D together: the register-line columns that a report
// does not fetch, and a processor whose walks never end.
#include <gtest/gtest.h>

#include <regex>

#include "TestSupport.h"

namespace {

struct LeafReport {
  uint32_t Leaf;
  const char *HeaderPrefix;
};

const LeafReport kReports[] = {
    {0x03, "CPUID_SERIAL_NUMBER ("},
    {0x04, "CPUID_CACHE_PARAMS ("},
    {0x05, "CPUID_MONITOR_MWAIT ("},
    {0x06, "CPUID_THERMAL_POWER_MANAGEMENT ("},
    {0x07, "CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS ("},
    {0x09, "CPUID_DIRECT_CACHE_ACCESS_INFO ("},
    {0x0A, "CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING ("},
    {0x0B, "CPUID_EXTENDED_TOPOLOGY ("},
    {0x0D, "CPUID_EXTENDED_STATE ("},
};

// A processor on which every report of these leaves has something to show:
// the serial number flag, one cache, one flag of leaf 0x07, one topology
// level. Every register of every leaf holds a value of its own, so a column
// that shows a register the report did not fetch cannot go unseen.
DumpCpu EveryLeafAnswers(uint32_t MaxBasic) {
  DumpCpu Cpu = CpuWithLimits(MaxBasic, 0x80000000);
  Cpu.Set(0x01, 0x000406E3, 0x00100800, 0x7FFAFBBF, 0xBFEFFBFF);
  Cpu.Set(0x03, 0x03A03A03, 0x03B03B03, 0x03C03C03, 0x03D03D03);
  Cpu.Set(0x04, 0, 0x04A00121, 0x04B04B04, 0x04C04C04, 0x04D04D04);
  Cpu.Set(0x05, 0x05A05A05, 0x05B05B05, 0x05C05C05, 0x05D05D05);
  Cpu.Set(0x06, 0x06A06A06, 0x06B06B06, 0x06C06C06, 0x06D06D06);
  Cpu.Set(0x07, 0, 0x00000001, 0x07B07B07, 0x07C07C07, 0x07D07D07);
  Cpu.Set(0x07, 1, 0x17A17A17, 0x17B17B17, 0x17C17C17, 0x17D17D17);
  Cpu.Set(0x09, 0x09A09A09, 0x09B09B09, 0x09C09C09, 0x09D09D09);
  Cpu.Set(0x0A, 0x0AA0AA0A, 0x0AB0AB0A, 0x0AC0AC0A, 0x0AD0AD0A);
  Cpu.Set(0x0B, 0, 0x0BA0BA01, 0x0BB0BB0B, 0x0BC0BC0B, 0x0BD0BD0B);
  Cpu.Set(0x0D, 0, 0x0DA0DA0D, 0x0DB0DB0D, 0x0DC0DC0D, 0x0DD0DD0D);
  Cpu.Set(0x0D, 1, 0x1DA1DA1D, 0x1DB1DB1D, 0x1DC1DC1D, 0x1DD1DD1D);
  Cpu.Set(0x0D, 2, 0x2DA2DA2D, 0x2DB2DB2D, 0x2DC2DC2D, 0x2DD2DD2D);
  return Cpu;
}

TEST(UnfetchedColumnsAndEndlessWalksTest, ColumnsNotFetchedReadZero) {
  DumpCpu Cpu = EveryLeafAnswers(0x0D);
  const RunResult Run = RunOn(Cpu);
  struct Case {
    std::string Header;
    std::string RegisterLine;
  };
  const std::vector<Case> Cases = {
      {"CPUID_SERIAL_NUMBER (Leaf 00000003)", RegisterLine(0, 0, 0x03C03C03, 0x03D03D03)},
      {SubLeafHeader("CPUID_CACHE_PARAMS", 4, 0), RegisterLine(0x04A00121, 0x04B04B04, 0x04C04C04, 0x04D04D04)},
      {"CPUID_MONITOR_MWAIT (Leaf 00000005)", RegisterLine(0x05A05A05, 0x05B05B05, 0x05C05C05, 0x05D05D05)},
      {"CPUID_THERMAL_POWER_MANAGEMENT (Leaf 00000006)", RegisterLine(0x06A06A06, 0x06B06B06, 0x06C06C06, 0)},
      // Leaf 0x07: the EAX column is the maximum sub-leaf from sub-leaf 0.
      {SubLeafHeader("CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS", 7, 0), RegisterLine(1, 0x07B07B07, 0x07C07C07, 0)},
      {SubLeafHeader("CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS", 7, 1), RegisterLine(1, 0x17B17B17, 0x17C17C17, 0)},
      {"CPUID_DIRECT_CACHE_ACCESS_INFO (Leaf 00000009)", RegisterLine(0x09A09A09, 0, 0, 0)},
      {"CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING (Leaf 0000000A)",
       RegisterLine(0x0AA0AA0A, 0x0AB0AB0A, 0, 0x0AD0AD0A)},
      {SubLeafHeader("CPUID_EXTENDED_TOPOLOGY", 0x0B, 0), RegisterLine(0x0BA0BA01, 0x0BB0BB0B, 0x0BC0BC0B, 0x0BD0BD0B)},
      {SubLeafHeader("CPUID_EXTENDED_STATE", 0x0D, 0), RegisterLine(0x0DA0DA0D, 0x0DB0DB0D, 0x0DC0DC0D, 0x0DD0DD0D)},
      {SubLeafHeader("CPUID_EXTENDED_STATE", 0x0D, 1), RegisterLine(0x1DA1DA1D, 0x1DB1DB1D, 0x1DC1DC1D, 0x1DD1DD1D)},
      {SubLeafHeader("CPUID_EXTENDED_STATE", 0x0D, 2), RegisterLine(0x2DA2DA2D, 0x2DB2DB2D, 0x2DC2DC2D, 0x2DD2DD2D)},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Header);
    bool Found = false;
    for (size_t I = 0; I + 1 < Run.Lines.size(); ++I) {
      if (Run.Lines[I] == C.Header) {
        EXPECT_FALSE(Found) << "header printed twice";
        Found = true;
        EXPECT_EQ(Run.Lines[I + 1], C.RegisterLine);
      }
    }
    EXPECT_TRUE(Found);
  }
}

TEST(UnfetchedColumnsAndEndlessWalksTest, EndlessWalksAreBounded) {
  // Every basic leaf answers all ones on every sub-leaf: cache type 0x1F,
  // shift 0x1F and maximum sub-leaf 0xFFFFFFFF never end a walk.
  DumpCpu Cpu = CpuWithLimits(0x0D, 0x80000000);
  for (uint32_t Leaf = 0x01; Leaf <= 0x0D; ++Leaf) {
    Cpu.SetAllSubLeaves(Leaf, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  }
  const RunResult Run = RunOn(Cpu);
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_EQ(Run.OutstandingPools, 0u);

  const struct {
    uint32_t Leaf;
    size_t Headers;
    size_t LinesEach;
    uint32_t LastSubLeaf;
  } Walks[] = {
      {0x04, 64, 15, 0x3F},
      {0x07, 64, 32, 0x3F},
      {0x0B, 64, 7, 0x3F},
      {0x0D, 32, 0, 31},
  };
  for (const auto &W : Walks) {
    SCOPED_TRACE(W.Leaf);
    EXPECT_EQ(*QueriedSubLeaves(Run, W.Leaf).rbegin(), W.LastSubLeaf);
    for (const LeafReport &R : kReports) {
      if (R.Leaf != W.Leaf) {
        continue;
      }
      EXPECT_EQ(LinesStartingWith(Run, R.HeaderPrefix).size(), W.Headers);
      if (W.LinesEach != 0) {
        EXPECT_EQ(ReportLines(Run, R.HeaderPrefix).size(), W.Headers * W.LinesEach);
      }
    }
  }
  for (const CpuidQuery &Q : Run.Queries) {
    EXPECT_LE(Q.SubLeaf, 0x3Fu) << "leaf " << Q.Leaf;
  }

  // Every line of these reports is a header, a register line, a field line
  // or the serial number line.
  const std::regex Header(R"(CPUID_[A-Z_]+ \(Leaf [0-9A-F]{8}(, Sub-Leaf [0-9A-F]{8})?\))");
  const std::regex Registers(R"(  EAX:[0-9A-F]{8}  EBX:[0-9A-F]{8}  ECX:[0-9A-F]{8}  EDX:[0-9A-F]{8})");
  const std::regex FieldLineForm(R"(  E[abcd]x {1,}[A-Za-z0-9_]{1,41}: [0-9A-F]{1,8})");
  const std::regex Serial(R"(  Processor Serial Number = [0-9A-F]{24})");
  for (const LeafReport &R : kReports) {
    for (const std::string &Line : ReportLines(Run, R.HeaderPrefix)) {
      EXPECT_TRUE(std::regex_match(Line, Header) || std::regex_match(Line, Registers) ||
                  (std::regex_match(Line, FieldLineForm) && Line.size() >= 50 && Line[47] == ':') ||
                  std::regex_match(Line, Serial))
          << Line;
    }
  }
}

}  // namespace
