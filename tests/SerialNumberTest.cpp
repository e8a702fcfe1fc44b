// Leaf 0x03: the header before the gate, the PSN flag of leaf 0x01, and the
// 24-digit serial number line.
#include <gtest/gtest.h>

#include "DumpReader.h"
#include "TestSupport.h"

namespace {

// Checks the part of the report for leaf 0x03, which is built in steps: the header always comes
// first, the limit of the basic leaves decides whether more follows, and then bit 18 of leaf 0x01
// EDX chooses between the number and "Not Supported". The table test goes through these steps with
// made-up answers and also checks that the leaf is queried only when its number is shown. The
// other two look at the header among its neighbours and at a recorded processor.
const std::string kHeader = "CPUID_SERIAL_NUMBER (Leaf 00000003)";
constexpr uint32_t kPsn = 1u << 18;

struct SerialCase {
  const char *Name;
  uint32_t MaxBasic;
  uint32_t VersionEdx;  // leaf 0x01 EDX
  std::vector<std::string> Expected;
  bool Leaf3Queried;
};

TEST(SerialNumberTest, HeaderThenGateThenPsnFlag) {
  // ~kPsn sets all flags but the right one, so a test of a wrong bit shows. A limit of 0xFFFFFFFF
  // would fail a signed comparison. The last sixteen digits of the number are EDX followed by ECX.
  const std::vector<SerialCase> Cases = {
      {"no basic leaves", 0, kPsn, {kHeader}, false},
      {"limit below leaf 3", 2, kPsn, {kHeader}, false},
      {"PSN clear", 3, ~kPsn, {kHeader, "  Not Supported"}, false},
      {"PSN clear, high limit", 0x16, 0, {kHeader, "  Not Supported"}, false},
      {"PSN set",
       3,
       kPsn,
       {kHeader,
        "  EAX:00000000  EBX:00000000  ECX:89ABCDEF  EDX:01234567",
        "  Processor Serial Number = 000000000123456789ABCDEF"},
       true},
      {"PSN set, top limit",
       0xFFFFFFFF,
       kPsn,
       {kHeader,
        "  EAX:00000000  EBX:00000000  ECX:89ABCDEF  EDX:01234567",
        "  Processor Serial Number = 000000000123456789ABCDEF"},
       true},
  };
  for (const SerialCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    DumpCpu Cpu = CpuWithLimits(C.MaxBasic, 0x80000000);
    // EAX, EBX and ECX hold values that are easy to recognise, should one of them turn up in the
    // wrong place.
    Cpu.Set(0x01, 0x00000673, 0x11111111, 0x22222222, C.VersionEdx);
    // EAX and EBX of leaf 0x03 are not fetched: they must not show.
    Cpu.Set(0x03, 0xAAAAAAAA, 0xBBBBBBBB, 0x89ABCDEF, 0x01234567);
    const RunResult Run = RunOn(Cpu);
    EXPECT_EQ(ReportLines(Run, kHeader), C.Expected);
    EXPECT_EQ(Queried(Run, 0x03), C.Leaf3Queried);
  }
}

TEST(SerialNumberTest, HeaderStandsAloneWithoutBasicLeaves) {
  DumpCpu Cpu = CpuWithLimits(0, 0x80000000);
  const RunResult Run = RunOn(Cpu);
  const auto Headers = LinesStartingWith(Run, "CPUID_");
  // With a limit of 0 no other basic leaf has a header, which leaves three. The assertion protects
  // the indexing below.
  ASSERT_EQ(Headers.size(), 3u);
  EXPECT_EQ(Headers[0], "CPUID_SIGNATURE (Leaf 00000000)");
  EXPECT_EQ(Headers[1], kHeader);
  EXPECT_EQ(Headers[2], "CPUID_EXTENDED_FUNCTION (Leaf 80000000)");
}

TEST(SerialNumberTest, PentiumIiiDump) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel0000673_P3_Katmai_CPUID.txt", Cpu, Error))
      << Error;
  const RunResult Run = RunOn(Cpu);
  // Leaf 0x03 of that dump: 00000000-00000000-8EF18AEE-0000D043.
  const std::vector<std::string> Expected = {
      kHeader,
      "  EAX:00000000  EBX:00000000  ECX:8EF18AEE  EDX:0000D043",
      "  Processor Serial Number = 000000000000D0438EF18AEE",
  };
  // EDX comes before ECX, the reverse of the register line, and each keeps its leading zeros:
  // 0000D043, then 8EF18AEE.
  EXPECT_EQ(ReportLines(Run, kHeader), Expected);
}

}  // namespace
