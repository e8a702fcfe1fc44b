// The image's command line: no arguments gives exactly the plain report,
// load options that are no text count as none, an unknown argument in the
// shell gives one usage line and EFI_INVALID_PARAMETER and no report, a
// boot entry's words are options without a program name and the words that
// are none (or are no text) are named on one line before the report, a
// first word naming the image's own file is its program name, the help
// option prints the options' table.
#include <gtest/gtest.h>

#include <functional>

#include "CommandLine.h"
#include "RunContext.h"
#include "Tarvik.h"
#include "TestSupport.h"
#include "Utf8.h"

namespace {

struct Outcome {
  EFI_STATUS Status;
  std::string Text;
  size_t Queries;
  UINT32 Options;  // what the run read from the command line
};

Outcome RunWith(const std::function<void(TestFirmware &)> &Setup) {
  DumpCpu Cpu = CpuWithLimits(0x01, 0x80000001);
  Cpu.Set(0x01, 0x000506E3, 0, 0, 0);
  TestFirmware Firmware;
  Setup(Firmware);
  std::vector<CpuidQuery> Queries;
  const EFI_STATUS Status = RunApplication(Firmware, Cpu, &Queries);
  EXPECT_EQ(Firmware.OutstandingPools(), 0u);
  const std::string Text = Firmware.Text();
  return {Status, Text, Queries.size(), CommandLineOptions(Firmware)};
}

std::vector<UINT8> Ucs2(const std::u16string &Text) {
  std::vector<UINT8> Bytes;
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<UINT8>(C & 0xFF));
    Bytes.push_back(static_cast<UINT8>(C >> 8));
  }
  return Bytes;
}

const std::string kUsage = "Usage: tarvik.efi [-a] [-c] [-l] [-m] [-s] [-u URL] [-?]";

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
      // From the shell: the program name, nothing after it.
      {"program name only", [](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi"); }},
      {"spaces and tabs around it", [](TestFirmware &F) { F.SetCommandLine(u"  \ttarvik.efi \t "); }},
      {"quoted program name with spaces", [](TestFirmware &F) { F.SetCommandLine(u"\"fs0:\\my tools\\tarvik.efi\""); }},
      {"empty command line", [](TestFirmware &F) { F.SetCommandLine(u""); }},
      {"Shell 1.0, program name only",
       [](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi", TestFirmware::Shell::Interface); }},
      // Outside the shell: load options that hold no words, or no text.
      {"zero bytes", [](TestFirmware &F) { F.SetLoadOptions({}); }},
      {"one byte", [](TestFirmware &F) { F.SetLoadOptions({'-'}); }},
      {"odd size", [&](TestFirmware &F) { F.SetLoadOptions(OddSize); }},
      {"boot manager's binary data", [&](TestFirmware &F) { F.SetLoadOptions(BootManagerGuid); }},
      // Words none of which is printable ASCII are no words at all.
      {"control characters in the one word", [](TestFirmware &F) { F.SetLoadOptions(Ucs2(u"-a\r\n-x")); }},
      {"non-ASCII words only", [](TestFirmware &F) { F.SetLoadOptions(Ucs2(u"\u00E4 \t\u4E2D\u0001")); }},
      {"only a NUL", [](TestFirmware &F) { F.SetLoadOptions(Ucs2(std::u16string(u"\0", 1))); }},
      {"spaces, unterminated", [](TestFirmware &F) { F.SetLoadOptions(Ucs2(u" \t ")); }},
      {"words after the NUL", [](TestFirmware &F) { F.SetLoadOptions(Ucs2(std::u16string(u"\0-x", 3))); }},
      // The size ends before "-x": nothing past it is read (the buffer is
      // exactly that size, so the sanitizers catch a read beyond).
      {"size ends before a word",
       [](TestFirmware &F) {
         F.SetLoadOptions(Ucs2(u"  -x"));
         F.LoadedImage().LoadOptionsSize = 4;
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
      {u"tarvik.efi -\u00E4\u4E2D", "-??"},
      {u"tarvik.efi -a \"\"", ""},
  };
  for (const auto &C : Cases) {
    for (const auto Protocol : {TestFirmware::Shell::Parameters, TestFirmware::Shell::Interface}) {
      const Outcome Run = RunWith([&](TestFirmware &F) { F.SetCommandLine(C.Line, Protocol); });
      EXPECT_EQ(Run.Status, EFI_INVALID_PARAMETER) << C.Shown;
      EXPECT_EQ(Run.Text, "tarvik: unknown argument \"" + C.Shown + "\". " + kUsage + "\r\n") << C.Shown;
      EXPECT_EQ(Run.Queries, 0u) << "no report: " << C.Shown;
    }
  }
}

// Outside the shell the load options are the words, with no program name:
// a boot entry's optional data (efibootmgr -u, bcfg -opt, a setup menu) or
// U-Boot's bootargs. Their options count; the other words are named on one
// line before the banner, and the report runs.
TEST(CommandLineTest, BootEntryWordsAreOptionsAndTheOthersAreNamedBeforeTheReport) {
  const Outcome Plain = RunWith([](TestFirmware &) {});
  const Outcome Both = RunWith([](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi -a -l"); });
  const Outcome Processors = RunWith([](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi -a"); });
  ASSERT_NE(Both.Text, Plain.Text);
  ASSERT_NE(Processors.Text, Plain.Text);
  ASSERT_EQ(Both.Options, static_cast<UINT32>(kOptionAllProcessors | kOptionAllLeaves));
  ASSERT_EQ(Both.Options, static_cast<UINT32>(kOptionAllProcessors | kOptionAllLeaves));
  const std::string Long(300, 'w');
  const struct {
    std::u16string Words;
    bool Terminated;
    std::string Ignored;  // the line's words, none: no line
    const Outcome *Report;
  } Cases[] = {
      {u"-a -l", true, "", &Both},
      {u"-A -L", false, "", &Both},
      {u"\t-a  ", false, "", &Processors},
      {u"init=/sbin/init", true, "init=/sbin/init", &Plain},
      {u"root=/dev/sdb3 init=/sbin/init rootwait ro", false, "root=/dev/sdb3 init=/sbin/init rootwait ro", &Plain},
      {u"  console=ttyS0 \t-a\t\tquiet ", true, "console=ttyS0 quiet", &Processors},
      {u"tarvik.efi -a -l", true, "tarvik.efi", &Both},
      {u"\"a b\" -a", true, "a b", &Processors},
      {u"-x " + std::u16string(Long.begin(), Long.end()), false, "-x " + Long, &Plain},
      // A word with a character outside printable ASCII is named, shown
      // with "?" there, and costs no other word its option.
      {u"-a -\u00E4", true, "-?", &Processors},
      {u"-a -l\u00E4", false, "-l?", &Processors},
      {u"\u00E4\u00F6 -a -l", true, "??", &Both},
      {u"-a\u0001 -a -l\r", true, "-a? -l?", &Processors},
      {std::u16string(u"\xAC4E\x8108\x9F11\x4D59\x0E85\x1AE2\x2C52\xB259 -a -l"), true, "????????", &Both},
  };
  for (const auto &C : Cases) {
    const Outcome Run = RunWith([&](TestFirmware &F) {
      std::vector<UINT8> Bytes = Ucs2(C.Words);
      if (C.Terminated) {
        Bytes.push_back(0);
        Bytes.push_back(0);
      }
      F.SetLoadOptions(Bytes);
    });
    const std::string Line = C.Ignored.empty() ? "" : "tarvik: ignored boot arguments: " + C.Ignored + "\r\n";
    EXPECT_EQ(Run.Status, EFI_SUCCESS) << C.Ignored;
    EXPECT_EQ(Run.Text, Line + C.Report->Text) << ToUtf8(C.Words);
    EXPECT_EQ(Run.Options, C.Report->Options) << ToUtf8(C.Words);
  }
}

// A device path of media file path nodes, one per piece of Path, after a
// node of another kind (a hard drive's, say), and the end node.
std::vector<UINT8> FilePath(const std::vector<std::u16string> &Pieces) {
  std::vector<UINT8> Bytes = {0x04, 0x01, 0x08, 0x00, 1, 2, 3, 4};
  for (const std::u16string &Piece : Pieces) {
    const std::vector<UINT8> Name = Ucs2(Piece + u'\0');
    const size_t Length = 4 + Name.size();
    Bytes.insert(Bytes.end(), {0x04, 0x04, static_cast<UINT8>(Length), static_cast<UINT8>(Length >> 8)});
    Bytes.insert(Bytes.end(), Name.begin(), Name.end());
  }
  Bytes.insert(Bytes.end(), {0x7F, 0xFF, 0x04, 0x00});
  return Bytes;
}

// Some loaders pass the image's own path as the first word: a first word
// whose last component is the image's file name (in either case) is the
// program name, and no ignored word; anywhere else, or naming another
// file, it is ignored as any other word.
TEST(CommandLineTest, AFirstWordNamingTheImagesOwnFileIsTheProgramName) {
  const Outcome Both = RunWith([](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi -a -l"); });
  const Outcome Processors = RunWith([](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi -a"); });
  const std::vector<UINT8> OneNode = FilePath({u"\\EFI\\tarvik\\tarvik.efi"});
  const std::vector<UINT8> NodePerFolder = FilePath({u"\\EFI", u"tarvik", u"TARVIK.EFI"});
  const std::vector<UINT8> NoFile = FilePath({});
  const struct {
    const std::vector<UINT8> *Path;
    std::u16string Words;
    std::string Ignored;  // the line's words, none: no line
    const Outcome *Report;
  } Cases[] = {
      {&OneNode, u"\\EFI\\tarvik\\tarvik.efi -a", "", &Processors},
      {&OneNode, u"TARVIK.EFI -a -l", "", &Both},
      {&OneNode, u"fs0:\\EFI\\tarvik\\Tarvik.Efi -a -l", "", &Both},
      {&OneNode, u"\"\\EFI\\my tools\\tarvik.efi\" -a", "", &Processors},
      {&NodePerFolder, u"tarvik.efi -a", "", &Processors},
      {&NodePerFolder, u"/efi/tarvik/tarvik.efi -a -l", "", &Both},
      {&OneNode, u"-a \\EFI\\tarvik\\tarvik.efi", "\\EFI\\tarvik\\tarvik.efi", &Processors},
      {&OneNode, u"\\EFI\\tarvik\\other.efi -a", "\\EFI\\tarvik\\other.efi", &Processors},
      {&OneNode, u"tarvik.efix -a", "tarvik.efix", &Processors},
      {&OneNode, u"tarvik.ef -a", "tarvik.ef", &Processors},
      {&OneNode, u"tarvik.efi tarvik.efi -a", "tarvik.efi", &Processors},
      {&NoFile, u"tarvik.efi -a", "tarvik.efi", &Processors},
      {nullptr, u"tarvik.efi -a", "tarvik.efi", &Processors},
  };
  for (const auto &C : Cases) {
    const Outcome Run = RunWith([&](TestFirmware &F) {
      F.SetLoadOptions(Ucs2(C.Words));
      F.LoadedImage().FilePath = C.Path == nullptr ? nullptr : const_cast<UINT8 *>(C.Path->data());
    });
    const std::string Line = C.Ignored.empty() ? "" : "tarvik: ignored boot arguments: " + C.Ignored + "\r\n";
    EXPECT_EQ(Run.Text, Line + C.Report->Text) << ToUtf8(C.Words);
    EXPECT_EQ(Run.Options, C.Report->Options) << ToUtf8(C.Words);
  }
}

TEST(CommandLineTest, TheShellsArgumentsComeFromItsProtocolsNotTheLoadOptions) {
  const Outcome Processors = RunWith([](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi -a"); });
  const Outcome Plain = RunWith([](TestFirmware &) {});
  ASSERT_NE(Processors.Text, Plain.Text);
  // Shell 1.0's Shell Interface protocol is read as the Shell Parameters protocol is.
  const Outcome Old =
      RunWith([](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi -a", TestFirmware::Shell::Interface); });
  EXPECT_EQ(Old.Text, Processors.Text);
  // With a shell protocol on the handle its Argv counts, whatever the load
  // options hold (a redirection the shell took out, say).
  const Outcome ArgvWins = RunWith([](TestFirmware &F) {
    F.SetCommandLine(u"tarvik.efi -a");
    F.SetLoadOptions(Ucs2(u"tarvik.efi -x > out.txt"));
  });
  EXPECT_EQ(ArgvWins.Status, EFI_SUCCESS);
  EXPECT_EQ(ArgvWins.Text, Processors.Text);
}

TEST(CommandLineTest, HelpOptionPrintsTheTableInEitherCaseAndNoReport) {
  const std::string Help = kUsage +
                           "\r\n  -a       after the report, every logical processor and how their kinds differ"
                           "\r\n  -c       last, the x86-64 level and which CPUID answers contradict each other"
                           "\r\n  -l       after the report, every further leaf of the CPUID field table"
                           "\r\n  -m       after the leaves, the microcode revision and the firmware's MSRs"
                           "\r\n  -s       after the MSRs, what the bits say of speculative-execution attacks"
                           "\r\n  -u URL   after the report, send it with HTTP PUT to URL (ending in /: as a new file "
                           "there)"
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
  RunContext Run = NewRunContext(0);
  EXPECT_EQ(RunReport(Firmware.ImageHandle(), kOptionHelp, Run, Reported), EFI_SUCCESS);
  EXPECT_FALSE(Reported);
  EXPECT_EQ(Run.Options, static_cast<UINT32>(kOptionHelp));
  EXPECT_EQ(Firmware.Text().rfind(kUsage + "\r\n", 0), 0u);
}

// -u takes the next word as its URL, in any place among the options; a URL
// that will not do is a usage error in the shell, before anything is
// printed, and an ignored pair of words (and no upload) in a boot entry.
TEST(CommandLineTest, UploadTakesTheNextWordAsItsUrlAndRefusesOneThatWillNotDo) {
  // A URL of N characters.
  auto OfLength = [](size_t N) { return u"http://a/" + std::u16string(N - 9, u'a'); };
  const struct {
    std::u16string Line;
    const char *Url;      // kept, or null: no upload
    const char *Problem;  // the shell's error, or null
  } Cases[] = {
      {u"-a -u http://10.0.2.100/reports/ -c", "http://10.0.2.100/reports/", nullptr},
      {u"-U HTTPS://collector:8443/r/x.txt", "HTTPS://collector:8443/r/x.txt", nullptr},
      {u"-u http://lab@collector/", "http://lab@collector/", nullptr},
      {u"-u " + OfLength(1001), nullptr, "the URL is longer than 1,000 characters"},
      {u"-u " + OfLength(1000), "", nullptr},
      {u"-u ftp://collector/", nullptr, "the URL does not begin with http:// or https://"},
      {u"-u -a", nullptr, "the URL does not begin with http:// or https://"},
      {u"-u http:///reports/", nullptr, "the URL names no host"},
      {u"-u http://:8080/", nullptr, "the URL names no host"},
      {u"-u http://user@/", nullptr, "the URL names no host"},
      {u"-u \"http://a/b c\"", nullptr, "the URL holds a space or a character that is not printable ASCII"},
      {u"-u http://a/\u00e9", nullptr, "the URL holds a space or a character that is not printable ASCII"},
      {u"-a -u", nullptr, nullptr},
  };
  for (const auto &C : Cases) {
    const std::string Name = ToUtf8(C.Line);
    const Outcome Shell = RunWith([&](TestFirmware &F) { F.SetCommandLine(u"tarvik.efi " + C.Line); });
    if (C.Url != nullptr) {
      EXPECT_EQ(Shell.Status, EFI_SUCCESS) << Name;
      EXPECT_NE(Shell.Options & kOptionUpload, 0u) << Name;
      const std::string Kept = ToUtf8(std::u16string(gUploadUrl));
      EXPECT_EQ(Kept, *C.Url != 0 ? std::string(C.Url) : Name.substr(3)) << Name;
      continue;
    }
    const std::string Problem =
        C.Problem == nullptr ? "tarvik: -u needs a URL. " : std::string("tarvik: -u URL: ") + C.Problem + ". ";
    EXPECT_EQ(Shell.Status, EFI_INVALID_PARAMETER) << Name;
    EXPECT_EQ(Shell.Text, Problem + kUsage + "\r\n") << Name;
    EXPECT_EQ(Shell.Queries, 0u) << Name;
    // From a boot entry: the report all the same, without the upload.
    if (C.Line.find(u'\u00e9') != std::u16string::npos) {
      continue;  // no load options of text hold it
    }
    const Outcome Boot = RunWith([&](TestFirmware &F) { F.SetLoadOptions(Ucs2(C.Line)); });
    EXPECT_EQ(Boot.Status, EFI_SUCCESS) << Name;
    EXPECT_EQ(Boot.Options & kOptionUpload, 0u) << Name;
    EXPECT_EQ(Boot.Text.rfind("tarvik: ignored boot arguments: -", 0), 0u) << Name;
    EXPECT_NE(Boot.Text.find("UEFI TARVIK Version 0.5\r\n"), std::string::npos) << Name;
  }
  // A boot entry's good URL is kept too, and the other words still count.
  const Outcome Boot = RunWith([&](TestFirmware &F) { F.SetLoadOptions(Ucs2(u"-u \"http://a/r/\" -a x")); });
  EXPECT_EQ(Boot.Options & (kOptionUpload | kOptionAllProcessors), kOptionUpload | kOptionAllProcessors);
  EXPECT_EQ(ToUtf8(std::u16string(gUploadUrl)), "http://a/r/");
  EXPECT_EQ(Boot.Text.rfind("tarvik: ignored boot arguments: x\r\n", 0), 0u);
}

}  // namespace
