// The dump readers: every real dump loads, the rules of each format, and
// the errors that name the file, the line and the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DumpReader.h"
#include "DumpText.h"
#include "LogicalProcessors.h"
#include "MachineState.h"
#include "TextCursor.h"

namespace {

// The slash is added here, so TARVIK_DUMPS_DIR must name the folder without relying on a trailing
// one. It has to be something a std::string can be built from.
std::string DumpPath(const std::string &Name) { return std::string(TARVIK_DUMPS_DIR) + "/" + Name; }

// Looks straight into the parsed table and gives four zeros for a key that is not there. An
// expected zero from this function therefore does not show that the dump held the leaf; tests that
// care about the difference ask Has as well.
CpuidAnswer At(const DumpCpu &Cpu, uint32_t Leaf, uint32_t SubLeaf) {
  auto It = Cpu.Entries().find({Leaf, SubLeaf});
  return It == Cpu.Entries().end() ? CpuidAnswer{} : It->second;
}

// Tells a leaf the dump never gave from one whose registers are all zero, which At cannot do. The
// tests use it mostly for keys that must not exist, such as a second processor's leaf or a
// sub-leaf number the dump does not settle.
bool Has(const DumpCpu &Cpu, uint32_t Leaf, uint32_t SubLeaf) { return Cpu.Entries().count({Leaf, SubLeaf}) != 0; }

// Parses text under the made-up name "t.txt". The check is EXPECT and not ASSERT because
// GoogleTest's ASSERT macros return without a value and cannot stand in a function that returns
// one. After a failed parse the caller's own checks therefore still run on whatever Cpu holds.
DumpCpu Parse(const std::string &Text) {
  DumpCpu Cpu;
  std::string Error;
  EXPECT_TRUE(ParseDump(Text, "t.txt", Cpu, Error)) << Error;
  return Cpu;
}

// Besides fetching the message, this checks that a refused dump leaves no entries behind in the
// processor. ExpectErrors goes through here, so each malformed text in its tables is held to that
// rule as well.
std::string ParseError(const std::string &Text) {
  DumpCpu Cpu;
  std::string Error;
  EXPECT_FALSE(ParseDump(Text, "t.txt", Cpu, Error)) << "parsed: " << Text;
  EXPECT_TRUE(Cpu.Entries().empty());
  return Error;
}

TEST(CollectionDump, SkylakeLoadsTaggedSubLeaves) {
  DumpCpu Cpu;
  std::string Error;
  DumpFormat Format = DumpFormat::Unknown;
  ASSERT_TRUE(LoadDumpFile(DumpPath("GenuineIntel00406E3_Skylake_CPUID.txt"), Cpu, Error, &Format)) << Error;
  EXPECT_EQ(Format, DumpFormat::CollectionDump);
  // The registers stand in the order EAX, EBX, ECX, EDX. The vendor string is spelled EBX, EDX,
  // ECX with the low byte first: 756E6547 is "Genu", 49656E69 is "ineI" and 6C65746E is "ntel".
  // Swapping the last two values here would thus still look plausible but be wrong.
  EXPECT_EQ(At(Cpu, 0, 0), (CpuidAnswer{0x16, 0x756E6547, 0x6C65746E, 0x49656E69}));
  EXPECT_EQ(At(Cpu, 4, 3), (CpuidAnswer{0x1C03C163, 0x03C0003F, 0x00000FFF, 0x00000006}));
  EXPECT_EQ(At(Cpu, 0x0D, 4), (CpuidAnswer{0x40, 0x400, 0, 0}));
  EXPECT_EQ(At(Cpu, 0x80000008, 0), (CpuidAnswer{0x3027, 0, 0, 0}));
  // The count catches what the single look-ups above cannot: a query line that was dropped, or two
  // lines that fell on the same leaf and sub-leaf key.
  EXPECT_EQ(Cpu.Entries().size(), 44u);  // every query line of the file
}

// Load test over dumps of several vendors and generations. It asks no more than that parsing
// succeeds and leaf 0 is there, so a new dump can be added by its name alone; details of a format
// belong in the tests around it.
TEST(CollectionDump, EveryRealDumpLoads) {
  for (const char *Name : {"AuthenticAMD0870F10_K17_Matisse_CPUID.txt",
                           "CentaurHauls0000673_C5B_Samuel2_CPUID.txt",
                           "GenuineIntel0000673_P3_Katmai_CPUID.txt",
                           "GenuineIntel00006F2_Conroe_CPUID.txt",
                           "GenuineIntel00406E3_Skylake_CPUID.txt",
                           "GenuineIntel0050654_SkylakeXeon_CPUID.txt",
                           "Virtual_CPU_0000F4A_Snap835_CPUID.txt"}) {
    DumpCpu Cpu;
    std::string Error;
    EXPECT_TRUE(LoadDumpFile(DumpPath(Name), Cpu, Error)) << Error;
    EXPECT_TRUE(Has(Cpu, 0, 0)) << Name;
  }
}

// The dump's leaf 4 lines carry no sub-leaf number, so their order has to supply it. In EAX the
// low five bits are the cache type and the next three the level: 0x21 is level 1 data, 0x22 level
// 1 instruction and 0x43 level 2 unified. A wrong count would put a cache under another's
// sub-leaf.
TEST(CollectionDump, UntaggedRepeatsOfLeaf4AreSubLeavesInOrder) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(DumpPath("GenuineIntel00006F2_Conroe_CPUID.txt"), Cpu, Error)) << Error;
  EXPECT_EQ(At(Cpu, 4, 0).Eax, 0x04000121u);
  EXPECT_EQ(At(Cpu, 4, 1).Eax, 0x04000122u);
  EXPECT_EQ(At(Cpu, 4, 2).Eax, 0x04004143u);
  // Three lines give sub-leaves 0 to 2 and nothing more: the reader must not invent an entry for
  // the end of the list.
  EXPECT_FALSE(Has(Cpu, 4, 3));
}

TEST(CollectionDump, FirstProcessorOnly) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(DumpPath("GenuineIntel0050654_SkylakeXeon_CPUID.txt"), Cpu, Error)) << Error;
  // Bits 31 to 24 of leaf 1's EBX are the initial APIC ID, which differs between logical
  // processors. The 00 there belongs to the first one; the file lists a second, whose answers must
  // not replace these.
  EXPECT_EQ(At(Cpu, 1, 0).Ebx, 0x00400800u);
}

TEST(CollectionDump, LineRules) {
  // Text lines of real dumps that start with "CPUID" stay text.
  const DumpCpu Cpu = Parse(
      "CPUID Registers (CPU #1):\n"
      "CPUID Manufacturer : GenuineIntel\n"
      "CPUID Revision     : 00000500h\n"
      "CPUID CPU Name    : Virtual CPU @ 2.20GHz\n"
      "CPUID 00000000 0000000D-756E6547-6C65746E-49656E69\r\n"
      "CPUID 00000004:\t00000001 00000002 00000003 00000004\n"
      "CPUID 00000004: 00000005-00000006-00000007-00000008\n"
      "CPUID 0000000B: 0000000a-0000000b-0000000c-0000000d[x] [SL 01] [x]\n"
      "CPUID 0000000D: 00000001-00000000-00000000-00000000\n"
      "CPUID 0000000D: 00000002-00000000-00000000-00000000\n"
      "CPUID 0000000D: 00000003-00000000-00000000-00000000 x87 state [SL 0B]\n"
      "CPUID 0000000F: 0000000F-00000000-00000000-00000000 GenuineIntel\n"
      "CPUID 00000000: 00000001-00000000-00000000-00000000\n"
      "CPUID 00000001: FFFFFFFF-00000000-00000000-00000000\n");
  // This value comes from a line with no colon after the leaf and with CR LF at its end. It also
  // has to survive the later leaf 0 line, whose EAX is 1: that line starts another processor and a
  // plain read stops there.
  EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du);
  // The line read here has a colon and a tab after the leaf and spaces between the registers; the
  // next one has dashes. Both separators have to give the same four fields, and the two lines
  // count as sub-leaves 0 and 1.
  EXPECT_EQ(At(Cpu, 4, 0), (CpuidAnswer{1, 2, 3, 4}));
  EXPECT_EQ(At(Cpu, 4, 1), (CpuidAnswer{5, 6, 7, 8}));
  // The tag counts wherever it stands among other bracketed pieces, one of them touching EDX, and
  // lower-case hex digits are read too.
  EXPECT_EQ(At(Cpu, 0x0B, 1), (CpuidAnswer{0xA, 0xB, 0xC, 0xD}));
  EXPECT_EQ(At(Cpu, 0x0D, 0).Eax, 1u);
  // The tag's number is hexadecimal, so "SL 0B" is sub-leaf 11. The untagged leaf 0x0D line before
  // it, with EAX 2, is stored nowhere: it is a repeat whose sub-leaf number is unknown, which the
  // check for sub-leaf 1 below confirms.
  EXPECT_EQ(At(Cpu, 0x0D, 0x0B).Eax, 3u);
  EXPECT_EQ(At(Cpu, 0x0F, 0).Eax, 0xFu);  // unbracketed text after EDX is a comment too
  EXPECT_FALSE(Has(Cpu, 0x0D, 1));
  EXPECT_FALSE(Has(Cpu, 1, 0));  // the second processor's
}

TEST(CollectionDump, EightDigitsReadAsOneWord) {
  const struct {
    const char *Text;
    uint32_t Value;
  } kWords[] = {{"00000000", 0},
                {"FFFFFFFF", 0xFFFFFFFFu},
                {"deadBEEF", 0xDEADBEEFu},
                {"0123abcd", 0x0123ABCDu},
                {"89ABCDEF", 0x89ABCDEFu},
                {"7f6E5d4C", 0x7F6E5D4Cu}};
  for (const auto &W : kWords) {
    // Starts at 1 and not 0 so that the "00000000" row fails if Hex8At returns true without
    // writing the value.
    uint32_t Value = 1;
    EXPECT_TRUE(Hex8At(W.Text, Value)) << W.Text;
    EXPECT_EQ(Value, W.Value) << W.Text;
  }
  // Every byte in every place: a word is read exactly when each of its
  // bytes is a hex digit, and a word that is not leaves the value alone.
  for (int Place = 0; Place < 8; ++Place) {
    for (int Byte = 0; Byte < 256; ++Byte) {
      // Eight valid digits of both cases, of which the loop replaces one. The other seven stay
      // good, so the byte under test alone decides whether the word is read.
      char Text[9] = "5a5A5a5A";
      Text[Place] = static_cast<char>(Byte);
      const char C = static_cast<char>(Byte);
      // The rule is written out with plain ranges as a reference independent of Hex8At. Where char
      // is signed, bytes from 0x80 up turn negative and fall outside the three ranges, so they
      // count as no digit on either kind of platform.
      const bool Digit = (C >= '0' && C <= '9') || (C >= 'a' && C <= 'f') || (C >= 'A' && C <= 'F');
      uint32_t Value = 7;
      ASSERT_EQ(Hex8At(Text, Value), Digit) << "byte " << Byte << " at " << Place;
      // Setting bit 0x20 folds upper case onto lower: 'B' is 0x42, becomes 0x62 or 'b', and gives
      // 1 + 10 = 11. Testing C <= '9' is enough to pick out the decimal digits because Digit has
      // already ruled out everything else below them.
      const unsigned Nibble = !Digit ? 0 : C <= '9' ? unsigned(C - '0') : unsigned((C | 0x20) - 'a' + 10);
      // Place 0 is the highest four bits. With 'b' at place 2 the mask clears 0x00F00000, which
      // leaves 0x5A0A5A5A, and 11 shifted left by 20 is 0x00B00000, so the text "5abA5a5A" must
      // read as 0x5ABA5A5A.
      const uint32_t Want = (0x5A5A5A5Au & ~(0xF0000000u >> (4 * Place))) | (Nibble << (28 - 4 * Place));
      // The 7 set before the call shows that a refused word left the value untouched, without even
      // a partial result from the digits ahead of the bad byte.
      EXPECT_EQ(Value, Digit ? Want : 7u) << "byte " << Byte << " at " << Place;
    }
  }
}

// A processor's answers asked nearly in order, as the walk asks them, in
// reverse, again, and for keys it does not hold: the answer is the table's
// each time, and an answer appended out of order or again is placed as it
// would be in a map.
TEST(CollectionDump, AnswersFoundFromTheLastOneAsked) {
  DumpCpu Cpu;
  // EAX is the leaf plus one, so no stored answer has a zero there and no two of these are alike.
  // A zero below then means "not held", and an answer taken from a neighbouring entry shows at
  // once.
  for (uint32_t Leaf : {0u, 1u, 4u, 7u, 0x0Bu, 0x80000000u}) {
    Cpu.Set(Leaf, 0, Leaf + 1, 0, 0, 0);
  }
  Cpu.Set(4, 1, 0x41, 0, 0, 0);  // out of order: placed between 4.0 and 7.0
  Cpu.Set(1, 0, 0x99, 0, 0, 0);  // again: the answer is replaced, as Set does
  // The order mixes steps forward, jumps back and the same key twice running. It also misses in
  // three ways: 4.2 after the last sub-leaf of a leaf, 3.0 in a gap between leaves, and 0x80000001
  // past the end of the table. A key that is held follows each miss, to show that the miss did not
  // spoil the remembered position.
  const std::vector<std::pair<uint32_t, uint32_t>> kAsked = {{0, 0},
                                                             {1, 0},
                                                             {4, 0},
                                                             {4, 1},
                                                             {4, 2},
                                                             {7, 0},
                                                             {0x80000000u, 0},
                                                             {0x0B, 0},
                                                             {7, 0},
                                                             {4, 1},
                                                             {0, 0},
                                                             {0, 0},
                                                             {3, 0},
                                                             {0x80000001u, 0},
                                                             {0x0B, 0}};
  for (const auto &[Leaf, SubLeaf] : kAsked) {
    // The expected value comes from an ordinary search of the table, which does not depend on
    // where the previous question ended. Answer has to agree with it for each key in turn.
    const auto It = Cpu.Entries().find({Leaf, SubLeaf});
    const uint32_t Want = It == Cpu.Entries().end() ? 0 : It->second.Eax;
    EXPECT_EQ(Cpu.Answer(Leaf, SubLeaf, true).Eax, Want) << Leaf << "." << SubLeaf;
  }
  // Fixed values for the two late Set calls. The loop above compares Answer with the table and
  // would not notice if both held the same wrong value.
  EXPECT_EQ(Cpu.Answer(4, 1, true).Eax, 0x41u);
  EXPECT_EQ(Cpu.Answer(1, 0, true).Eax, 0x99u);
}

// Text is a std::string and not a C string because some cases hold NUL bytes, which would
// otherwise cut the dump short.
struct ErrorCase {
  std::string Text;
  std::string Message;  // what the error must contain
};

// The message is looked for anywhere in the error, so a case may give just the part that matters,
// for instance leaving off the quoted text at the end. A failure prints both strings, and the loop
// goes on to the other cases.
void ExpectErrors(const std::vector<ErrorCase> &Cases) {
  for (const ErrorCase &C : Cases) {
    const std::string Error = ParseError(C.Text);
    EXPECT_NE(Error.find(C.Message), std::string::npos) << "got: " << Error << "\nwant: " << C.Message;
  }
}

const std::string kLeaf0 = "CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69\n";
const std::string kRawLeaf0 = "   0x00000000 0x00: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n";
const std::string kReportLeaf0 =
    "UEFI TARVIK Version 0.5\r\n"
    "CPUID_SIGNATURE (Leaf 00000000)\r\n"
    "  EAX:0000000D  EBX:756E6547  ECX:6C65746E  EDX:49656E69\r\n";

// JSON numbers are decimal: 13 is 0x0D and 1970169159 is 0x756E6547. There is no line end in or
// after the block, so the tests place line breaks themselves where they check line numbers.
const std::string kJsonLeaf0 =
    "{\"header\":\"CPUID_SIGNATURE\",\"leaf\":0,"
    "\"registers\":{\"eax\":13,\"ebx\":1970169159,\"ecx\":1818588270,\"edx\":1231384169}}";

TEST(CollectionDump, MalformedQueryLinesNameFileLineAndFault) {
  // Fields are taken by position, and a double dash is an empty field rather than one wide
  // separator. In the case with "--" the empty EBX is therefore the fault; skipping it would shift
  // the later registers one place and still find four good words.
  ExpectErrors({
      {kLeaf0 + "CPUID 00000001: 000406E3-00100800-7FFAFBBF\n", "t.txt:2: EDX is missing"},
      {"CPUID 00000000: 0000000D-756E6547-6C65746E-4965\n", "t.txt:1: EDX must be 8 hex digits: \"4965\""},
      {"CPUID 00000000: 0000000D-756E6G47-6C65746E-49656E69\n", "t.txt:1: EBX must be 8 hex digits: \"756E6G47\""},
      {"CPUID 00000000: 0000000D-756E6547-6C65746E-49656E690\n", "t.txt:1: EDX must be 8 hex digits"},
      {"CPUID 00000000: 0000000D--6C65746E-49656E69-00000000\n", "t.txt:1: EBX must be 8 hex digits: \"\""},
      {"CPUID 0000000: 0000000D-756E6547-6C65746E-49656E69\n", "t.txt:1: the leaf after CPUID must be 8 hex digits"},
      {"CPUID 00000000:\n", "t.txt:1: the registers are missing"},
      {"CPUID 00000004: 00000000-00000000-00000000-00000000 [SL zz]\n", "t.txt:1: malformed sub-leaf tag"},
  });
  // One corrupt byte after CPUID, or its case, is refused as one before
  // it is, rather than the line passed over as text (its leaf would then
  // read as zeros).
  const std::string Registers = "000406E3-00100800-7FFAFBBF-BFEBFBFF\n";
  // The NUL case needs the constructor with a length, or the string would end at the NUL. The
  // bytes written as \x escapes stand in a literal of their own because a hex escape takes in
  // every hex digit after it: "\x1B00000001" would be one escape and not ESC followed by a leaf.
  ExpectErrors({
      {kLeaf0 + std::string("CPUID\0", 6) + "00000001: " + Registers,
       "t.txt:2: expected white space between CPUID and the leaf, found \"\\x00\""},
      {kLeaf0 + "CPUID\x1B" + "00000001: " + Registers,
       "t.txt:2: expected white space between CPUID and the leaf, found \"\\x1B\""},
      {kLeaf0 + "CPUID\xC2\xA0" + "00000001: " + Registers,
       "t.txt:2: expected white space between CPUID and the leaf, found \"\\xC2\\xA0\""},
      {kLeaf0 + "CPUID00000001: " + Registers, "t.txt:2: expected white space between CPUID and the leaf, found \"0\""},
      {kLeaf0 + "cpuid 00000001: " + Registers, "t.txt:2: \"cpuid\" where a query line has \"CPUID\""},
      {kLeaf0 + "Cpuid\t00000001 " + Registers, "t.txt:2: \"Cpuid\" where a query line has \"CPUID\""},
      {kLeaf0 + "CPUID:00000001 " + Registers, "t.txt:2: expected white space between CPUID and the leaf"},
      {kLeaf0 + "\x1B" + "CPUID 00000001: " + Registers, "t.txt:2: stray \"\\x1B\" before CPUID"},
  });
}

TEST(CollectionDump, TheQueryLinesTellTheFormatNotTheProcessorHeader) {
  // Some dump tools head each processor with "CPU 0:" as cpuid -r does.
  DumpFormat Format = DumpFormat::Unknown;
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(ParseDump("CPU 0:\n" + kLeaf0 + "CPUID 00000001: 000406E3-00100800-7FFAFBBF-BFEBFBFF\n" +
                            "CPU 1:\nCPUID 00000000: 00000001-00000000-00000000-00000000\n",
                        "t.txt",
                        Cpu,
                        Error,
                        &Format))
      << Error;
  EXPECT_EQ(Format, DumpFormat::CollectionDump);
  // The "CPU 1:" header still parts the processors even though it does not settle the format: leaf
  // 0 keeps 0x0D from the first section and does not become the 1 of the second.
  EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du);
  EXPECT_EQ(At(Cpu, 1, 0).Eax, 0x000406E3u);
}

TEST(DumpFiles, CrLfAndCrAloneEndLinesInEveryFormat) {
  // A bracketed comment must not run on into the lines after it.
  const std::string Collection = "------[ Logical CPU #0 ]------\n" + kLeaf0 +
                                 "CPUID 00000001: 000406E3-00100800-7FFAFBBF-BFEBFBFF [Version]\n"
                                 "CPUID 00000002: 76036301-00F0B5FF-00000000-00C30000 [Cache]\n"
                                 "CPUID 00000003: 00000000-00000000-00000000-00000003\n";
  // All three texts hold leaf 0 and, as their last answer, leaf 3 with EDX 3. The same two checks
  // then serve every format, and reaching leaf 3 shows that no line end on the way was missed.
  const std::string Raw =
      "CPU 0:\n" + kRawLeaf0 + "   0x00000003 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x00000003\n";
  const std::string Report = std::string("UEFI TARVIK Version 0.5\nCPUID_SIGNATURE (Leaf 00000000)\n") +
                             "  EAX:0000000D  EBX:756E6547  ECX:6C65746E  EDX:49656E69\n" +
                             "CPUID_SERIAL_NUMBER (Leaf 00000003)\n" +
                             "  EAX:00000000  EBX:00000000  ECX:00000000  EDX:00000003\n";
  for (const std::string *Text : {&Collection, &Raw, &Report}) {
    // The ends of each line in turn: one kind, or kinds mixed so that LF
    // lines come before a CR that ends a later line.
    const std::vector<std::vector<std::string>> Ends = {
        {"\n"}, {"\r\n"}, {"\r"}, {"\r\r\n"}, {"\n", "\n", "\r", "\n", "\r\n", "\r\r\n"}};
    for (const std::vector<std::string> &End : Ends) {
      std::string WithEnds;
      size_t Line = 0;
      for (char C : *Text) {
        WithEnds += C == '\n' ? End[Line++ % End.size()] : std::string(1, C);
      }
      const DumpCpu Cpu = Parse(WithEnds);
      EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du) << WithEnds;
      EXPECT_EQ(At(Cpu, 3, 0).Edx, 3u) << WithEnds;
      // In the collection text the leaf 1 line ends in a bracketed comment, and leaf 2 stands
      // right after it. If a lone CR did not end the line, leaf 2 would be swallowed as part of
      // that comment.
      if (Text == &Collection) {
        EXPECT_EQ(At(Cpu, 2, 0).Eax, 0x76036301u) << WithEnds;
      }
    }
  }
  // Lines are counted as an editor counts them, whatever ends them.
  EXPECT_NE(ParseError(kLeaf0 + "\r\rCPUID 00000001: 0\r").find("t.txt:4: EAX must be 8 hex digits"),
            std::string::npos);
}

// The line cursor remembers the next CR it found and searches in windows
// ahead of the line: line ends of one kind far from those of another, and
// lines longer than a window, split as the line ends say.
TEST(DumpText, LineEndsFarApartSplitAsEachSays) {
  // A slow splitter that looks at one character at a time, with no windows and no memory, to
  // compare the cursor against. LF ends a line, a run of CRs directly before an LF ends one line
  // together with it, and any other CR ends a line by itself.
  const auto Reference = [](const std::string &Text) {
    std::vector<std::string> Lines;
    std::string Line;
    for (size_t I = 0; I < Text.size(); ++I) {
      if (Text[I] == '\n') {
        Lines.push_back(Line);
        Line.clear();
      } else if (Text[I] == '\r') {
        // Looks past the whole run of CRs to see what follows. "a\r\r\nb" gives the two lines "a"
        // and "b", while "a\r\rb" gives "a", an empty line and "b".
        size_t After = I;
        while (After < Text.size() && Text[After] == '\r') {
          ++After;
        }
        if (After < Text.size() && Text[After] == '\n') {
          Lines.push_back(Line);
          Line.clear();
          // Steps onto the LF; the loop's own increment then moves past it, so the LF does not end
          // a second, empty line.
          I = After;
        } else {
          // No LF follows the run, so this one CR ends one line. The index stays where it is and
          // the next CR of the run gets its own turn.
          Lines.push_back(Line);
          Line.clear();
        }
      } else {
        Line += Text[I];
      }
    }
    // Text after the last line end is a line too, but a text that stops right at a line end gets
    // no empty line added.
    if (!Line.empty()) {
      Lines.push_back(Line);
    }
    return Lines;
  };
  // Writes the running number into every line, so that a line lost, split or joined in thousands
  // of like ones changes the result and does not go unseen.
  const auto Lines = [](const std::string &Body, size_t Count, const std::string &End) {
    std::string Text;
    for (size_t I = 0; I < Count; ++I) {
      Text += Body + std::to_string(I) + End;
    }
    return Text;
  };
  // The cursor is expected to hand over even a line of this length whole. The refusal of overlong
  // lines, tested in HostileLines, is thus not something a user of LineCursor alone can count on.
  const std::string Long(20000, 'x');
  // Each text sets a different trap: a first CR only after thousands of LF lines, three bare CRs
  // in a row that make three empty lines, long lines with each kind of end and with none at the
  // end of the text, and a CR CR LF placed behind a long line.
  const std::vector<std::string> Texts = {
      Lines("lf ", 2000, "\n") + Lines("crlf ", 3, "\r\n") + Lines("lf ", 10, "\n"),
      Lines("crlf ", 500, "\r\n") + Lines("lf ", 2000, "\n") + Lines("cr ", 3, "\r") + "last",
      Lines("lf ", 3000, "\n") + "\r\r\r" + Lines("lf ", 3, "\n"),
      Long + "\n" + Long + "\r\n" + Long + "\r" + Long,
      Lines("lf ", 1000, "\n") + Long + "\r\r\n" + Lines("lf ", 1000, "\n"),
  };
  for (size_t T = 0; T < Texts.size(); ++T) {
    std::vector<std::string> Read;
    LineCursor Cursor(Texts[T]);
    TextLine Line{};
    while (Cursor.Next(Line)) {
      // Numbers start at 1 and go up by one for each line handed out, empty ones included. Read
      // has not yet taken the current line, hence the plus one.
      EXPECT_EQ(Line.Number, Read.size() + 1) << "text " << T;
      Read.emplace_back(Line.Text);
    }
    EXPECT_EQ(Read, Reference(Texts[T])) << "text " << T;
  }
}

TEST(DumpFiles, WithoutLeaf0sAnswerThereIsNoReport) {
  // The line named is the one where the processor's section starts, its header or else its first
  // query, since a missing answer has no line of its own. The message quotes leaf 0's line in the
  // form of the format at hand, as the collection and the cpuid -r cases show.
  ExpectErrors({
      {"CPU 0:\n", "t.txt:1: a processor header with no CPUID query after it: leaf 0's answer is missing"},
      {"------[ Logical CPU #0 ]------\r\n\r\n",
       "t.txt:1: a processor header with no CPUID query after it: leaf 0's answer is missing"},
      {"UEFI TARVIK Version 0.5\nCPUID_SIGNATURE (Leaf 00000000)\n  Eax  MaximumLeaf: 16\n",
       "t.txt:3: \"Eax  MaximumLeaf: 16\" where the register line of CPUID_SIGNATURE (line 2) belongs"},
      {"CPU#000 AffMask: 0x1\nCPUID 00000001: 000406E3-00100800-7FFAFBBF-BFEBFBFF\n",
       "t.txt:1: no \"CPUID 00000000: ...\" line for the processor listed from here: leaf 0's answer is missing"},
      {"CPUID 00000001: 000406E3-00100800-7FFAFBBF-BFEBFBFF\n",
       "t.txt:1: no \"CPUID 00000000: ...\" line for the processor listed from here"},
      {"CPU 0:\n   0x00000001 0x00: eax=0x000406e3 ebx=0x00100800 ecx=0x7ffafbbf edx=0xbfebfbff\n",
       "t.txt:1: no \"0x00000000 0x00: eax=...\" line for the processor listed from here"},
  });
}

TEST(DumpFiles, HostileLines) {
  ExpectErrors({
      // A query line with a stray byte before CPUID is refused, not dropped.
      {kLeaf0 + std::string("\0CPUID 00000001: 000406E3-00100800-7FFAFBBF-BFEBFBFF\n", 54),
       "t.txt:2: stray \"\\x00\" before CPUID"},
      {kLeaf0 + "\x1b CPUID 00000001: 000406E3-00100800-7FFAFBBF-BFEBFBFF\n", "t.txt:2: stray \"\\x1B\" before CPUID"},
      // The message quotes the tag as the file has it.
      {kLeaf0 + "CPUID 00000004: 00000000-00000000-00000000-00000000 [SL 123456789]\n",
       "t.txt:2: malformed sub-leaf tag \"[SL 123456789]\""},
      {kLeaf0 + "CPUID 00000004: 00000000-00000000-00000000-00000000 [SL 1",
       "t.txt:2: malformed sub-leaf tag \"[SL 1]\""},
  });
  // Text that mentions a leaf is not a query.
  EXPECT_EQ(Parse(kLeaf0 + "Dump of CPUID 00000004: 00000000 follows\n").Entries().size(), 1u);
  // The line limit counts characters: 3000 two-byte characters are a short line.
  std::string Accents;
  // Each character is two bytes in UTF-8, so the text is 6000 bytes but 3000 characters. A limit
  // of 4096 counted in bytes would refuse it.
  for (int N = 0; N < 3000; ++N) {
    Accents += "\xC3\xA9";
  }
  EXPECT_EQ(At(Parse("; " + Accents + "\n" + kLeaf0), 0, 0).Eax, 0x0Du);
  // Twice the text is 6000 characters, now over the limit by the right count as well.
  EXPECT_NE(ParseError(kLeaf0 + Accents + Accents).find("t.txt:2: line longer than 4096 characters"),
            std::string::npos);
}

TEST(CollectionDump, RepeatedTaggedSubLeafKeepsTheFirst) {
  const DumpCpu Cpu = Parse(kLeaf0 +
                            "CPUID 00000007: 00000001-00000002-00000003-00000004 [SL 01]\n"
                            "CPUID 00000007: 00000009-00000009-00000009-00000009 [SL 01]\n");
  // Here the second answer for the same tagged sub-leaf is dropped without an error, though it
  // differs. The cpuid -r reader treats the same situation as a contradiction and refuses the
  // file; see the last cases of its MalformedLines test.
  EXPECT_EQ(At(Cpu, 7, 1), (CpuidAnswer{1, 2, 3, 4}));
}

TEST(CpuidRaw, NewAndOldFormsFirstProcessorOnly) {
  DumpCpu Cpu;
  std::string Error;
  DumpFormat Format = DumpFormat::Unknown;
  ASSERT_TRUE(ParseDump("CPU 0:\n" + kRawLeaf0 +
                            "   0x00000004 0x02: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n"
                            "   0x00000004: eax=0x00000001 ebx=0x00000002 ecx=0x00000003 edx=0x00000004\n"
                            "   0x00000004: eax=0x00000005 ebx=0x00000006 ecx=0x00000007 edx=0x00000008\n"
                            "   0x0000000d: eax=0x00000007 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
                            "   0x0000000d: eax=0x00000009 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
                            "\n"
                            "CPU 1:\n"
                            "   0x00000001 0x00: eax=0xffffffff ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n",
                        "t.txt",
                        Cpu,
                        Error,
                        &Format))
      << Error;
  EXPECT_EQ(Format, DumpFormat::CpuidRaw);
  EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du);
  // The old form's leaf-4 lines are sub-leaves 0, 1, ... in order; other
  // leaves' repeats are unnumbered sub-leaves, of which only 0 is known.
  EXPECT_EQ(At(Cpu, 4, 0), (CpuidAnswer{1, 2, 3, 4}));
  EXPECT_EQ(At(Cpu, 4, 1), (CpuidAnswer{5, 6, 7, 8}));
  // The numbered line for sub-leaf 2 stands before the unnumbered ones and has no effect on their
  // count, which still begins at 0. Counting on from it would have put them at 3 and 4.
  EXPECT_EQ(At(Cpu, 4, 2).Eax, 0x1C004122u);
  EXPECT_EQ(At(Cpu, 0x0D, 0).Eax, 7u);
  EXPECT_FALSE(Has(Cpu, 0x0D, 1));
  EXPECT_FALSE(Has(Cpu, 1, 0));
}

// Both dump formats without sub-leaf numbers: the leaves walked to an end
// mark (0x04 and 0x0B) list their sub-leaves in order, so a repeat is the
// next sub-leaf; a repeat of any other leaf (0x0D) is an unnumbered
// sub-leaf, of which only the first is known.
TEST(UntaggedDumps, LeavesWalkedToAnEndMarkCountTheirSubLeaves) {
  // Leaf 0x0B repeats its own sub-leaf number in the low byte of ECX: 0x100 ends in 00 and 0x201
  // in 01. The order of the lines and the answers themselves therefore agree on which sub-leaf is
  // which.
  const std::string Collection = kLeaf0 +
                                 "CPUID 0000000B: 00000001-00000002-00000100-00000000\n"
                                 "CPUID 0000000B: 00000004-00000008-00000201-00000000\n"
                                 "CPUID 00000004: 00000121-00000000-00000000-00000000\n"
                                 "CPUID 00000004: 00000122-00000000-00000000-00000000\n"
                                 "CPUID 0000000D: 00000007-00000000-00000000-00000000\n"
                                 "CPUID 0000000D: 00000009-00000000-00000000-00000000\n";
  const std::string Raw = kRawLeaf0 +
                          "   0x0000000b: eax=0x00000001 ebx=0x00000002 ecx=0x00000100 edx=0x00000000\n"
                          "   0x0000000b: eax=0x00000004 ebx=0x00000008 ecx=0x00000201 edx=0x00000000\n"
                          "   0x00000004: eax=0x00000121 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
                          "   0x00000004: eax=0x00000122 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
                          "   0x0000000d: eax=0x00000007 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n"
                          "   0x0000000d: eax=0x00000009 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n";
  for (const std::string &Text : {Collection, Raw}) {
    const DumpCpu Cpu = Parse(Text);
    EXPECT_EQ(At(Cpu, 0x0B, 0), (CpuidAnswer{1, 2, 0x100, 0}));
    EXPECT_EQ(At(Cpu, 0x0B, 1), (CpuidAnswer{4, 8, 0x201, 0}));
    EXPECT_EQ(At(Cpu, 4, 0).Eax, 0x121u);
    EXPECT_EQ(At(Cpu, 4, 1).Eax, 0x122u);
    EXPECT_EQ(At(Cpu, 0x0D, 0).Eax, 7u);
    EXPECT_FALSE(Has(Cpu, 0x0D, 1));
  }
}

TEST(CpuidRaw, OneCpuHeaderAndNoHeader) {
  EXPECT_EQ(At(Parse("CPU:\n" + kRawLeaf0), 0, 0).Ebx, 0x756E6547u);
  EXPECT_EQ(At(Parse(kRawLeaf0), 0, 0).Ebx, 0x756E6547u);
}

TEST(CpuidRaw, MalformedLines) {
  ExpectErrors({
      {kRawLeaf0 + "   0x00000001 0x00: eax=0x000406e3 ebx=0x00100800 ecx=0x7ffafbbf\n", "t.txt:2: edx is missing"},
      {kRawLeaf0 + "   0x00000001 0x00: eax=0x000406e3 ebx=0x00100800 ecx=0x7ffafbbf edx=0x0000\n",
       "t.txt:2: edx must be 0x and 8 hex digits: \"edx=0x0000\""},
      {"   0x00000000 0x00: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e6z\n",
       "t.txt:1: edx must be 0x and 8 hex digits"},
      {"   0x00000000 0x00: eax=0x0000000d ecx=0x6c65746e edx=0x49656e69\n", "t.txt:1: expected ebx=0x"},
      {"   0x0000000 0x00: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n",
       "t.txt:1: the leaf must be 0x and 8 hex digits"},
      {"   0x00000000 0x0: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n",
       "t.txt:1: the sub-leaf must be 0x and 2 to 8 hex digits"},
      {"   0x00000000 0x00 eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n",
       "t.txt:1: expected ':' after the sub-leaf"},
      {kRawLeaf0 + "   0x00000000 0x00: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69 x\n",
       "t.txt:2: unexpected text after edx"},
      {"CPU 0:\n" + kRawLeaf0 + "   vendor_id = \"GenuineIntel\"\n", "t.txt:3: not a line of cpuid -r output"},
      // The same register twice with two values cannot be settled.
      {kRawLeaf0 + "   0x00000000 0x00: eax=0x0000000e ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\n",
       "t.txt:2: EAX of leaf 00000000 sub-leaf 00000000 is 0000000E here but 0000000D on line 1"},
      {kRawLeaf0 + "   0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000\n" +
           "   0x00000004: eax=0x00000001 ebx=0x00000002 ecx=0x00000003 edx=0x00000004\n" +
           "   0x00000004: eax=0x00000005 ebx=0x00000006 ecx=0x00000007 edx=0x00000008\n",
       "t.txt:4: EAX of leaf 00000004 sub-leaf 00000001 is 00000005 here but 1C004122 on line 2"},
  });
  // The same query listed twice with the same answer is no contradiction.
  EXPECT_EQ(At(Parse(kRawLeaf0 + kRawLeaf0), 0, 0).Eax, 0x0Du);
}

TEST(TarvikReport, HeaderAndRegisterLinesAreRead) {
  DumpCpu Cpu;
  std::string Error;
  DumpFormat Format = DumpFormat::Unknown;
  // A console capture as a whole: shell prompts before and after, field lines between the register
  // lines, and then a second report whose leaf 0 has EAX 1. The text around the report must be
  // passed over and the second run must not reach the processor, which has to keep 0x0D from the
  // first.
  ASSERT_TRUE(ParseDump("Shell> fs0:tarvik.efi\r\n" + kReportLeaf0 +
                            "  Eax                               MaximumLeaf: D\r\n"
                            "  Signature = GenuineIntel\r\n"
                            "CPUID_SERIAL_NUMBER (Leaf 00000003)\r\n"
                            "CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001)\r\n"
                            "  EAX:1C004122  EBX:01C0003F  ECX:0000003F  EDX:00000000\r\n"
                            "CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS (Leaf 00000007, Sub-Leaf 00000002)\r\n"
                            "  EAX:00000002  EBX:00000010  ECX:00000020  EDX:00000000\r\n"
                            "CPUID_EXTENDED_FUNCTION (Leaf 80000000)\r\n"
                            "  EAX:80000008  EBX:00000000  ECX:00000000  EDX:00000000\r\n"
                            "Brand String = \r\n"
                            "Shell> reset -s\r\n"
                            "UEFI TARVIK Version 0.5\r\n"
                            "CPUID_SIGNATURE (Leaf 00000000)\r\n"
                            "  EAX:00000001  EBX:00000000  ECX:00000000  EDX:00000000\r\n",
                        "t.txt",
                        Cpu,
                        Error,
                        &Format))
      << Error;
  EXPECT_EQ(Format, DumpFormat::TarvikReport);
  EXPECT_EQ(At(Cpu, 0, 0), (CpuidAnswer{0x0D, 0x756E6547, 0x6C65746E, 0x49656E69}));
  EXPECT_EQ(At(Cpu, 4, 1), (CpuidAnswer{0x1C004122, 0x01C0003F, 0x3F, 0}));
  EXPECT_FALSE(Has(Cpu, 3, 0));  // a header without a register line
  // Leaf 7's EAX column is the highest sub-leaf: EAX of sub-leaf 0.
  EXPECT_EQ(At(Cpu, 7, 0), (CpuidAnswer{2, 0, 0, 0}));
  // The register line showed EAX as 2, but that 2 was stored at sub-leaf 0, and so sub-leaf 2
  // itself is left with 0 in EAX while its EBX and ECX stay as printed.
  EXPECT_EQ(At(Cpu, 7, 2), (CpuidAnswer{0, 0x10, 0x20, 0}));
  EXPECT_EQ(At(Cpu, 0x80000000, 0).Eax, 0x80000008u);
}

TEST(TarvikReport, BannerWinsOverConsoleLinesThatLookLikeOtherFormats) {
  DumpCpu Cpu;
  std::string Error;
  DumpFormat Format = DumpFormat::Unknown;
  // The lines ahead of the banner look like a cpuid -r header, a cpuid -r query and a collection
  // query, and the last two would be malformed if they were taken as such. An escape sequence also
  // touches the banner, which must still be recognised.
  ASSERT_TRUE(ParseDump("CPU 0:\r\n0x00000000: memory map\r\nCPUID 00000000 is what follows\r\n\x1b[2J" + kReportLeaf0,
                        "t.txt",
                        Cpu,
                        Error,
                        &Format))
      << Error;
  EXPECT_EQ(Format, DumpFormat::TarvikReport);
  EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du);
}

// A plain read stops at the second processor's header, and what it does
// not read does not decide the format: a banner past it makes the file a
// tarvik report only for a read of every processor.
TEST(TarvikReport, ABannerPastTheFirstProcessorCountsOnlyForEveryProcessor) {
  const std::string Text =
      "------[ Logical CPU #0 ]------\n"
      "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n"
      "------[ Logical CPU #1 ]------\n" +
      kReportLeaf0;
  DumpCpu Cpu;
  std::string Error;
  DumpFormat Format = DumpFormat::Unknown;
  ASSERT_TRUE(ParseDump(Text, "t.txt", Cpu, Error, &Format)) << Error;
  EXPECT_EQ(Format, DumpFormat::CollectionDump);
  // The two leaf 0 answers differ on purpose: 1 from the dump line, 0x0D from the report. The
  // value shows which of them was read, independently of the format returned.
  EXPECT_EQ(At(Cpu, 0, 0).Eax, 1u);
  std::vector<DumpProcessor> Cpus;
  ASSERT_TRUE(ParseDumpProcessors(Text, "t.txt", Cpus, Error, &Format)) << Error;
  EXPECT_EQ(Format, DumpFormat::TarvikReport);
  // Once the file counts as a report, its dump lines and processor headers are mere console text,
  // so one processor remains and not two or three.
  ASSERT_EQ(Cpus.size(), 1u);
  EXPECT_EQ(At(Cpus[0].Cpu, 0, 0).Eax, 0x0Du);
  // Before the second header the banner wins for either read.
  const std::string Before =
      "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n" + kReportLeaf0 + "------[ Logical CPU #1 ]------\n";
  ASSERT_TRUE(ParseDump(Before, "t.txt", Cpu, Error, &Format)) << Error;
  EXPECT_EQ(Format, DumpFormat::TarvikReport);
}

TEST(TarvikReport, Ucs2WithByteOrderMarkAndTerminalEscapes) {
  const std::string Text = kReportLeaf0 + "\x1b[0m\x1b[37m\x1b[40mCPUID_VERSION_INFO (Leaf 00000001)\r\n" +
                           "  EAX:000406E3  EBX:00100800  ECX:7FFAFBBF  EDX:BFEBFBFF\r\n";
  std::string Ucs2 = "\xFF\xFE";
  // Low byte first and a zero high byte is UTF-16 in the order the mark FF FE announces. This
  // simple widening works because the report and its escape sequences are plain ASCII.
  for (char C : Text) {
    Ucs2 += C;
    Ucs2 += '\0';
  }
  const DumpCpu Cpu = Parse(Ucs2);
  EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du);
  EXPECT_EQ(At(Cpu, 1, 0), (CpuidAnswer{0x000406E3, 0x00100800, 0x7FFAFBBF, 0xBFEBFBFF}));
  // The mark is two bytes and each character two more, so cutting one byte makes the count odd.
  // The fault concerns the file as a whole, and the error therefore names no line.
  EXPECT_NE(ParseError(Ucs2.substr(0, Ucs2.size() - 1)).find("t.txt: UTF-16 text with an odd number of bytes"),
            std::string::npos);
}

TEST(TarvikReport, MalformedLines) {
  ExpectErrors({
      {kReportLeaf0 + "CPUID_VERSION_INFO (Leaf 00000001)\r\n  EAX:000406E3  EBX:00100800  ECX:7FFAFBBF\r\n",
       "t.txt:5: the register line ends before EDX:"},
      {kReportLeaf0 + "CPUID_VERSION_INFO (Leaf 00000001)\r\n  EAX:000406E3  EBX:00100800  ECX:7FFAFBBF  EDX:BFEB\r\n",
       "t.txt:5: EDX must be 8 hex digits: \"EDX:BFEB\""},
      {kReportLeaf0 +
           "CPUID_VERSION_INFO (Leaf 00000001)\r\n  EAX:000406E3  EBX:0010080Q  ECX:7FFAFBBF  EDX:BFEBFBFF\r\n",
       "t.txt:5: EBX must be 8 hex digits"},
      {kReportLeaf0 + "CPUID_VERSION_INFO (Leaf 00000001)\r\n  EAX:000406E3  ECX:7FFAFBBF  EDX:BFEBFBFF\r\n",
       "t.txt:5: malformed register line: expected EBX:"},
      {kReportLeaf0 + "CPUID_VERSION_INFO (Leaf 0000001)\r\n", "t.txt:4: malformed header line: the leaf must be"},
      {kReportLeaf0 + "CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001\r\n",
       "t.txt:4: malformed header line: expected ')'"},
      {kReportLeaf0 + "CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 1)\r\n",
       "t.txt:4: malformed header line: the sub-leaf"},
      {kReportLeaf0 + "CPUID_VERSION_INFO (Leaf 00000004)\r\n",
       "t.txt:4: CPUID_VERSION_INFO is leaf 00000001, not 00000004"},
      {kReportLeaf0 + "CPUID_CACHE_PARAMS (Leaf 00000004)\r\n", "t.txt:4: CPUID_CACHE_PARAMS needs a sub-leaf"},
      {kReportLeaf0 + "  EAX:00000000  EBX:00000000  ECX:00000000  EDX:00000000\r\n",
       "t.txt:4: a register line without a header line"},
      {kReportLeaf0 +
           "CPUID_VERSION_INFO (Leaf 00000001)\r\n  EAX:00000001  EBX:00000000  ECX:00000000  EDX:00000000\r\n" +
           "CPUID_VERSION_INFO (Leaf 00000001)\r\n  EAX:00000002  EBX:00000000  ECX:00000000  EDX:00000000\r\n",
       "t.txt:7: EAX of leaf 00000001 sub-leaf 00000000 is 00000002 here but 00000001 on line 5"},
      {"UEFI TARVIK Version 0.5\r\n", "t.txt: a tarvik report without the report of leaf 0"},
  });
}

// A report that ends with the boot stick's Raw answers is read from them:
// the registers the report lines show as zeros, every processor, each other
// processor's answers from its kind's first.
TEST(RawAnswers, AReportWithTheSectionIsReadFromIt) {
  // The report's own register line for leaf 1 shows zeros where the section below has real values,
  // so the test can tell which of the two was used. The processor numbers 0, 2 and 3 leave a gap,
  // to show that the number is read from the header and not counted.
  const std::string Text = kReportLeaf0 +
                           "CPUID_VERSION_INFO (Leaf 00000001)\r\n"
                           "  EAX:000406E3  EBX:00000000  ECX:00000000  EDX:00000000\r\n"
                           "Raw answers\r\n"
                           "  Note: No MP Services protocol: only the running processor is listed\r\n"
                           "CPU 0:\r\n" +
                           kRawLeaf0 +
                           "   0x00000001 0x00: eax=0x000406e3 ebx=0x00100800 ecx=0x7ffafbbf edx=0xbfebfbff\r\n"
                           "  Microcode revision: 000000F0\r\n"
                           "CPU 2:\r\n"
                           "  Other answers as CPU 0\r\n"
                           "   0x00000001 0x00: eax=0x000406e3 ebx=0x02100800 ecx=0x7ffafbbf edx=0xbfebfbff\r\n"
                           "CPU 3:\r\n"
                           "  Disabled\r\n"
                           "  APIC ID: 0x00000006\r\n";
  std::vector<DumpProcessor> Cpus;
  std::string Error;
  ASSERT_TRUE(ParseDumpProcessors(Text, "t.txt", Cpus, Error)) << Error;
  ASSERT_EQ(Cpus.size(), 3u);
  EXPECT_EQ(At(Cpus[0].Cpu, 1, 0).Ecx, 0x7FFAFBBFu) << "the answer, not the register line";
  EXPECT_EQ(Cpus[0].Listing.Note, "No MP Services protocol: only the running processor is listed");
  // ASSERT, because the next line goes through this pointer. The microcode revision line is no
  // CPUID answer; it is kept with the machine state, under the MSR it was read from.
  ASSERT_NE(Cpus[0].Cpu.Machine(), nullptr);
  EXPECT_EQ(Cpus[0].Cpu.Machine()->Values().count(MSR_IA32_BIOS_SIGN_ID), 1u);
  EXPECT_EQ(Cpus[1].Listing.Number, 2u);
  EXPECT_EQ(At(Cpus[1].Cpu, 1, 0).Ebx, 0x02100800u);
  // CPU 2 lists leaf 1 alone and takes the rest from CPU 0. Its own EBX with APIC ID 2 wins over
  // the copied one, which is why "Other answers as CPU n" has to stand before the processor's own
  // lines.
  EXPECT_EQ(At(Cpus[1].Cpu, 0, 0).Ebx, 0x756E6547u) << "from CPU 0";
  // A disabled processor has no answers at all, not even leaf 0, and still counts as listed. An
  // enabled one without leaf 0 is an error, as the cases below show.
  EXPECT_EQ(Cpus[2].Listing.State, ProcessorState::Disabled);
  EXPECT_TRUE(Cpus[2].Listing.ApicIdGiven);
  EXPECT_EQ(Cpus[2].Listing.ApicId, 6u);

  const std::string Head = kReportLeaf0 + "Raw answers\r\n";
  ExpectErrors({
      {Head + "  EAX:00000000\r\n", "t.txt:5: expected \"CPU n:\" or a note after \"Raw answers\""},
      {Head, "t.txt: a Raw answers section without a processor"},
      {Head + "CPU 0:\r\n  Microcode revision: 00000001\r\n", "t.txt:5: CPU 0: without leaf 0's answer"},
      {Head + "CPU 0:\r\n" + kRawLeaf0 + kRawLeaf0, "t.txt:7: a second line for this leaf and sub-leaf"},
      {Head + "CPU 1:\r\n  Other answers as CPU 0\r\n", "t.txt:6: CPU 0 is not listed in full above"},
      {Head + "CPU 0:\r\n" + kRawLeaf0 + "  Other answers as CPU 0\r\n",
       "t.txt:7: \"Other answers as CPU n\" must come before"},
      {Head + "CPU 0:\r\n   0x00000000: eax=0x0000000d ebx=0x756e6547 ecx=0x6c65746e edx=0x49656e69\r\n",
       "t.txt:6: not a line of the Raw answers section"},
      // A machine state line the report's own section would refuse.
      {Head + "CPU 0:\r\n" + kRawLeaf0 + "  MSRs: not readable (needs root \xD8\xFF the msr module)\r\n",
       "t.txt:7: malformed line: \"MSRs: not readable\" goes on with nothing or a reason in parentheses"},
      {Head + "CPU 0:\r\n" + kRawLeaf0 + "  Microcode revision: F0\r\n",
       "t.txt:7: the microcode revision must be 8 hex digits"},
  });
}

// A header's register line is the line right after it: a damaged one, or
// any other line there, is an error naming its line, never a leaf of
// zeros. Only the serial number's header stands alone (its not-supported
// line, or the next header where the walk does not reach leaf 3).
TEST(TarvikReport, TheLineAfterAHeaderIsItsRegisterLine) {
  const std::string Header = "CPUID_VERSION_INFO (Leaf 00000001)\r\n";
  const std::string Registers = "  EAX:000406E3  EBX:00100800  ECX:7FFAFBBF  EDX:BFEBFBFF\r\n";
  const std::string Of = " of CPUID_VERSION_INFO (line 4)";
  ExpectErrors({
      {kReportLeaf0 + Header + "\xC2\xA0" + Registers,
       "t.txt:5: stray \"\\xC2\\xA0\" before EAX: of the register line" + std::string(Of)},
      {kReportLeaf0 + Header + std::string(1, '\0') + Registers,
       "t.txt:5: stray \"\\x00\" before EAX: of the register line" + std::string(Of)},
      {kReportLeaf0 + Header + "#" + Registers, "t.txt:5: stray \"#\" before EAX: of the register line"},
      {kReportLeaf0 + Header + "Machine state\r\n" + Registers,
       "t.txt:5: \"Machine state\" where the register line" + std::string(Of) + " belongs"},
      {kReportLeaf0 + Header + "Logical processors: 2 (1 kind)\r\n" + Registers,
       "t.txt:5: \"Logical processors: 2 (1...\" where the register line"},
      {kReportLeaf0 + Header + "  Family = 6  Model = 4E  Stepping = 3\r\n",
       "t.txt:5: \"Family = 6  Model = 4E  ...\" where the register line"},
      {kReportLeaf0 + Header,
       "t.txt:4: CPUID_VERSION_INFO without its register line: the report ends after its header"},
      // Both lines damaged: the header's stray bytes are the error.
      {kReportLeaf0 + "\xC2\xA0" + Header + "\xC2\xA0" + Registers,
       "t.txt:4: stray \"\\xC2\\xA0\" before a header line"},
      {kReportLeaf0 + std::string("\0 ", 2) + Header + Registers, "t.txt:4: stray \"\\x00\" before a header line"},
      {kReportLeaf0 + Header + Registers + "\x7F" + Registers, "t.txt:6: stray \"\\x7F\" before a register line"},
      {kReportLeaf0 + "CPUID_SERIAL_NUMBER (Leaf 00000003)\r\n  Eax   x: 1\r\n", "t.txt:5: \"Eax   x: 1\" where"},
      {kReportLeaf0 + Header + "  EAX:000406E3  EBX:00100800  ECX:7FFAFBBF  EDX:BFEBFBF\r\n",
       "t.txt:5: EDX must be 8 hex digits"},
      {"{\"blocks\":[" + kJsonLeaf0 + ",{\"header\":\"CPUID_VERSION_INFO\",\"leaf\":1}]}",
       "t.txt:1: the block of CPUID_VERSION_INFO has no \"registers\""},
  });
  // The second, empty string puts the next header directly after the serial number's header. In
  // both forms reading must go on with leaf 1 and leave no entry for leaf 3, not one of zeros.
  for (const std::string &Alone : {std::string("  Not Supported\r\n"), std::string()}) {
    DumpCpu Cpu;
    std::string Error;
    ASSERT_TRUE(ParseDump(
        kReportLeaf0 + "CPUID_SERIAL_NUMBER (Leaf 00000003)\r\n" + Alone + Header + Registers, "t.txt", Cpu, Error))
        << Error;
    EXPECT_EQ(At(Cpu, 1, 0).Eax, 0x000406E3u);
    EXPECT_FALSE(Has(Cpu, 3, 0));
  }
}

TEST(DumpFiles, EmptyAndGarbage) {
  // \x7F stands in its own literal because the E after it is a hex digit and would join the
  // escape. The array keeps the NULs inside, and the use below takes sizeof minus one to leave out
  // just the closing NUL.
  static constexpr char kElfStart[] =
      "\x7F"
      "ELF\x02\x01\x01\0\0\0\xC3\x90";
  std::vector<ErrorCase> Cases = {
      {"", "t.txt: not a CPUID dump in any known format"},
      {"\n\r\n\n", "t.txt: not a CPUID dump in any known format"},
      {"hello\nworld\n", "t.txt: not a CPUID dump in any known format"},
      {std::string(kElfStart, sizeof kElfStart - 1), "t.txt: not a CPUID dump"},
  };
  // Random bytes: whatever they are taken for, they are refused with a
  // message, never read as a processor.
  uint32_t Seed = 12345;
  // The generator starts from a fixed seed, so every run tests the same twenty texts and a failure
  // can be repeated. The arithmetic wraps at 32 bits by the rules for unsigned types. The top byte
  // is used because the low bits of such a generator repeat after few steps.
  for (int N = 0; N < 20; ++N) {
    std::string Bytes;
    for (int I = 0; I < 300; ++I) {
      Seed = Seed * 1103515245u + 12345u;
      Bytes += static_cast<char>(Seed >> 24);
    }
    // What random bytes are refused for depends on where they first go wrong, so only the file
    // name is asked of the message. ParseError adds the firm part: the parse fails and the
    // processor stays empty.
    Cases.push_back({Bytes, "t.txt"});
  }
  ExpectErrors(Cases);
}

TEST(DumpFiles, LimitsAndUnreadableFiles) {
  EXPECT_NE(ParseError(std::string(kMaxDumpLineLength + 1, 'x')).find("t.txt:1: line longer than"), std::string::npos);
  // The text is nothing but line ends, so no line comes near the length limit and the size limit
  // alone can be what refuses it.
  EXPECT_NE(ParseError(std::string(kMaxDumpBytes + 1, '\n')).find("larger than 16 MiB"), std::string::npos);
  DumpCpu Cpu;
  std::string Error;
  EXPECT_FALSE(LoadDumpFile("/nonexistent/dump.txt", Cpu, Error));
  EXPECT_EQ(Error, "/nonexistent/dump.txt: cannot open: No such file or directory");
  // A directory can be opened for reading on Linux but not read, which reaches the error for a
  // failed read; the path before it failed already at opening.
  EXPECT_FALSE(LoadDumpFile("/", Cpu, Error));
  EXPECT_NE(Error.find("/: cannot read"), std::string::npos) << Error;
}

TEST(JsonReport, BlocksAreReadAsHeaderAndRegisterLines) {
  DumpCpu Cpu;
  std::string Error;
  DumpFormat Format = DumpFormat::Unknown;
  // Laid out by hand, as a JSON tool may rewrite it; members in any order.
  ASSERT_TRUE(
      ParseDump("\xEF\xBB\xBF {\n \"blocks\": [\n  " + kJsonLeaf0 +
                    ",\n  {\"registers\": {\"edx\": 4, \"ecx\": 3, \"ebx\": 2, \"eax\": 1},"
                    " \"leaf\": 4, \"subleaf\": 1, \"header\": \"CPUID_CACHE_PARAMS\"},\n"
                    "  {\"header\": \"CPUID_SERIAL_NUMBER\", \"leaf\": 3, \"text\": [\"  Not Supported\"]}\n ]\n}\n",
                "t.txt",
                Cpu,
                Error,
                &Format))
      << Error;
  EXPECT_EQ(Format, DumpFormat::Json);
  EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du);
  EXPECT_EQ(At(Cpu, 4, 1), (CpuidAnswer{1, 2, 3, 4}));
  // The serial number's block has text in place of registers and is accepted, like its header
  // without a register line in the plain report. It must leave no entry for leaf 3.
  EXPECT_FALSE(Has(Cpu, 3, 0));
  // JSON Lines: one processor per document, named by its "file".
  std::vector<DumpProcessor> Cpus;
  ASSERT_TRUE(ParseDumpProcessors(
      "{\"file\":\"a.txt\",\"blocks\":[" + kJsonLeaf0 + "]}\n{\"file\":\"b\\u00e9\",\"blocks\":[" + kJsonLeaf0 + "]}\n",
      "t.txt",
      Cpus,
      Error))
      << Error;
  ASSERT_EQ(Cpus.size(), 2u);
  EXPECT_EQ(Cpus[1].Label, "b\xC3\xA9");
  EXPECT_EQ(Cpus[1].Line, 2u);
  // The x is on a line of its own and is therefore tried as the start of another document, with
  // its own line number in the error. The same character on the document's own line gets a
  // different message, tested in OneMeaningPerDocument.
  EXPECT_FALSE(ParseDumpProcessors("{\"blocks\":[" + kJsonLeaf0 + "]}\n x", "t.txt", Cpus, Error));
  EXPECT_EQ(Error, "t.txt:2: not a JSON value: \"x\"");
}

TEST(JsonReport, MalformedDocuments) {
  // Faults of syntax name the line where reading stopped, faults of content the line of the block,
  // together with its number counted from 1 and its header. 4294967296 is 2 to the power of 32,
  // the first number too large for a leaf, and must be refused and not wrapped to 0.
  ExpectErrors({
      {"{", "t.txt:1: expected a member name in quotes"},
      {"{\"blocks\":", "t.txt:1: the JSON document ends early"},
      {"{\"blocks\":[" + kJsonLeaf0 + "]", "t.txt:1: expected ',' or '}' in an object"},
      {"{\"banner\":\"UEFI TARVIK Version 0.5\"}", "t.txt:1: a report in JSON has a \"blocks\" array"},
      {"{\"blocks\":[{\"header\":\"CPUID_SIGNATURE\",\"leaf\":0}]}",
       "t.txt:1: the block of CPUID_SIGNATURE has no \"registers\""},
      {"{\"blocks\":[]}", "t.txt: a tarvik report without the report of leaf 0"},
      {"{\"blocks\":[" + kJsonLeaf0 + ",\n{\"header\":\"CPUID_VERSION_INFO\",\"leaf\":4294967296}]}",
       "t.txt:2: block 2 (CPUID_VERSION_INFO): \"leaf\" must be a number from 0 to 4294967295"},
      {"{\"blocks\":[" + kJsonLeaf0 + ",{\"header\":\"CPUID_VERSION_INFO\",\"leaf\":4}]}",
       "t.txt:1: CPUID_VERSION_INFO is leaf 00000001, not 00000004"},
      {"{\"blocks\":[" + kJsonLeaf0 + ",\n{\"header\":\"CPUID_VERSION_INFO\",\"leaf\":1,\"registers\":{\"eax\":1}}]}",
       "t.txt:2: block 2 (CPUID_VERSION_INFO): \"registers\" needs \"ebx\""},
      {"{\"blocks\":[" + kJsonLeaf0 + ",\n" + kJsonLeaf0 + "]}", "t.txt:2: a second block of leaf 0 in one document"},
      {"{\"blocks\":" + std::string(100, '[') + std::string(100, ']') + "}", "t.txt:1: JSON nested too deeply"},
      {"{\"blocks\":[\"\\x\"]}", "t.txt:1: unknown escape"},
      // What the reader does not keep must still be well formed.
      {"{\"blocks\":[" + kJsonLeaf0 + "],\n\"sections\":[{\"title\":\"\\x\"}]}", "t.txt:2: unknown escape"},
      {"{\"blocks\":[" + kJsonLeaf0 + "],\"sections\":[tru]}", "t.txt:1: not a JSON value: \"tru]}\""},
      {"{\"blocks\":[" + kJsonLeaf0 +
           [] {
             std::string Empty;
             // With the leaf 0 block ahead of them these 1024 empty objects make 1025 items, one
             // more than an array may hold. Changing the limit means changing this count and the
             // message together.
             for (int I = 0; I < 1024; ++I) {
               Empty += ",{}";
             }
             return Empty;
           }() +
           "]}",
       "t.txt:1: a JSON array of more than 1024 items where a report has no more"},
  });
}

// A document means one thing, as every JSON reader reads it: no member
// name twice in an object (readers differ on which counts), "hex" as
// "registers" says, and after a document nothing but white space on its
// line, then further documents or the end, whether the first processor
// or every one is read.
TEST(JsonReport, OneMeaningPerDocument) {
  const std::string Registers = "\"registers\":{\"eax\":13,\"ebx\":1970169159,\"ecx\":1818588270,\"edx\":1231384169}";
  // The same four values as in Registers, written as hex text: 13 is "0000000D". The two must
  // agree wherever both are given, in either letter case.
  const std::string Hex =
      "\"hex\":{\"eax\":\"0000000D\",\"ebx\":\"756E6547\",\"ecx\":\"6C65746E\",\"edx\":\"49656E69\"}";
  // The object is left open on purpose: each case adds the members it wants to test and closes the
  // brackets itself.
  const std::string Signature = "{\"header\":\"CPUID_SIGNATURE\",\"leaf\":0,";
  const std::string Document = "{\"blocks\":[" + Signature + Registers + "," + Hex + "}]}";
  const struct {
    std::string Text;
    const char *Message;  // null: read
  } Cases[] = {
      {Document + " \r\n\n  " + Document + "\n", nullptr},
      {"{\"blocks\":[" + Signature + Registers +
           ",\"hex\":{\"eax\":\"0000000d\",\"ebx\":\"756e6547\","
           "\"ecx\":\"6c65746e\",\"edx\":\"49656e69\"}}]}",
       nullptr},
      {"{\"blocks\":[" + Signature +
           "\"registers\":{\"eax\":1,\"ebx\":1970169159,\"ecx\":1818588270,\"edx\":1231384169,\n\"eax\":13}}]}",
       "t.txt:2: the member name \"eax\" is given twice in one object (also on line 1)"},
      {"{\"blocks\":[],\n\"blocks\":[" + Signature + Registers + "}]}",
       "t.txt:2: the member name \"blocks\" is given twice in one object"},
      // In what the reader passes over too, and however the name is written.
      {"{\"blocks\":[" + Signature + Registers + "}],\"sections\":[{\"title\":1,\"\\u0074itle\":2}]}",
       "t.txt:1: the member name \"title\" is given twice in one object"},
      {"{\"blocks\":[" + Signature + Registers +
           ",\"hex\":{\"eax\":\"0000000E\",\"ebx\":\"756E6547\","
           "\"ecx\":\"6C65746E\",\"edx\":\"49656E69\"}}]}",
       "t.txt:1: block 1 (CPUID_SIGNATURE): \"hex\" needs \"eax\" as 8 hex digits, \"0000000D\" as \"registers\" gives "
       "it"},
      {"{\"blocks\":[" + Signature + Registers + ",\"hex\":{\"eax\":13}}]}",
       "t.txt:1: block 1 (CPUID_SIGNATURE): \"hex\" needs \"eax\" as 8 hex digits"},
      {"{\"blocks\":[" + Signature + Hex + "}]}", "t.txt:1: block 1 (CPUID_SIGNATURE): \"hex\" without \"registers\""},
      {Document + " garbage\n", "t.txt:1: \"garbage\" after the JSON document on its line"},
      {Document + "}", "t.txt:1: \"}\" after the JSON document on its line"},
      {Document + " " + Document, "t.txt:1: \"{\"blocks\":[{\"header\":\"CP...\" after the JSON document"},
      {Document + "\n" + Document + " x", "t.txt:2: \"x\" after the JSON document on its line"},
      {Document + "\n{\"blocks\":[]}\n", "t.txt: a tarvik report without the report of leaf 0"},
  };
  for (const auto &C : Cases) {
    DumpCpu Cpu;
    std::vector<DumpProcessor> Cpus;
    std::string First, Every;
    const bool FirstRead = ParseDump(C.Text, "t.txt", Cpu, First);
    // Every text goes through both ways of reading. In JSON a fault in a later document stops the
    // read of the first processor too, unlike in the text dumps, where a plain read ends at the
    // second processor's header and never meets it.
    const bool EveryRead = ParseDumpProcessors(C.Text, "t.txt", Cpus, Every);
    if (C.Message == nullptr) {
      EXPECT_TRUE(FirstRead) << First;
      EXPECT_TRUE(EveryRead) << Every;
      EXPECT_EQ(At(Cpu, 0, 0).Eax, 0x0Du);
      continue;
    }
    EXPECT_FALSE(FirstRead) << C.Text;
    EXPECT_FALSE(EveryRead) << C.Text;
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // error begins with the message. Cases may leave off the end, but the file name and line
    // number must come first.
    EXPECT_EQ(First.rfind(C.Message, 0), 0u) << "got: " << First << "\nwant: " << C.Message;
    // Both reads have to report the same fault in the same words, so it makes no difference to the
    // user which of them a tool happens to call.
    EXPECT_EQ(Every, First);
  }
}

std::vector<DumpProcessor> Processors(const std::string &Text) {
  std::vector<DumpProcessor> Cpus;
  std::string Error;
  EXPECT_TRUE(ParseDumpProcessors(Text, "t.txt", Cpus, Error)) << Error;
  return Cpus;
}

TEST(EveryProcessor, RealMultiProcessorDumps) {
  const struct {
    const char *Name;
    size_t Count;
    const char *LastLabel;
  } Cases[] = {
      {"GenuineIntel00B0671_RaptorLake_01_CPUID.txt", 32, "------[ CPUID Registers / Logical CPU #31 ]------"},
      {"GenuineIntel0000673_P3_Tanner_CPUID.txt", 8, "------[ Logical CPU #7 ]------"},
      {"GenuineIntel0000543_P55C_CPUID.txt", 2, "------[ Logical CPU #1 ]------"},
      {"GenuineIntel00606C1_ICX_01v_CPUID.txt", 8, "------[ CPUID Registers / Logical CPU #7 ]------"},
      {"GenuineIntel0050654_SkylakeXeon_CPUID.txt", 2, "CPU#001 AffMask: 0x0000000000000002"},
      // A header at the very end with nothing under it is no processor.
      {"GenuineIntel00006F2_Conroe_CPUID.txt", 1, "CPUID Registers (CPU #1):"},
      {"GenuineIntel00406E3_Skylake_CPUID.txt", 1, "------[ Logical CPU #0 ]------"},
  };
  for (const auto &C : Cases) {
    std::vector<DumpProcessor> Cpus;
    std::string Error;
    ASSERT_TRUE(LoadDumpFileProcessors(DumpPath(C.Name), Cpus, Error)) << Error;
    // ASSERT on the count, since front and back below must not be called on an empty vector.
    ASSERT_EQ(Cpus.size(), C.Count) << C.Name;
    EXPECT_EQ(Cpus.back().Label, C.LastLabel) << C.Name;
    DumpCpu First;
    ASSERT_TRUE(LoadDumpFile(DumpPath(C.Name), First, Error)) << Error;
    // Compares the complete tables of the two ways of reading, not just leaf 0, so any line that
    // one of them assigns differently shows up here on real files.
    EXPECT_EQ(Cpus.front().Cpu.Entries(), First.Entries()) << C.Name << ": the first is the one ParseDump reads";
    for (const DumpProcessor &P : Cpus) {
      EXPECT_TRUE(Has(P.Cpu, 0, 0)) << C.Name << " " << P.Label;
    }
  }
  std::vector<DumpProcessor> Cpus;
  std::string Error;
  ASSERT_TRUE(LoadDumpFileProcessors(DumpPath("GenuineIntel0000673_P3_Tanner_CPUID.txt"), Cpus, Error));
  EXPECT_EQ(At(Cpus[0].Cpu, 3, 0).Ecx, 0x063F02B2u);  // each package's serial number
  EXPECT_EQ(At(Cpus[1].Cpu, 3, 0).Ecx, 0xACC70366u);
  EXPECT_EQ(Cpus[1].Line, 6u);  // its header line
  // Loads into the vector that still holds the eight processors of the file before. The look-up at
  // index 1 is right only if the reader replaces the old contents and does not append to them.
  ASSERT_TRUE(LoadDumpFileProcessors(DumpPath("GenuineIntel0000543_P55C_CPUID.txt"), Cpus, Error));
  EXPECT_EQ(At(Cpus[1].Cpu, 1, 0).Eax, 0x00002544u);
  ASSERT_TRUE(LoadDumpFileProcessors(DumpPath("GenuineIntel00B0671_RaptorLake_01_CPUID.txt"), Cpus, Error));
  // The top byte of EBX is the initial APIC ID: 0x40 at index 16 and 0x5E at index 31. These two
  // fixed points far into the list show that the processors keep the order of the file and that
  // none was skipped or merged.
  EXPECT_EQ(At(Cpus[16].Cpu, 1, 0).Ebx, 0x40800800u);
  EXPECT_EQ(At(Cpus[31].Cpu, 1, 0).Ebx, 0x5E800800u);
}

TEST(EveryProcessor, SectionsOfEachFormat) {
  const std::string Leaf0Of1 = "CPUID 00000000: 00000001-00000000-00000000-00000000\n";
  // Without header lines each leaf 0 query starts a processor.
  auto Cpus = Processors(kLeaf0 + "CPUID 00000004: 00000001-00000000-00000000-00000000\n" + Leaf0Of1 +
                         "CPUID 00000004: 00000002-00000000-00000000-00000000\n");
  ASSERT_EQ(Cpus.size(), 2u);
  EXPECT_EQ(Cpus[0].Label, "");
  EXPECT_EQ(Cpus[1].Line, 3u);
  EXPECT_EQ(At(Cpus[1].Cpu, 4, 0).Eax, 2u);  // untagged leaf 4 lines count again from sub-leaf 0
  EXPECT_EQ(At(Cpus[1].Cpu, 0, 0).Eax, 1u);

  Cpus = Processors("CPU 0:\n" + kRawLeaf0 + "CPU 1:\n" + kRawLeaf0 +
                    "   0x00000001 0x00: eax=0x00000002 ebx=0x00000000 ecx=0x00000000 edx=0x00000000\n");
  ASSERT_EQ(Cpus.size(), 2u);
  EXPECT_EQ(Cpus[1].Label, "CPU 1:");
  EXPECT_EQ(At(Cpus[1].Cpu, 1, 0).Eax, 2u);
  EXPECT_FALSE(Has(Cpus[0].Cpu, 1, 0));

  Cpus = Processors(kReportLeaf0 + "UEFI TARVIK Version 0.5\r\n" + kReportLeaf0);
  // The text holds three banners and two full reports. Repeated reports are runs of the tool, not
  // further processors, so one is expected.
  EXPECT_EQ(Cpus.size(), 1u);
}

TEST(EveryProcessor, AFaultInALaterProcessorIsAnErrorOnlyWhenAllAreRead) {
  const std::string Text = "CPU 0:\n" + kLeaf0 + "CPU 1:\nCPUID 00000001: 00000001-00000000-00000000-00000000\n" +
                           "CPU 2:\n" + kLeaf0 + "CPUID 00000001: 0000\n";
  EXPECT_EQ(At(Parse(Text), 0, 0).Eax, 0x0Du);
  // Starts with one element, so the check for an empty vector after the failed call proves that
  // the reader cleared it; a vector that was empty from the start would prove nothing.
  std::vector<DumpProcessor> Cpus(1);
  std::string Error;
  EXPECT_FALSE(ParseDumpProcessors(Text, "t.txt", Cpus, Error));
  EXPECT_TRUE(Cpus.empty());
  EXPECT_EQ(Error,
            "t.txt:3: no \"CPUID 00000000: ...\" line for the processor listed from here: leaf 0's answer is missing");
  EXPECT_FALSE(ParseDumpProcessors(
      Text.substr(0, Text.find("CPU 1:")) + Text.substr(Text.find("CPU 2:")), "t.txt", Cpus, Error));
  EXPECT_EQ(Error, "t.txt:5: EAX must be 8 hex digits: \"0000\"");
}

}  // namespace
