// The line forms read back: what the printer writes parses to what it was
// given, and each way a line can be malformed is told apart.
#include <gtest/gtest.h>

#include <string>

#include "LineForms.h"

namespace {

LineText Text(const std::string &Line) { return {Line.data(), Line.size()}; }

TEST(LineFormsTest, HeaderLinesReadBackInBothForms) {
  for (const HeaderForm Form : {HeaderForm::Leaf, HeaderForm::SubLeaf}) {
    CHAR8 Numbers[kHeaderNumbersSize];
    FormatHeaderNumbers(0x8000001D, Form, 0x3F, Numbers);
    const std::string Line = std::string("CPUID_CACHE_TOPOLOGY") + Numbers;
    HeaderLine H{};
    ASSERT_EQ(ParseHeaderLine(Text(Line), H), HeaderFault::None) << Line;
    EXPECT_EQ(std::string(H.Name.Start, H.Name.Length), "CPUID_CACHE_TOPOLOGY");
    EXPECT_EQ(H.Leaf, 0x8000001Du);
    EXPECT_EQ(H.Form, Form);
    EXPECT_EQ(H.SubLeaf, Form == HeaderForm::SubLeaf ? 0x3Fu : 0u);
  }
  CHAR8 Numbers[kHeaderNumbersSize];
  FormatHeaderNumbers(4, HeaderForm::SubLeaf, 1, Numbers);
  EXPECT_STREQ(Numbers, " (Leaf 00000004, Sub-Leaf 00000001)");
}

TEST(LineFormsTest, HeaderFaultsInTheOrderTheyAreLookedFor) {
  const struct {
    const char *Line;
    HeaderFault Fault;
  } kCases[] = {
      {"CPUID_SIGNATURE", HeaderFault::NotAHeader},
      {"CPUID_SIGNATURE (Leaf 0000000)", HeaderFault::Leaf},
      {"CPUID_SIGNATURE (Leaf 000000000)", HeaderFault::Leaf},
      {"CPUID_SIGNATURE (Leaf0 00000000)", HeaderFault::Leaf},
      {"CPUID_X (Leaf 00000004, Sub-Leaf 1)", HeaderFault::SubLeaf},
      {"CPUID_X (Leaf 00000004) ", HeaderFault::End},
      {"CPUID_X (Leaf 00000004, Sub-Leaf 00000001", HeaderFault::End},
      {"CPUID_x (Leaf 00000004)", HeaderFault::Name},
      {" (Leaf 00000004)", HeaderFault::Name},
      {"CPUID_X (Leaf 0000000a)", HeaderFault::None},
  };
  for (const auto &Case : kCases) {
    HeaderLine H{};
    EXPECT_EQ(ParseHeaderLine(Text(Case.Line), H), Case.Fault) << Case.Line;
  }
}

TEST(LineFormsTest, HeaderNamesOfTheForm) {
  EXPECT_TRUE(IsHeaderName("CPUID_SIGNATURE"));
  EXPECT_TRUE(IsHeaderName("CPUID_V2_EXTENDED_TOPOLOGY"));
  EXPECT_FALSE(IsHeaderName("CPUID_"));
  EXPECT_FALSE(IsHeaderName("CPUID_Key_Locker"));
  EXPECT_FALSE(IsHeaderName("CPUID KEY_LOCKER"));
  EXPECT_FALSE(IsHeaderName("LEAF_18"));
  EXPECT_FALSE(IsHeaderName(("CPUID_" + std::string(kMaxHeaderNameLength, 'X')).c_str()));
}

TEST(LineFormsTest, RegisterLinesReadBackExactOrPadded) {
  CHAR8 Line[kRegisterLineSize];
  FormatRegisterLine({0x80000008, 0, 0x1F, 0xFFFFFFFF}, Line);
  const RegisterLine Printed = ParseRegisterLine({Line, kRegisterLineSize - 1});
  EXPECT_EQ(Printed.Fault, RegisterLineFault::None);
  EXPECT_TRUE(Printed.Exact);
  EXPECT_EQ(Printed.Registers.Eax, 0x80000008u);
  EXPECT_EQ(Printed.Registers.Ebx, 0u);
  EXPECT_EQ(Printed.Registers.Ecx, 0x1Fu);
  EXPECT_EQ(Printed.Registers.Edx, 0xFFFFFFFFu);
  const RegisterLine Padded = ParseRegisterLine(Text("\tEAX:00000001 EBX:00000002   ECX:00000003  EDX:0000000a  "));
  EXPECT_EQ(Padded.Fault, RegisterLineFault::None);
  EXPECT_FALSE(Padded.Exact);
  EXPECT_EQ(Padded.Registers.Edx, 0xAu);
}

TEST(LineFormsTest, RegisterLineFaultsNameTheRegisterAndWhere) {
  const struct {
    const char *Line;
    RegisterLineFault Fault;
    UINT8 Register;
    UINTN At;
  } kCases[] = {
      {"", RegisterLineFault::EndsBefore, 0, 0},
      {"EAX:00000001", RegisterLineFault::EndsBefore, 1, 12},
      {"EAX:00000001EBX:00000002", RegisterLineFault::Digits, 0, 0},
      {"EAX:00000001 EBX:00000002,ECX:00000003", RegisterLineFault::Digits, 1, 13},
      {"EAX:00000001 ECX:00000002", RegisterLineFault::Label, 1, 13},
      {"EAX:0000001 EBX:00000002", RegisterLineFault::Digits, 0, 0},
      {"EAX:1 EBX:2 ECX:3 EDX:4", RegisterLineFault::Digits, 0, 0},
      {"EAX:00000001 EBX:00000002 ECX:00000003 EDX:00000004 more", RegisterLineFault::TextAfter, 3, 52},
  };
  for (const auto &Case : kCases) {
    const RegisterLine R = ParseRegisterLine(Text(Case.Line));
    EXPECT_EQ(R.Fault, Case.Fault) << Case.Line;
    EXPECT_EQ(R.Register, Case.Register) << Case.Line;
    EXPECT_EQ(R.FaultAt, Case.At) << Case.Line;
    EXPECT_FALSE(R.Exact) << Case.Line;
  }
}

TEST(LineFormsTest, FieldLinesReadBackAtTheirColumns) {
  CHAR8 Line[kFieldLineSize];
  FormatFieldLine(Ebx, "MaximumAddressableIdsForLogicalProcessors", 0x80000000, Line);
  const std::string Printed(Line);
  FieldLine F{};
  ASSERT_TRUE(ParseFieldLine(Text(Printed), F));
  EXPECT_EQ(F.Register, Ebx);
  EXPECT_EQ(std::string(F.Label.Start, F.Label.Length), "MaximumAddressableIdsForLogicalProcessors");
  EXPECT_EQ(std::string(F.Value.Start, F.Value.Length), "80000000");
  EXPECT_EQ(F.Number, 0x80000000u);

  FormatFieldLine(Edx, "PBE", 0, Line);
  const std::string Zero(Line);
  EXPECT_EQ(Zero, "  Edx" + std::string(39, ' ') + "PBE: 0");
  ASSERT_TRUE(ParseFieldLine(Text(Zero), F));
  EXPECT_EQ(F.Number, 0u);

  const std::string Pad(39, ' ');
  for (const std::string &Bad : {
           "  Edx" + Pad + "PBE:0",           // no space after the colon
           "  Edx" + Pad + " PBE: 0",         // the label past its column
           "  Edx" + Pad + "PB : 0",          // the label short of its column
           "  Esx" + Pad + "PBE: 0",          // no register of that name
           "  Edx" + Pad + "PBE: ",           // no value
           "  Edx" + Pad + "PBE: 123456789",  // more than 8 digits
           "  Edx" + Pad + "P E: 0",          // a space inside the label
       }) {
    EXPECT_FALSE(ParseFieldLine(Text(Bad), F)) << Bad;
  }
}

TEST(LineFormsTest, BannerOfAnyVersionIsRecognised) {
  EXPECT_TRUE(IsBannerLine(Text(kBanner)));
  EXPECT_TRUE(IsBannerLine(Text("UEFI TARVIK Version 9.1")));
  EXPECT_FALSE(IsBannerLine(Text("UEFI TARVIK version 0.5")));
  EXPECT_FALSE(IsBannerLine(Text("UEFI TARVIK")));
}

}  // namespace
