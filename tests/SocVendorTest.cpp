// Leaf 0x17, SoC vendor: the attributes of sub-leaf 0 and the vendor brand
// string of sub-leaves 1 to 3.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

const std::string kSocVendor = "CPUID_SOC_VENDOR";

// Four bytes of text as the register that holds them, lowest byte first.
constexpr uint32_t Chars(const char (&Text)[5]) {
  return uint32_t(uint8_t(Text[0])) | uint32_t(uint8_t(Text[1])) << 8 | uint32_t(uint8_t(Text[2])) << 16 |
         uint32_t(uint8_t(Text[3])) << 24;
}

class SocVendorIndexTest : public testing::TestWithParam<uint32_t> {};

// Below 3 the processor has no brand string: the not-supported line stands
// in place of the fields and nothing past sub-leaf 0 is asked. From 3 on
// exactly sub-leaves 1 to 3 are asked, whatever the index says.
TEST_P(SocVendorIndexTest, NotSupportedOrBrandString) {
  const uint32_t Index = GetParam();
  DumpCpu Cpu = CpuWithLimits(0x17, 0x80000000);
  Cpu.SetAllSubLeaves(0x17, 0x41414141, 0x41414141, 0x41414141, 0x41414141);  // "AAAA"
  Cpu.Set(0x17, 0, Index, 0x0001ABCD, 0x12345678, 0x9ABCDEF0);
  const RunResult Run = RunOn(Cpu);
  std::vector<std::string> Expected = {SubLeafHeader(kSocVendor, 0x17, 0),
                                       RegisterLine(Index, 0x0001ABCD, 0x12345678, 0x9ABCDEF0)};
  if (Index < 3) {
    Expected.push_back("  Not Supported");
    EXPECT_EQ(QueriedSubLeaves(Run, 0x17), std::set<uint32_t>{0});
  } else {
    char IndexText[9];
    std::snprintf(IndexText, sizeof IndexText, "%X", Index);
    Expected.push_back(FieldLine("Eax", "MaxSOCID_Index", IndexText));
    Expected.push_back(FieldLine("Ebx", "SocVendorId", "ABCD"));
    Expected.push_back(FieldLine("Ebx", "IsVendorScheme", "1"));
    Expected.push_back(FieldLine("Ecx", "ProjectID", "12345678"));
    Expected.push_back(FieldLine("Edx", "SteppingID", "9ABCDEF0"));
    for (uint32_t SubLeaf = 1; SubLeaf <= 3; ++SubLeaf) {
      Expected.push_back(SubLeafHeader(kSocVendor, 0x17, SubLeaf));
      Expected.push_back(RegisterLine(0x41414141, 0x41414141, 0x41414141, 0x41414141));
    }
    Expected.push_back("Vendor Brand String = " + std::string(48, 'A'));
    EXPECT_EQ(QueriedSubLeaves(Run, 0x17), (std::set<uint32_t>{0, 1, 2, 3}));
  }
  EXPECT_EQ(ReportLines(Run, kSocVendor + " "), Expected);
}

INSTANTIATE_TEST_SUITE_P(MaxSOCID_Index, SocVendorIndexTest, testing::Values(0u, 1u, 2u, 3u, 4u, 0xFFu, 0xFFFFFFFFu));

struct BrandCase {
  const char *Name;
  uint32_t Words[12];  // EAX, EBX, ECX, EDX of sub-leaves 1, 2 and 3
  const char *Printed;
};

class SocBrandStringTest : public testing::TestWithParam<BrandCase> {};

TEST_P(SocBrandStringTest, PrintsUpToTheFirstZeroByte) {
  const BrandCase &Case = GetParam();
  DumpCpu Cpu = CpuWithLimits(0x17, 0x80000000);
  Cpu.Set(0x17, 0, 3, 0, 0, 0);
  for (uint32_t SubLeaf = 1; SubLeaf <= 3; ++SubLeaf) {
    const uint32_t *W = &Case.Words[4 * (SubLeaf - 1)];
    Cpu.Set(0x17, SubLeaf, W[0], W[1], W[2], W[3]);
  }
  const RunResult Run = RunOn(Cpu);
  bool WellFormed = false;
  SplitCrLf(Run.Text, &WellFormed);
  EXPECT_TRUE(WellFormed);
  const auto Lines = ReportLines(Run, kSocVendor + " ");
  ASSERT_EQ(Lines.size(), 14u);
  // The brand string line follows the register line of sub-leaf 3.
  EXPECT_EQ(Lines[12], RegisterLine(Case.Words[8], Case.Words[9], Case.Words[10], Case.Words[11]));
  EXPECT_EQ(Lines[13], std::string("Vendor Brand String = ") + Case.Printed);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SocBrandStringTest,
    testing::Values(BrandCase{"AllZeros", {}, ""},
                    BrandCase{"FortyEightBytes",
                              {Chars("0123"),
                               Chars("4567"),
                               Chars("89AB"),
                               Chars("CDEF"),
                               Chars("GHIJ"),
                               Chars("KLMN"),
                               Chars("OPQR"),
                               Chars("STUV"),
                               Chars("WXYZ"),
                               Chars("abcd"),
                               Chars("efgh"),
                               Chars("ijkl")},
                              "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijkl"},
                    // The first zero byte lies in EAX of sub-leaf 2: neither the rest of
                    // sub-leaf 2 nor sub-leaf 3 is printed.
                    BrandCase{"EndsInsideSubLeaf2",
                              {Chars("Acme"),
                               Chars(" SoC"),
                               Chars(" Ven"),
                               Chars("dor "),
                               Chars("Xy\0\0"),
                               Chars("z\0\0\0"),
                               0,
                               0,
                               Chars("Tail"),
                               Chars("Tail"),
                               Chars("Tail"),
                               Chars("Tail")},
                              "Acme SoC Vendor Xy"},
                    BrandCase{"PaddedWithZeros", {Chars("Ven "), Chars("SoC\0")}, "Ven SoC"},
                    // CR, LF, ESC and DEL cannot end the line early or drive the
                    // terminal: they print as '?'.
                    BrandCase{"ControlBytes",
                              {Chars("A\r\nB"), Chars("\x1B[2J"), Chars("C\x7F\x85\x9F"), Chars("\t\b\a\xA0")},
                              "A??B?[2JC??????\xC2\xA0"}),
    [](const testing::TestParamInfo<BrandCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
