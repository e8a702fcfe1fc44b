// Leaf 0x14, Intel Processor Trace: capabilities in sub-leaf 0 and the
// encodings of sub-leaves 1 up to its MaximumSubLeaf, bounded.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Runs the whole report on simulated processors and checks the part for leaf 0x14: when it
// appears, how many sub-leaves it covers and what each line says. A test fills a DumpCpu, passes
// it to RunOn and examines the RunResult from two sides, the printed lines and the leaves that
// were queried. Looking at both matters because a leaf could be read without being shown. The
// cases go from the leaf limit through the sub-leaf bound to exact text, first with all bits set
// and then with a recorded processor.
const std::string kTrace = "CPUID_INTEL_PROCESSOR_TRACE";

TEST(ProcessorTraceTest, GatedOnTheLeafLimitAloneNotOnTheLeaf7Flag) {
  struct Case {
    uint32_t MaxBasicLeaf;
    bool Reported;
  };
  // The limits lie just below the leaf, exactly on it and above it, so an off-by-one in the
  // comparison shows.
  for (const Case &C : {Case{0x13, false}, Case{0x14, true}, Case{0x17, true}}) {
    SCOPED_TRACE(testing::Message() << "limit " << C.MaxBasicLeaf);
    // Leaf 0x07 says neither SGX nor processor trace (EBX bit 25) is there.
    DumpCpu Cpu = CpuWithLimits(C.MaxBasicLeaf, 0x80000000);
    const RunResult Run = RunOn(Cpu);
    // A processor that answers zeros has a MaximumSubLeaf of 0.
    const std::vector<std::string> Expected = {SubLeafHeader(kTrace, 0x14, 0)};
    EXPECT_EQ(LinesStartingWith(Run, kTrace), C.Reported ? Expected : std::vector<std::string>{});
    EXPECT_EQ(Queried(Run, 0x14), C.Reported);
    // The 14 lines are one header, one register line and 12 fields. Fields with a value of zero
    // are printed too.
    EXPECT_EQ(ReportLines(Run, kTrace + " ").size(), C.Reported ? 14u : 0u);
    // A limit of 0x17 allows leaf 0x13, yet the report must not ask for it.
    EXPECT_FALSE(Queried(Run, 0x13));
  }
}

// Pairs the maximum that the processor claims in EAX of sub-leaf 0 with the last sub-leaf the
// report may show. The two differ once the claim exceeds 0x3F.
struct MaximumCase {
  uint32_t MaximumSubLeaf;
  uint32_t LastReported;
};

class TraceEncodingsTest : public testing::TestWithParam<MaximumCase> {};

TEST_P(TraceEncodingsTest, OneToTheMaximumWithinTheBound) {
  const MaximumCase &Case = GetParam();
  DumpCpu Cpu = CpuWithLimits(0x14, 0x80000000);
  Cpu.SetAllSubLeaves(0x14, 0x02490002, 0x003F3FFF, 0, 0);
  // Sub-leaf 0 gets its own answer after the common one. Otherwise its EAX would be 0x02490002,
  // which would be taken as the maximum instead of the value under test.
  Cpu.Set(0x14, 0, Case.MaximumSubLeaf, 0, 0, 0);
  const RunResult Run = RunOn(Cpu);

  std::vector<std::string> Headers;
  std::set<uint32_t> SubLeaves;
  // The end is inclusive, so LastReported must stay below 0xFFFFFFFF or the loop would not end.
  // The cases stop at 0x3F.
  for (uint32_t SubLeaf = 0; SubLeaf <= Case.LastReported; ++SubLeaf) {
    Headers.push_back(SubLeafHeader(kTrace, 0x14, SubLeaf));
    SubLeaves.insert(SubLeaf);
  }
  EXPECT_EQ(LinesStartingWith(Run, kTrace), Headers);
  // This catches a sub-leaf that is queried past the bound but not printed. Being a set, it does
  // not notice repeated queries.
  EXPECT_EQ(QueriedSubLeaves(Run, 0x14), SubLeaves);
  // Sub-leaf 0: header, registers, 12 fields; the others: header,
  // registers, 4 fields.
  EXPECT_EQ(ReportLines(Run, kTrace + " ").size(), 14 + 6 * size_t{Case.LastReported});
  // Stopping at the bound is normal operation and not an error of the run.
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
}

// 0x3F and 0x40 lie on both sides of the bound. 0x80000000 and 0xFFFFFFFF would be negative as
// signed numbers, and without the bound they would mean billions of queries. At the bound the
// report has 14 + 6 * 63 = 392 lines.
INSTANTIATE_TEST_SUITE_P(MaximumSubLeaf, TraceEncodingsTest,
                         testing::Values(MaximumCase{0, 0}, MaximumCase{1, 1}, MaximumCase{3, 3},
                                         MaximumCase{0x3F, 0x3F}, MaximumCase{0x40, 0x3F},
                                         MaximumCase{0x80000000, 0x3F}, MaximumCase{0xFFFFFFFF, 0x3F}));

// Every register all ones: EDX of sub-leaf 0 and ECX and EDX of the
// encodings sub-leaves are not fetched; each field shows only its own bits.
TEST(ProcessorTraceTest, UnfetchedRegistersShowZeroAndFieldsTheirOwnBits) {
  DumpCpu Cpu = CpuWithLimits(0x14, 0x80000000);
  Cpu.SetAllSubLeaves(0x14, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  // EAX of sub-leaf 0 cannot be all ones here, as it sets the number of sub-leaves. With 2 the
  // expected text stays short and the encodings form is still seen twice.
  Cpu.Set(0x14, 0, 0x00000002, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  const RunResult Run = RunOn(Cpu);
  std::vector<std::string> Expected = {
      SubLeafHeader(kTrace, 0x14, 0),
      RegisterLine(0x00000002, 0xFFFFFFFF, 0xFFFFFFFF, 0),
      FieldLine("Eax", "MaximumSubLeaf", "2"),
      FieldLine("Ebx", "Cr3Filter", "1"),
      FieldLine("Ebx", "ConfigurablePsb", "1"),
      FieldLine("Ebx", "IpTraceStopFiltering", "1"),
      FieldLine("Ebx", "Mtc", "1"),
      FieldLine("Ebx", "PTWrite", "1"),
      FieldLine("Ebx", "PowerEventTrace", "1"),
      FieldLine("Ecx", "RTIT", "1"),
      FieldLine("Ecx", "ToPA", "1"),
      FieldLine("Ecx", "SingleRangeOutput", "1"),
      FieldLine("Ecx", "TraceTransportSubsystem", "1"),
      FieldLine("Ecx", "LIP", "1"),
  };
  // With all bits set, a value shows the width of its field: 7 is three bits, FFFF sixteen. The
  // register line keeps the full EAX and EBX.
  for (uint32_t SubLeaf : {1u, 2u}) {
    Expected.push_back(SubLeafHeader(kTrace, 0x14, SubLeaf));
    Expected.push_back(RegisterLine(0xFFFFFFFF, 0xFFFFFFFF, 0, 0));
    Expected.push_back(FieldLine("Eax", "ConfigurableAddressRanges", "7"));
    Expected.push_back(FieldLine("Eax", "MtcPeriodEncodings", "FFFF"));
    Expected.push_back(FieldLine("Ebx", "CycleThresholdEncodings", "FFFF"));
    Expected.push_back(FieldLine("Ebx", "PsbFrequencyEncodings", "FFFF"));
  }
  EXPECT_EQ(ReportLines(Run, kTrace + " "), Expected);
}

// Leaf 0x14 of a Core i7-6500U (Skylake client).
TEST(ProcessorTraceTest, SkylakeDump) {
  DumpCpu Cpu;
  std::string Error;
  // Without the dump the later comparisons would say nothing, so the test stops here and shows the
  // loader's message.
  ASSERT_TRUE(LoadTestDump("GenuineIntel00406E3_Skylake_CPUID.txt", Cpu, Error)) << Error;
  const RunResult Run = RunOn(Cpu);
  // EBX 0x0F sets the first four flags and leaves PTWrite and PowerEventTrace at 0; ECX 0x07 sets
  // the first three of five. In sub-leaf 1, EAX 0x02490002 splits into 2 from the low three bits
  // and 249 from the upper half, and EBX 0x003F3FFF into 3FFF and 3F. Leading zeros are dropped in
  // field lines.
  const std::vector<std::string> Expected = {
      SubLeafHeader(kTrace, 0x14, 0),
      RegisterLine(0x00000001, 0x0000000F, 0x00000007, 0),
      FieldLine("Eax", "MaximumSubLeaf", "1"),
      FieldLine("Ebx", "Cr3Filter", "1"),
      FieldLine("Ebx", "ConfigurablePsb", "1"),
      FieldLine("Ebx", "IpTraceStopFiltering", "1"),
      FieldLine("Ebx", "Mtc", "1"),
      FieldLine("Ebx", "PTWrite", "0"),
      FieldLine("Ebx", "PowerEventTrace", "0"),
      FieldLine("Ecx", "RTIT", "1"),
      FieldLine("Ecx", "ToPA", "1"),
      FieldLine("Ecx", "SingleRangeOutput", "1"),
      FieldLine("Ecx", "TraceTransportSubsystem", "0"),
      FieldLine("Ecx", "LIP", "0"),
      SubLeafHeader(kTrace, 0x14, 1),
      RegisterLine(0x02490002, 0x003F3FFF, 0, 0),
      FieldLine("Eax", "ConfigurableAddressRanges", "2"),
      FieldLine("Eax", "MtcPeriodEncodings", "249"),
      FieldLine("Ebx", "CycleThresholdEncodings", "3FFF"),
      FieldLine("Ebx", "PsbFrequencyEncodings", "3F"),
  };
  EXPECT_EQ(ReportLines(Run, kTrace + " "), Expected);
}

}  // namespace
