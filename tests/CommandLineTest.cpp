// The image's command line: no arguments gives exactly the plain report,
// load options that are no command line count as none, an unknown argument
// gives one usage line and EFI_INVALID_PARAMETER and no report, the help
// option prints the options' table.
#include <gtest/gtest.h>

#include <functional>

#include "CommandLine.h"
#include "Tarvik.h"
#include "TestSupport.h"
#include "Utf8.h"

namespace {

struct Outcome {
  EFI_STATUS Status;
  std::string Text;
  size_t Queries;
};

Outcome RunWith(const std::function<void(TestFirmware &)> &Setup) {
  DumpCpu Cpu = CpuWithLimits(0x01, 0x80000001);
  Cpu.Set(0x01, 0x000506E3, 0, 0, 0);
  TestFirmware Firmware;
  Setup(Firmware);
  std::vector<CpuidQuery> Queries;
  const EFI_STATUS Status = RunApplication(Firmware, Cpu, &Queries);
  EXPECT_EQ(Firmware.OutstandingPools(), 0u);
  return {Status, Firmware.Text(), Queries.size()};
}

std::vector<UINT8> Ucs2(const std::u16string &Text) {
  std::vector<UINT8> Bytes;
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<UINT8>(C & 0xFF));
    Bytes.push_back(static_cast<UINT8>(C >> 8));
  }
  return Bytes;
}

const std::string kUsage = "Usage: tarvik.efi [-a] [-c] [-l] [-w] [-?]";

TEST(CommandLineTest, NoArgumentsAndLoadOptionsThatAreNoCommandLinePrintThePlainReport) {
  const Outcome Plain = RunWith([](TestFirmware &) {});
  ASSERT_EQ(Plain.Text.rfind("UEFI TARVIK Version 0.5\r\n", 0), 0u);
  ASSERT_GT(Plain.Queries, 0u);
  // EDK II's boot manager marks the boot options it made itself with a GUID
  // in their optional data, which reaches the image as its load options.
  const std::vector<UINT8> BootManagerGuid = {
      0x4E, 0xAC, 0x08, 0x81, 0x11, 0x9F, 0x59, 0x4D, 0x85, 0x0E, 0xE2, 0x1A, 0x52, 0x2C, 0x59, 0xB2};
  std::vector<UINT8> OddSize = Ucs2(u"tarvik.efi -x");
  OddSize.pop_back();
  const struct {
    const char *Name;
    std::function<void(TestFirmware &)> Setup;
  } Cases[] = {
      {"program name only", [](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi"); }},
      {"program name without NUL", [](TestFirmware &F) { F.SetLoadOptions(Ucs2(u"tarvik.efi")); }},
      {"spaces and tabs around it", [](TestFirmware &F) { F.SetCommandLine(u"  \ttarvik.efi \t "); }},
      {"quoted program name with spaces", [](TestFirmware &F) { F.SetCommandLine(u"\"fs0:\\my tools\\tarvik.efi\""); }},
      {"empty command line", [](TestFirmware &F) { F.SetCommandLine(u""); }},
      {"zero bytes", [](TestFirmware &F) { F.SetLoadOptions({}); }},
      {"one byte", [](TestFirmware &F) { F.SetLoadOptions({'-'}); }},
      {"odd size", [&](TestFirmware &F) { F.SetLoadOptions(OddSize); }},
      {"boot manager's binary data", [&](TestFirmware &F) { F.SetLoadOptions(BootManagerGuid); }},
      {"control characters", [](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi\r\n-x"); }},
      {"non-ASCII text", [](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi -\u00E4"); }},
      {"arguments after the NUL",
       [](TestFirmware &F) { F.SetLoadOptions(Ucs2(std::u16string(u"tarvik.efi\0-x", 13))); }},
      // The size ends before " -x": nothing past it is read (the buffer is
      // exactly that size, so the sanitizers catch a read beyond).
      {"size ends before an argument",
       [](TestFirmware &F) {
         F.SetLoadOptions(Ucs2(u"tarvik.efi -x"));
         F.LoadedImage().LoadOptionsSize = 20;
       }},
      {"size without the buffer", [](TestFirmware &F) { F.LoadedImage().LoadOptionsSize = 64; }},
  };
  for (const auto &C : Cases) {
    const Outcome Run = RunWith(C.Setup);
    EXPECT_EQ(Run.Status, EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Run.Text, Plain.Text) << C.Name;
  }
}

TEST(CommandLineTest, UnknownArgumentGivesOneUsageLineAndNoReport) {
  const struct {
    std::u16string Line;
    std::string Shown;
  } Cases[] = {
      {u"tarvik.efi -x", "-x"},
      {u"tarvik.efi -? -x", "-x"},
      {u"tarvik.efi x", "x"},
      {u"\"fs0:\\my tools\\tarvik.efi\" \"-x y\"", "-x y"},
      {u"tarvik.efi --help", "--help"},
      {u"tarvik.efi -?-", "-?-"},
      {u"tarvik.efi " + std::u16string(50, u'y'), std::string(40, 'y') + "..."},
  };
  for (const auto &C : Cases) {
    const Outcome Run = RunWith([&](TestFirmware &F) { F.SetCommandLine(C.Line); });
    EXPECT_EQ(Run.Status, EFI_INVALID_PARAMETER) << C.Shown;
    EXPECT_EQ(Run.Text, "tarvik: unknown argument \"" + C.Shown + "\". " + kUsage + "\r\n") << C.Shown;
    EXPECT_EQ(Run.Queries, 0u) << "no report: " << C.Shown;
  }
}

TEST(CommandLineTest, HelpOptionPrintsTheTableInEitherCaseAndNoReport) {
  const std::string Help = kUsage +
                           "\r\n  -a       after the report, every logical processor and how their kinds differ"
                           "\r\n  -c       last, the x86-64 level and which CPUID answers contradict each other"
                           "\r\n  -l       after the report, every further leaf of the CPUID field table"
                           "\r\n  -w       after the report, wait for a key (at most 30 s), as from a boot menu"
                           "\r\n  -?       show this help and print no report\r\n";
  for (const std::u16string Line : {u"tarvik.efi -?", u"tarvik.efi  \"-?\"  -?"}) {
    const Outcome Run = RunWith([&](TestFirmware &F) { F.SetCommandLine(Line); });
    EXPECT_EQ(Run.Status, EFI_SUCCESS);
    EXPECT_EQ(Run.Text, Help);
    EXPECT_EQ(Run.Queries, 0u);
  }
}

TEST(CommandLineTest, WaitOptionEndsTheOutputWithThePromptAndWaitsForAKey) {
  constexpr UINT64 k30Seconds = 30ull * 10000000ull;  // in 100 ns
  const std::string Prompt = "Press a key to go on (30 s).\r\n";
  const std::string Report = RunWith([](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi"); }).Text;
  const std::string Help = RunWith([](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi -?"); }).Text;
  const struct {
    const char16_t *Line;
    bool Key;
    EFI_STATUS Status;
    std::string Text;
    size_t Waits;
    UINT64 Waited;
  } Cases[] = {
      {u"tarvik.efi -w", true, EFI_SUCCESS, Report + Prompt, 1, 0},
      {u"tarvik.efi -W", false, EFI_SUCCESS, Report + Prompt, 1, k30Seconds},
      {u"tarvik.efi -? -w", true, EFI_SUCCESS, Help + Prompt, 1, 0},
      // The shell's own command line: its error is on the screen already.
      {u"tarvik.efi -w -x", true, EFI_INVALID_PARAMETER, "", 0, 0},
  };
  for (const auto &C : Cases) {
    DumpCpu Cpu = CpuWithLimits(0x01, 0x80000001);
    Cpu.Set(0x01, 0x000506E3, 0, 0, 0);
    TestFirmware Firmware;
    Firmware.SetCommandLine(C.Line);
    if (C.Key) {
      Firmware.PressKey(u' ');
    }
    const std::string Name = ToUtf8(C.Line);
    EXPECT_EQ(RunApplication(Firmware, Cpu), C.Status) << Name;
    if (!C.Text.empty()) {
      EXPECT_EQ(Firmware.Text(), C.Text) << Name;
    }
    EXPECT_EQ(Firmware.Waits(), C.Waits) << Name;
    EXPECT_EQ(Firmware.WaitedTime(), C.Waited) << Name;
    EXPECT_EQ(Firmware.KeysWaiting(), C.Key && C.Waits == 0 ? 1u : 0u) << Name;
    EXPECT_EQ(Firmware.OpenEvents(), 0u) << Name;
  }
}

TEST(CommandLineTest, EditionOptionsAreOnWithoutArguments) {
  TestFirmware Firmware;
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  bool Reported = true;
  EXPECT_EQ(RunReport(Firmware.ImageHandle(), kOptionHelp, Reported), EFI_SUCCESS);
  EXPECT_FALSE(Reported);
  EXPECT_EQ(gReportOptions, static_cast<UINT32>(kOptionHelp));
  EXPECT_EQ(Firmware.Text().rfind(kUsage + "\r\n", 0), 0u);
}

}  // namespace
