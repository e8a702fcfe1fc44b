// The diff of two reports in the application's code: what the stick says
// changed since its last report, and the tool's --diff. The reports are
// the stick's own files, saved on the test bed from real processors'
// dumps, so that every section and the Raw answers stand as the stick
// writes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "CpuPinning.h"
#include "FakeVolume.h"
#include "MsrSource.h"
#include "ReportDiff.h"
#include "Tarvik.h"
#include "TestSupport.h"
#include "Tool.h"
#include "Utf8.h"

namespace {

// The stick's file for Cpu, its machine state read from Msrs: the UCS-2
// text after its byte-order mark.
std::u16string StickFile(CpuidSource &Cpu, FakeMsrs &Msrs) {
  FakeVolume Volume;
  TestFirmware Firmware;
  Volume.AttachTo(Firmware);
  FakeCpuArch Guard;
  Firmware.InstallProtocol(EFI_CPU_ARCH_PROTOCOL_GUID, Guard.Protocol());
  Firmware.PressKey(u' ');
  SetMsrSource(&Msrs);
  RunStickEdition(Firmware, Cpu);
  SetMsrSource(nullptr);
  const std::vector<std::string> Files = Volume.List("tarvik");
  EXPECT_EQ(Files.size(), 1u);
  const std::vector<UINT8> Bytes = Volume.Contents().at("tarvik\\" + Files.at(0)).Bytes;
  std::u16string Text;
  for (size_t I = 2; I + 1 < Bytes.size(); I += 2) {
    Text += static_cast<char16_t>(Bytes[I] | (Bytes[I + 1] << 8));
  }
  return Text;
}

struct Diffed {
  DiffResult Result;
  std::vector<std::string> Lines;
};

void KeepLine(VOID *Context, const CHAR8 *Line) { static_cast<std::vector<std::string> *>(Context)->push_back(Line); }

Diffed Diff(const std::u16string &Before, const std::u16string &After, const char *Indent = "") {
  TestFirmware Firmware;
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  Diffed D{};
  D.Result = DiffReports({Before.data(), Before.size(), "\\tarvik\\GenuineIntel-000406E3-001.txt"},
                         {After.data(), After.size(), "this boot"},
                         Indent,
                         {KeepLine, &D.Lines});
  EXPECT_EQ(Firmware.OutstandingPools(), 0u);
  return D;
}

FakeMsrs Revision(uint32_t Value) {
  FakeMsrs Msrs;
  Msrs.Set(0x8B, RevisionMsrValue(Value)).Set(0x1B, 0xFEE00900).Set(0x3A, 5);
  return Msrs;
}

DumpCpu Skylake() {
  DumpCpu Cpu;
  std::string Error;
  EXPECT_TRUE(LoadTestDump("GenuineIntel00406E3_Skylake_CPUID.txt", Cpu, Error)) << Error;
  return Cpu;
}

// Cpu with register R (0 to 3: EAX to EDX) of leaf Leaf, sub-leaf 0, set
// to Value.
DumpCpu WithRegister(DumpCpu Cpu, uint32_t Leaf, int R, uint32_t Value) {
  CpuidAnswer A = Cpu.Answer(Leaf, 0, true);
  uint32_t *Registers[] = {&A.Eax, &A.Ebx, &A.Ecx, &A.Edx};
  *Registers[R] = Value;
  Cpu.Set(Leaf, 0, A.Eax, A.Ebx, A.Ecx, A.Edx);
  return Cpu;
}

// The text without the lines from the one that starts with From up to the
// next one at the left margin.
std::u16string WithoutSection(const std::u16string &Text, const std::u16string &From) {
  const size_t Start = Text.find(u"\r\n" + From) + 2;
  size_t End = Start;
  do {
    End = Text.find(u"\r\n", End) + 2;
  } while (End < Text.size() && Text[End] == u' ');
  return Text.substr(0, Start) + Text.substr(End);
}

std::u16string WithoutRawAnswers(const std::u16string &Text) {
  return Text.substr(0, Text.find(u"\r\nRaw answers\r\n") + 2);
}

// Each case changes the processor or the file after the stick's first
// boot, and names the lines the diff writes for the change.
TEST(ReportDiff, SaysWhatChangedSinceTheEarlierReport) {
  DumpCpu Cpu = Skylake();
  FakeMsrs F0 = Revision(0xF0);
  const std::u16string Before = StickFile(Cpu, F0);
  struct Case {
    const char *What;
    std::function<std::u16string()> After;
    DiffResult::Kind Outcome;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"the same processor", [&] { return StickFile(Cpu, F0); }, DiffResult::kSame, {}},
      {"a microcode update",
       [&] {
         FakeMsrs F1 = Revision(0xF1);
         return StickFile(Cpu, F1);
       },
       DiffResult::kChanged,
       {"Machine state",
        "  Microcode revision: 000000F0 -> 000000F1",
        "Logical processors",
        "  Kind 1, Microcode revision: 000000F0 -> 000000F1"}},
      {"a feature turned off",
       [&] {
         DumpCpu Less = WithRegister(Cpu, 7, 1, Cpu.Answer(7, 0, true).Ebx & ~0x20u);
         return StickFile(Less, F0);
       },
       DiffResult::kChanged,
       {"CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS (Leaf 00000007, Sub-Leaf 00000000)",
        "  EBX: 029C67AF -> 029C678F",
        "  AVX2: 1 -> 0"}},
      {"a register no line shows",
       [&] {
         DumpCpu More = WithRegister(Cpu, 0x80000000, 1, 1);
         return StickFile(More, F0);
       },
       DiffResult::kChanged,
       {"CPUID_EXTENDED_FUNCTION (Leaf 80000000)", "  EBX: 00000000 -> 00000001"}},
      {"another processor of the machine booted",
       [&] {
         DumpCpu Other = WithRegister(Cpu, 1, 1, Cpu.Answer(1, 0, true).Ebx | 0x02000000);
         return StickFile(Other, F0);
       },
       DiffResult::kSame,
       {}},
      {"an earlier file without the machine state",
       [&] { return std::u16string(); },
       DiffResult::kSame,
       {"Not compared: Machine state (only in this boot)"}},
      {"a query only this boot asked (its options, not the processor)",
       [&] {
         std::u16string More = Before;
         const std::u16string First = u"CPU 0:\r\n";
         const size_t At = More.find(First, More.find(u"Raw answers\r\n"));
         EXPECT_NE(At, std::u16string::npos);
         More.insert(At + First.size(),
                     u"   0x40000000 0x00: eax=0x40000001 ebx=0x4b4d564b ecx=0x564b4d56 edx=0x0000004d\r\n");
         return More;
       },
       DiffResult::kSame,
       {}},
  };
  for (const Case &C : Cases) {
    const std::u16string After = C.After();
    const bool Older = After.empty();
    const Diffed D = Older ? Diff(WithoutSection(Before, u"Machine state"), Before) : Diff(Before, After);
    EXPECT_EQ(D.Result.Outcome, C.Outcome) << C.What;
    EXPECT_EQ(D.Lines, C.Lines) << C.What;
    EXPECT_EQ(D.Result.Lines, C.Lines.size()) << C.What;
  }
}

// The further leaves (-l, which the stick always prints) are blocks as the
// walk's own are: an SVM feature lost between two boots of an AMD part.
TEST(ReportDiff, AFurtherLeafIsComparedAsTheWalksOwn) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump("AuthenticAMD0870F10_K17_Matisse_CPUID.txt", Cpu, Error)) << Error;
  FakeMsrs None;
  DumpCpu Less = WithRegister(Cpu, 0x8000000A, 3, Cpu.Answer(0x8000000A, 0, true).Edx & ~0x2u);
  const Diffed D = Diff(StickFile(Cpu, None), StickFile(Less, None));
  EXPECT_EQ(D.Result.Outcome, DiffResult::kChanged);
  EXPECT_EQ(D.Lines,
            (std::vector<std::string>{
                "CPUID_SVM_FEATURES (Leaf 8000000A)", "  EDX: 0013BCFF -> 0013BCFD", "  lbrv: 1 -> 0"}));
}

// Without the Raw answers on both sides each side is compared on its
// lines: a register no line shows is no change, and the running
// processor's APIC ID is one, as --diff of two reports has always said.
TEST(ReportDiff, ASideWithoutRawAnswersIsComparedOnItsLines) {
  DumpCpu Cpu = Skylake();
  FakeMsrs F0 = Revision(0xF0);
  const std::u16string Before = StickFile(Cpu, F0);
  DumpCpu More = WithRegister(Cpu, 0x80000000, 1, 1);
  EXPECT_EQ(Diff(WithoutRawAnswers(Before), StickFile(More, F0)).Result.Outcome, DiffResult::kSame);
  DumpCpu Other = WithRegister(Cpu, 1, 1, Cpu.Answer(1, 0, true).Ebx | 0x02000000);
  const Diffed D = Diff(Before, WithoutRawAnswers(StickFile(Other, F0)), "  ");
  EXPECT_EQ(
      D.Lines,
      (std::vector<std::string>{
          "  CPUID_VERSION_INFO (Leaf 00000001)", "  EBX: 00100800 -> 02100800", "  InitialLocalApicId: 0 -> 2"}));
}

// With the Raw answers on both sides, a block that differs beyond the bits
// that name the running processor says what differs and not them: no line
// of an identity field, and its registers shown with those bits as zero.
TEST(ReportDiff, IdentityFieldsStayOutOfABlockThatDiffers) {
  DumpCpu Skylake7 = Skylake();
  DumpCpu Matisse;
  std::string Error;
  ASSERT_TRUE(LoadTestDump("AuthenticAMD0870F10_K17_Matisse_CPUID.txt", Matisse, Error)) << Error;
  FakeMsrs F0 = Revision(0xF0);
  struct Case {
    const char *What;
    DumpCpu *Cpu;
    uint32_t Leaf;
    std::vector<std::pair<int, uint32_t>> Registers;  // 0 to 3: EAX to EDX
    std::vector<std::string> Lines;
  } Cases[] = {
      {"another APIC ID and another line size",
       &Skylake7,
       1,
       {{1, 0x02100400}},
       {"CPUID_VERSION_INFO (Leaf 00000001)", "  EBX: 00100800 -> 00100400", "  CacheLineSize: 8 -> 4"}},
      {"another x2APIC ID and another count",
       &Skylake7,
       0xB,
       {{1, 0x00000001}, {3, 0x00000003}},
       {"CPUID_EXTENDED_TOPOLOGY (Leaf 0000000B, Sub-Leaf 00000000)",
        "  EBX: 00000002 -> 00000001",
        "  LogicalProcessors: 2 -> 1"}},
      {"another extended APIC ID, core and thread count",
       &Matisse,
       0x8000001E,
       {{0, 0x00000005}, {1, 0x00000003}},
       {"CPUID_PROCESSOR_TOPOLOGY (Leaf 8000001E)", "  EBX: 00000100 -> 00000000", "  core_nthreads: 1 -> 0"}},
  };
  for (const Case &C : Cases) {
    DumpCpu Changed = *C.Cpu;
    for (const auto &[Register, Value] : C.Registers) {
      Changed = WithRegister(Changed, C.Leaf, Register, Value);
    }
    const Diffed D = Diff(StickFile(*C.Cpu, F0), StickFile(Changed, F0));
    EXPECT_EQ(D.Result.Outcome, DiffResult::kChanged) << C.What;
    EXPECT_EQ(D.Lines, C.Lines) << C.What;
  }
}

// The processor's own texts keep every byte but the control ones as the
// character of that code: a report whose brand, vendor or SoC vendor's
// brand string holds such a byte reads as any other, on the stick (UCS-2,
// compared on the Raw answers) and in the tool (UTF-8, on the lines).
TEST(ReportDiff, TheProcessorsOwnTextsMayHoldBytesPastAscii) {
  DumpCpu Raptor;
  std::string Error;
  ASSERT_TRUE(LoadTestDump("GenuineIntel00B0671_RaptorLake_01_CPUID.txt", Raptor, Error)) << Error;
  auto WithSocBrand = [&](uint32_t FirstWord) {
    DumpCpu Cpu = Raptor;
    Cpu.Set(0x17, 0, 3, 0, 0, 0);
    Cpu.Set(0x17, 1, FirstWord, 0x436F5320, 0, 0);  // "Acm? SoC"
    Cpu.Set(0x17, 2, 0, 0, 0, 0);
    Cpu.Set(0x17, 3, 0, 0, 0, 0);
    return Cpu;
  };
  FakeMsrs F0 = Revision(0xF0);
  struct Case {
    const char *What;
    DumpCpu Before;
    DumpCpu After;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"the brand string",
       Skylake(),
       WithRegister(Skylake(), 0x80000002, 0, 0x65746EE9),
       {"CPUID_BRAND_STRING1 (Leaf 80000002)", "  EAX: 65746E49 -> 65746EE9"}},
      {"the SoC vendor's brand string",
       WithSocBrand(0x656D6341),
       WithSocBrand(0xE96D6341),
       {"CPUID_SOC_VENDOR (Leaf 00000017, Sub-Leaf 00000001)", "  EAX: 656D6341 -> E96D6341"}},
  };
  for (Case &C : Cases) {
    const std::u16string After = StickFile(C.After, F0);
    EXPECT_NE(After.find(u'\u00E9'), std::u16string::npos) << C.What;
    const Diffed Same = Diff(After, After);
    EXPECT_EQ(Same.Result.Outcome, DiffResult::kSame) << C.What << " line " << Same.Result.BadLine;
    EXPECT_TRUE(Same.Lines.empty()) << C.What;
    const Diffed D = Diff(StickFile(C.Before, F0), After);
    EXPECT_EQ(D.Result.Outcome, DiffResult::kChanged) << C.What << " line " << D.Result.BadLine;
    EXPECT_EQ(D.Lines, C.Lines) << C.What;
  }
  // The tool on two dumps, one with the vendor's and brand's bytes past
  // ASCII: their lines, in UTF-8 as the tool writes every report.
  std::ifstream In(std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel00406E3_Skylake_CPUID.txt", std::ios::binary);
  const std::string Plain((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  std::string Marked = Plain;
  for (const auto &[From, To] :
       {std::pair<std::string, std::string>{"CPUID 80000002: 65746E49", "CPUID 80000002: 65746EE9"},
        {"CPUID 00000000: 00000016-756E6547", "CPUID 00000000: 00000016-756EE947"}}) {
    ASSERT_NE(Marked.find(From), std::string::npos) << From;
    Marked.replace(Marked.find(From), From.size(), To);
  }
  char Dir[] = "/tmp/tarvik-diff-test-XXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  const std::string A = std::string(Dir) + "/plain.txt", B = std::string(Dir) + "/marked.txt";
  std::ofstream(A, std::ios::binary) << Plain;
  std::ofstream(B, std::ios::binary) << Marked;
  const ToolRun Itself = RunTool({"--diff", B, B}, "0.5", nullptr);
  EXPECT_EQ(Itself.Status, 0) << Itself.Err;
  const ToolRun Run = RunTool({"--diff", A, B}, "0.5", nullptr);
  EXPECT_EQ(Run.Status, 1) << Run.Err;
  EXPECT_NE(Run.Out.find("  Signature: GenuineIntel -> G\xC3\xA9nuineIntel\n"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("  Brand String: Intel(R) Core(TM) i7-6500U CPU @ 2.50GHz -> \xC3\xA9ntel(R) Core(TM) "
                         "i7-6500U CPU @ 2.50GHz\n"),
            std::string::npos)
      << Run.Out;
  std::filesystem::remove_all(Dir);
}

// The tool reads a stick's files as the stick does: two files that differ
// only in a register no line shows differ on their Raw answers, with -m
// in their microcode too.
TEST(ReportDiff, TheToolComparesStickFilesOnTheirRawAnswers) {
  DumpCpu Cpu = Skylake();
  FakeMsrs F0 = Revision(0xF0), F1 = Revision(0xF1);
  DumpCpu More = WithRegister(Cpu, 0x80000000, 1, 1);
  char Dir[] = "/tmp/tarvik-diff-test-XXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  auto Write = [&](const std::string &Name, const std::u16string &Text) {
    const std::string Path = std::string(Dir) + "/" + Name;
    std::string Bytes = "\xFF\xFE";
    for (char16_t C : Text) {
      Bytes += static_cast<char>(C & 0xFF);
      Bytes += static_cast<char>(C >> 8);
    }
    std::ofstream(Path, std::ios::binary) << Bytes;
    return Path;
  };
  const std::string A = Write("GenuineIntel-000406E3-001.txt", StickFile(Cpu, F0));
  const std::string B = Write("GenuineIntel-000406E3-002.txt", StickFile(More, F1));
  const ToolRun Leaves = RunTool({"--diff", A, B}, "0.5", nullptr);
  EXPECT_EQ(Leaves.Status, 1) << Leaves.Err;
  EXPECT_EQ(Leaves.Out, "CPUID_EXTENDED_FUNCTION (Leaf 80000000)\n  EBX: 00000000 -> 00000001\n");
  const ToolRun Machine = RunTool({"--diff", "-m", A, B}, "0.5", nullptr);
  EXPECT_EQ(Machine.Out,
            "CPUID_EXTENDED_FUNCTION (Leaf 80000000)\n  EBX: 00000000 -> 00000001\n"
            "Machine state\n  Microcode revision: 000000F0 -> 000000F1\n");
  std::filesystem::remove_all(Dir);
}

// Against the live processor a stick file with its Raw answers is compared
// on every register: the live side has its own, from the application's
// run. A file of this processor is the same as it; one whose answer
// differs in a register no line shows names that register.
TEST(ReportDiff, TheLiveSideCarriesItsRawAnswers) {
  std::string Error;
  ASSERT_GE(PinToCpu(0, Error), 0) << Error;
  PinnedCpu Live;
  FakeMsrs F0 = Revision(0xF0);
  const std::u16string File = StickFile(Live, F0);
  const CpuidAnswer Extended = Live.Answer(0x80000000, 0, false);
  char Hex[16];
  snprintf(Hex, sizeof Hex, "ebx=0x%08x", Extended.Ebx);
  const std::u16string Ebx(Hex, Hex + 14);
  std::u16string Changed = File;
  const size_t At = Changed.find(Ebx, Changed.find(u"   0x80000000 0x00: ", Changed.find(u"\r\nRaw answers\r\n")));
  ASSERT_NE(At, std::u16string::npos);
  Changed[At + 13] = Changed[At + 13] == u'0' ? u'1' : u'0';
  char Dir[] = "/tmp/tarvik-diff-test-XXXXXX";
  ASSERT_NE(mkdtemp(Dir), nullptr);
  const struct {
    const char *What;
    std::u16string Text;
    int Status;
    std::string Out;
  } Cases[] = {
      {"this processor's file", File, 0, ""},
      {"a file whose register no line shows differs",
       Changed,
       1,
       [&] {
         char Line[96];
         snprintf(Line,
                  sizeof Line,
                  "CPUID_EXTENDED_FUNCTION (Leaf 80000000)\n  EBX: %08X -> %08X\n",
                  Extended.Ebx ^ 1,
                  Extended.Ebx);
         return std::string(Line);
       }()},
  };
  for (const auto &C : Cases) {
    const std::string Path = std::string(Dir) + "/GenuineIntel-00000000-001.txt";
    std::string Bytes = "\xFF\xFE";
    for (char16_t Unit : C.Text) {
      Bytes += static_cast<char>(Unit & 0xFF);
      Bytes += static_cast<char>(Unit >> 8);
    }
    std::ofstream(Path, std::ios::binary) << Bytes;
    const ToolRun Run = RunTool({"--diff", "--cpu", "0", Path}, "0.5", nullptr);
    EXPECT_EQ(Run.Status, C.Status) << C.What << Run.Err;
    EXPECT_EQ(Run.Out, C.Out) << C.What;
  }
  std::filesystem::remove_all(Dir);
}

// A block that stands twice (two reports joined by hand, the second of
// another stepping) pairs with the other side's second, so that a text is
// the same as itself and a second block is one only that side has.
TEST(ReportDiff, TheNthBlockOfAHeaderPairsWithTheNth) {
  DumpCpu Cpu = Skylake();
  FakeMsrs F0 = Revision(0xF0);
  const std::u16string Good = StickFile(Cpu, F0);
  const size_t Start = Good.find(u"CPUID_VERSION_INFO");
  const size_t End = Good.find(u"CPUID_CACHE_INFO");
  std::u16string Copy = Good.substr(Start, End - Start);
  const size_t Stepping = Copy.find(u"SteppingId: 3");
  Copy.replace(Stepping, 13, u"SteppingId: 4");
  std::u16string Twice = Good;
  Twice.insert(End, Copy);
  const Diffed Same = Diff(Twice, Twice);
  EXPECT_EQ(Same.Result.Outcome, DiffResult::kSame);
  EXPECT_TRUE(Same.Lines.empty());
  EXPECT_EQ(Diff(Good, Twice).Lines, std::vector<std::string>{"only in this boot: CPUID_VERSION_INFO (Leaf 00000001)"});
}

// Lines at the left margin that are none of a section's own (what the
// stick adds after its sections: what changed since the last boot, with
// the diff's own lines under it) end that section's comparison, wherever
// they stand.
TEST(ReportDiff, LinesAfterASectionAreNotItsOwn) {
  DumpCpu Cpu = Skylake();
  FakeMsrs F0 = Revision(0xF0);
  const std::u16string Good = StickFile(Cpu, F0);
  const std::u16string Added =
      u"Changed since \\tarvik\\GenuineIntel-000406E3-001.txt:\r\n  Machine state\r\n"
      u"  Microcode revision: 000000EF -> 000000F0\r\n  Logical processors\r\n"
      u"  Kind 1, Microcode revision: 000000EF -> 000000F0\r\n";
  for (const char16_t *Before : {u"Speculation (", u"Check: ", u"Raw answers\r\n"}) {
    std::u16string After = Good;
    After.insert(After.find(Before), Added);
    const Diffed D = Diff(Good, After);
    EXPECT_EQ(D.Result.Outcome, DiffResult::kSame) << ToUtf8(Before);
    EXPECT_TRUE(D.Lines.empty()) << ToUtf8(Before) << D.Lines.at(0);
  }
}

// Without the pool for any one of its allocations the diff says so and
// writes nothing, and leaves no pool behind.
TEST(ReportDiff, NoPoolMeansNoLinesAndNothingLeft) {
  DumpCpu Cpu = Skylake();
  FakeMsrs F0 = Revision(0xF0), F1 = Revision(0xF1);
  const std::u16string Before = StickFile(Cpu, F0), After = StickFile(Cpu, F1);
  TestFirmware Firmware;
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  const DiffSide Sides[2] = {{Before.data(), Before.size(), "before"}, {After.data(), After.size(), "this boot"}};
  std::vector<std::string> Lines;
  const size_t First = Firmware.Allocations();
  ASSERT_EQ(DiffReports(Sides[0], Sides[1], "", {KeepLine, &Lines}).Outcome, DiffResult::kChanged);
  const size_t Needed = Firmware.Allocations() - First;
  EXPECT_GT(Needed, 2u);
  for (size_t N = 1; N <= Needed; ++N) {
    Lines.clear();
    Firmware.FailAllocationNumber(N);
    EXPECT_EQ(DiffReports(Sides[0], Sides[1], "", {KeepLine, &Lines}).Outcome, DiffResult::kNoMemory) << N;
    EXPECT_TRUE(Lines.empty()) << N;
    EXPECT_EQ(Firmware.OutstandingPools(), 0u) << N;
  }
}

// A file that does not read as a report is named with the line at fault,
// and nothing is written.
TEST(ReportDiff, AnUnreadableSideNamesItsLine) {
  DumpCpu Cpu = Skylake();
  FakeMsrs F0 = Revision(0xF0);
  const std::u16string Good = StickFile(Cpu, F0);
  // The line number of the first line that holds Text.
  auto LineOf = [&](const std::u16string &Text) {
    const size_t At = Good.find(Text);
    return static_cast<size_t>(std::count(Good.begin(), Good.begin() + static_cast<long>(At), u'\n')) + 1;
  };
  auto Replaced = [&](const std::u16string &Old, const std::u16string &New) {
    std::u16string Text = Good;
    Text.replace(Text.find(Old), Old.size(), New);
    return Text;
  };
  const struct {
    const char *What;
    std::u16string Text;
    size_t Line;
  } Cases[] = {
      {"no banner", Good.substr(Good.find(u"\r\n") + 2), 1},
      {"an empty file", u"", 1},
      {"a header's digits", Replaced(u"(Leaf 00000001)", u"(Leaf 0000001)"), LineOf(u"(Leaf 00000001)")},
      {"a register line", Replaced(u"  EAX:000406E3", u"  EAX:0406E3"), LineOf(u"  EAX:000406E3")},
      {"a machine state line",
       Replaced(u"Microcode revision: 000000F0\r\n  IA32", u"Microcode revision: F0\r\n  IA32"),
       LineOf(u"Microcode revision: 000000F0\r\n  IA32")},
      {"a raw answer",
       Replaced(u"   0x00000001 0x00: eax=0x000406e3", u"   0x00000001 0x00: eax=0x0406e3"),
       LineOf(u"   0x00000001 0x00: eax=0x000406e3")},
      {"a character no report holds",
       Replaced(u"Signature = GenuineIntel", u"Signature = Genuine\u2122ntel"),
       LineOf(u"Signature = GenuineIntel")},
      {"a block longer than any report's",
       [&] {
         std::u16string Long;
         for (int I = 0; I < 1100; ++I) {
           Long += u"\r\n  x";
         }
         return Replaced(u"  Signature = GenuineIntel", u"  Signature = GenuineIntel" + Long);
       }(),
       LineOf(u"CPUID_SIGNATURE")},
      {"a file cut in a raw answer", Good.substr(0, Good.find(u" edx=", Good.find(u"   0x00000007 0x00"))), 0},
  };
  for (const auto &C : Cases) {
    const Diffed D = Diff(Good, C.Text);
    EXPECT_EQ(D.Result.Outcome, DiffResult::kUnreadable) << C.What;
    EXPECT_EQ(D.Result.BadSide, 1u) << C.What;
    const size_t Line = C.Line != 0 ? C.Line : static_cast<size_t>(std::count(C.Text.begin(), C.Text.end(), u'\n')) + 1;
    EXPECT_EQ(D.Result.BadLine, Line) << C.What;
    EXPECT_TRUE(D.Lines.empty()) << C.What;
  }
  const Diffed Swapped = Diff(u"not a report\r\n", Good);
  EXPECT_EQ(Swapped.Result.Outcome, DiffResult::kUnreadable);
  EXPECT_EQ(Swapped.Result.BadSide, 0u);
}

}  // namespace
