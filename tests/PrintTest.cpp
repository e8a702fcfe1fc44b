// Print and the line forms, to the character.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "FirmwareContext.h"
#include "Print.h"
#include "ReportLines.h"
#include "TestFirmware.h"

namespace {

// Drives Print and the report line helpers built on it against a simulated firmware that records
// output calls, text, pool requests and frees. Each PrintTest case points the globals gST and gBS
// at its own TestFirmware, prints, and compares the record with expected text, taken from snprintf
// where both formatters agree and written out elsewhere. The teardown then checks that the pool
// use balances, so a case that only looks at text still tests memory handling. The plain TEST
// cases at the end cover bit extraction, table row checks and byte masking, which need no
// firmware.
class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gST = Firmware.SystemTable();
    gBS = Firmware.SystemTable()->BootServices;
  }
  void TearDown() override {
    EXPECT_EQ(Firmware.OutstandingPools(), 0u) << "every pool is freed";
    EXPECT_FALSE(Firmware.BadFree());
    // The firmware is a member of the fixture and dies with it, so globals left set would point at
    // a destroyed object.
    gST = nullptr;
    gBS = nullptr;
  }
  TestFirmware Firmware;
};

// The C library's format for a format of Print: the same text with %a as %s
// and %x as %X (Print's hexadecimal is upper case).
std::string CFormat(const char16_t *Format) {
  std::string Out;
  bool InDirective = false;
  for (const char16_t *P = Format; *P != 0; ++P) {
    char C = static_cast<char>(*P);
    // Flags and width digits leave the directive open, so "%08x" reaches its letter and becomes
    // "%08X", while an x outside a directive stays as it is.
    if (InDirective && (C == 'a' || C == 'x')) {
      C = C == 'a' ? 's' : 'X';
      InDirective = false;
    } else if (C == '%') {
      // Toggling lets the second % of "%%" close the directive: in "%%x" the x is plain text and
      // keeps its case.
      InDirective = !InDirective;
    }
    Out.push_back(C);
  }
  return Out;
}

// Print and snprintf, each given the same format and argument.
template <typename Argument>
void ExpectSameAsTheCLibrary(TestFirmware &Firmware, const char16_t *Format, Argument Value) {
  const std::string Format8 = CFormat(Format);
  // Print stops at 320 characters and snprintf at this buffer, so the comparison holds only for
  // formats and values whose text stays below both limits.
  char Expected[512];
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wformat-nonliteral"
  // The format is built at run time, hence the silenced warning. The compiler cannot check Value
  // against it, so the caller must pair a 32-bit number with %x and a C string with %a.
  std::snprintf(Expected, sizeof Expected, Format8.c_str(), Value);
#pragma clang diagnostic pop
  // The helper runs in a loop on one firmware, so text of the previous case has to go first.
  Firmware.ClearOutput();
  Print(Format, Value);
  EXPECT_EQ(Firmware.Text(), Expected) << Format8;
}

TEST_F(PrintTest, HexAndTextDirectivesMatchTheCLibrary) {
  // Zero must still give one digit, and padding is with zeros or blanks as the format says: "%8x"
  // of 0xA is seven blanks and A.
  const struct {
    const char16_t *Format;
    uint32_t Value;
  } HexCases[] = {
      {u"%x", 0},
      {u"%x", 0x1F},
      {u"%x", 0x80000000},
      {u"%x", 0xFFFFFFFF},
      {u"%08x", 0},
      {u"%08x", 0xABC},
      {u"%08x", 0xDEADBEEF},
      {u"%8x", 0xA},
  };
  for (const auto &K : HexCases) {
    ExpectSameAsTheCLibrary(Firmware, K.Format, K.Value);
  }
  // A width is a minimum and cuts nothing: "%5a" prints all 14 characters of TooLongForFive. The
  // bar after "%-8a" makes trailing blanks visible, five after TLB and none after the eight-letter
  // Prefetch.
  const struct {
    const char16_t *Format;
    const char *Text;
  } TextCases[] = {
      {u"%a", "Eax"},
      {u"%5a", "Eax"},
      {u"%42a", "SteppingId"},
      {u"%5a", "TooLongForFive"},
      {u"%-8a|", "TLB"},
      {u"%-8a|", "Prefetch"},
      {u"%a", ""},
  };
  for (const auto &K : TextCases) {
    ExpectSameAsTheCLibrary(Firmware, K.Format, K.Text);
  }
}

TEST_F(PrintTest, NewlineBecomesCrLfAndEachCallIsOneOutputString) {
  Print(u"a\nb\n");
  Print(u"%a = %x\n", "Label", 0x2Au);
  // The first call holds two line ends, so a count of 2 rules out one output per line.
  ASSERT_EQ(Firmware.Calls().size(), 2u);
  EXPECT_EQ(Firmware.Text(), "a\r\nb\r\nLabel = 2A\r\n");
}

TEST_F(PrintTest, TextBytesAreWidenedOneToOne) {
  // Both bytes are negative where char is signed. Widening with the sign would give 0xFFA9 instead
  // of 0x00A9.
  Print(u"%a", "\xA9\xFF");
  ASSERT_EQ(Firmware.Output().size(), 2u);
  EXPECT_EQ(Firmware.Output()[0], u'\xA9');
  EXPECT_EQ(Firmware.Output()[1], u'\xFF');
}

TEST_F(PrintTest, OutputIsCappedAt320CharactersPerCall) {
  const std::string Long(400, 'x');
  // The result counts the characters put out, not those asked for: 400 and a line end go in, 320
  // come back.
  const UINTN Count = Print(u"%a\n", Long.c_str());
  EXPECT_EQ(Count, 320u);
  EXPECT_EQ(Firmware.Output(), std::u16string(320, u'x'));
  // The CR LF of a line counts toward the cap: 319 characters leave room
  // for the CR only.
  Firmware.ClearOutput();
  // The temporary string lives until the end of the full statement, so its c_str() stays valid
  // during the call.
  Print(u"%a\n", std::string(319, 'y').c_str());
  EXPECT_EQ(Firmware.Output(), std::u16string(319, u'y') + u"\r");
  Firmware.ClearOutput();
  Print(u"%a\n", std::string(318, 'z').c_str());
  EXPECT_EQ(Firmware.Output(), std::u16string(318, u'z') + u"\r\n");
}

TEST_F(PrintTest, OnePoolOf642BootServicesBytesPerCall) {
  Print(u"one\n");
  Print(u"two %x\n", 2u);
  ASSERT_EQ(Firmware.PoolRequests().size(), 2u);
  for (const auto &[Type, Size] : Firmware.PoolRequests()) {
    EXPECT_EQ(Type, EfiBootServicesData);
    // 642 bytes are 321 two-byte characters: the cap of 320 and one for the terminating null. The
    // size does not depend on the length of the text.
    EXPECT_EQ(Size, 642u);
  }
  EXPECT_EQ(Firmware.Frees(), 2u);
}

TEST_F(PrintTest, FailedAllocationPrintsNothing) {
  // Allocations are counted from 1 and each Print makes one, so it is the second line that fails.
  // The third shows that a failure does not carry over.
  Firmware.FailAllocationNumber(2);
  Print(u"first\n");
  EXPECT_EQ(Print(u"second\n"), 0u);
  Print(u"third\n");
  EXPECT_EQ(Firmware.Text(), "first\r\nthird\r\n");
  EXPECT_EQ(Firmware.Calls().size(), 2u);
}

TEST_F(PrintTest, UnknownDirectiveIsShownAndNoFurtherArgumentIsRead) {
  // %d is not a directive here: it is shown as written, and the %x after it
  // is shown as text instead of reading an argument it cannot locate.
  Print(u"A%dB%xC%a\n", 5u, 6u, "never read");
  EXPECT_EQ(Firmware.Text(), "A%dB%xC%a\r\n");
  Firmware.ClearOutput();
  // "%%" gives one percent sign and takes no argument, so %x still reads 0xA. The single % at the
  // end has no letter and is shown as written.
  Print(u"100%% %x %", 0xAu);
  EXPECT_EQ(Firmware.Text(), "100% A %");
  // The character that ends an unknown directive is printed as any other:
  // a line end there is still CR LF.
  for (const auto &[Format, Expected] :
       {std::pair{u"50%\n", "50%\r\n"}, std::pair{u"%5\n%\n", "%5\r\n%\r\n"}, std::pair{u"%-q%x\n", "%-q%x\r\n"}}) {
    Firmware.ClearOutput();
    // The argument is passed for all three formats but must not be read: in "%-q%x" the unknown q
    // comes first, so the %x after it is already plain text.
    Print(Format, 1u);
    EXPECT_EQ(Firmware.Text(), Expected) << Expected;
  }
}

TEST_F(PrintTest, NullTextPrintsAMarkerInsteadOfCrashing) {
  Print(u"[%a]", static_cast<const char *>(nullptr));
  EXPECT_EQ(Firmware.Text(), "[<null>]");
}

TEST_F(PrintTest, FieldLineLayout) {
  const CpuidRegisters Registers = {0x0000000A, 0x80000000, 0, 0};
  const Field Table[] = {
      Bits(Eax, "SteppingId", 3, 0),
      Bits(Ebx, "MaximumAddressableIdsForLogicalProcessors", 31, 0),
      Flag(Eax, "ACPI", 4),
  };
  PrintFields(Registers, Table);
  const std::string Expected = std::string("  Eax") + std::string(32, ' ') + "SteppingId: A\r\n" +
                               "  Ebx MaximumAddressableIdsForLogicalProcessors: 80000000\r\n" + "  Eax" +
                               std::string(38, ' ') + "ACPI: 0\r\n";
  EXPECT_EQ(Firmware.Text(), Expected);
  // The colon stands in column 48 and the value starts in column 50.
  EXPECT_EQ(Firmware.Text().find(':'), 47u);
  EXPECT_EQ(Firmware.Text().find("A\r\n"), 49u);
}

TEST_F(PrintTest, RegisterAndNotSupportedLines) {
  PrintRegisterLine({0x80000008, 0, 0x1F, 0xFFFFFFFF});
  PrintNotSupported();
  EXPECT_EQ(Firmware.Text(),
            "  EAX:80000008  EBX:00000000  ECX:0000001F  EDX:FFFFFFFF\r\n"
            "  Not Supported\r\n");
}

TEST(FieldValueTest, ShiftsAndMasks) {
  const CpuidRegisters R = {0xFFFFFFFF, 0x003E0000, 0x00010008, 0};
  // A field of all 32 bits is the edge case for a mask, since shifting a 32-bit value by 32 is
  // undefined in C++.
  EXPECT_EQ(FieldValue(R, Bits(Eax, "Whole", 31, 0)), 0xFFFFFFFFu);
  EXPECT_EQ(FieldValue(R, Bits(Eax, "High", 31, 12)), 0xFFFFFu);
  // Bits 21 to 17 are five bits, and 0x003E0000 sets exactly these, so the result is 0x1F.
  EXPECT_EQ(FieldValue(R, Bits(Ebx, "Five", 21, 17)), 0x1Fu);
  EXPECT_EQ(FieldValue(R, Bits(Ecx, "Low16", 15, 0)), 8u);
  EXPECT_EQ(FieldValue(R, Flag(Ecx, "Bit16", 16)), 1u);
  EXPECT_EQ(FieldValue(R, Flag(Edx, "Clear", 31)), 0u);
}

// The check that the field tables' static_asserts run, at run time.
TEST(FieldTableCheckTest, RejectsBadRows) {
  const struct {
    Field Row;
    bool Valid;
  } Cases[] = {
      {Bits(Eax, "SteppingId", 31, 0), true},
      {MakeField(Eax, "SteppingId", 30, 3), false},
      {MakeField(Eax, "SteppingId", 0, 0), false},
      {MakeField(Eax, "", 0, 1), false},
      {MakeField(Eax, nullptr, 0, 1), false},
      {MakeField(Eax, "ThisLabelIsLongerThanFortyOneCharactersXYZ", 0, 1), false},
      // A label is an offset in the pool of the tables' labels: one that no
      // table writes has none.
      {MakeField(Eax, "NoTableWritesThis", 0, 1), false},
      {MakeField(Eax, "MaximumAddressableIdsForLogicalProcessors", 0, 1), true},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(IsValidField(C.Row), C.Valid) << (C.Row.Label() != nullptr ? C.Row.Label() : "no label");
  }
}

// A label comes back from its offset in the pool as the same text.
TEST(FieldLabelPoolTest, EveryOffsetGivesItsLabelBack) {
  for (UINTN I = 0; I < kFieldLabelCount; ++I) {
    const CHAR8 *Label = kFieldLabels + kFieldLabelStarts[I];
    EXPECT_EQ(FieldLabelAt(Label), kFieldLabelStarts[I]) << Label;
    if (I > 0) {
      EXPECT_LT(std::string(kFieldLabels + kFieldLabelStarts[I - 1]), std::string(Label));
    }
  }
  EXPECT_EQ(std::string(Flag(Edx, "FPU", 0).Label()), "FPU");
}

TEST(MaskControlBytesTest, ReplacesOnlyControlBytes) {
  // The masking works in place, so the text must be a writable array, and its length stays the
  // same. DEL and 0x80 to 0x9F count as control bytes, 0xA0 and above do not. Of an escape
  // sequence only the escape byte is replaced; "[2J" remains as harmless text.
  char Text[] = "A\r\nB\x1B[2J\x7F\x80\x9F\xA0\xFFz";
  MaskControlBytes(Text);
  EXPECT_STREQ(Text, "A??B?[2J???\xA0\xFFz");
}

}  // namespace
