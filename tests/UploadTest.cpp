// -u on the host test bed's network (FakeNetwork): the report as without
// -u, then one line; the body is the stick's file in UTF-8 with LF (the
// screen's report, then the Raw answers section), PUT to the URL or to a
// new file in its folder; every way the network or the server can fail
// gives its one line within the time limits, and nothing (child, pool,
// event) is left behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

#include "DevicePath.h"
#include "FakeNetwork.h"
#include "FakeVolume.h"
#include "Print.h"
#include "TestSupport.h"
#include "Tool.h"
#include "Upload.h"
#include "Utf8.h"

namespace {

constexpr UINT64 kSecond = 10000000;   // the clock counts 100 ns
constexpr UINT64 kDhcp = 2 * kSecond;  // FakeNetwork's DHCP, unless a NIC says otherwise
const std::string kFolder = "http://10.0.2.100/reports/";
const std::string kFile = "GenuineIntel-000506E3-525400123456-20270103T170405.txt";

std::u16string Wide(const std::string &Text) { return {Text.begin(), Text.end()}; }

// The report as the shell shows it without -u.
std::string PlainReport(const std::u16string &Flags) {
  DumpCpu Cpu = SmallIntelCpu();
  TestFirmware Firmware;
  Firmware.SetCommandLine(u"tarvik.efi" + Flags);
  RunApplication(Firmware, Cpu);
  return Firmware.Text();
}

std::string WithLf(std::string Text) {
  std::erase(Text, '\r');
  return Text;
}

// The Linux tool's report of a body saved as a file, with Flags (the
// image's own letters).
ToolRun ReadBack(const std::string &Body, std::vector<std::string> Flags) {
  const char *Base = std::getenv("TMPDIR");
  std::string Path = std::string(Base != nullptr && *Base != 0 ? Base : "/tmp") + "/tarvik-upload-test-XXXXXX";
  const int File = mkstemp(Path.data());
  EXPECT_GE(File, 0);
  EXPECT_EQ(write(File, Body.data(), Body.size()), static_cast<ssize_t>(Body.size()));
  close(File);
  Flags.push_back(Path);
  ToolRun Run = RunTool(Flags, "test");
  unlink(Path.c_str());
  return Run;
}

// The body is what the stick saves, in UTF-8 with LF and no byte-order
// mark: the screen's lines, then the Raw answers section, from which the
// Linux tool with the image's flags prints the screen's lines again.
void ExpectStickForm(const std::string &Body, const std::string &Screen, const std::vector<std::string> &Flags,
                     const std::string &Name = "") {
  const std::string Lines = WithLf(Screen);
  ASSERT_EQ(Body.substr(0, Lines.size()), Lines) << Name;
  EXPECT_EQ(Body.substr(Lines.size(), 12), "Raw answers\n") << Name;
  EXPECT_NE(Body.find("\nCPU 0:\n", Lines.size()), std::string::npos) << Name;
  EXPECT_EQ(Body.find('\r'), std::string::npos) << Name;
  const ToolRun Run = ReadBack(Body, Flags);
  EXPECT_EQ(Run.Err, "") << Name;
  EXPECT_EQ(Run.Out, Lines) << Name;
}

struct UploadRun {
  EFI_STATUS Status = 0;
  std::string Text;
  std::string LastLine;
  std::string BeforeLast;
  UINT64 Time = 0;
  bool Tidy = false;
  size_t Connects = 0;
};

UploadRun RunUpload(FakeNetwork &Network, TestFirmware &Firmware, const std::u16string &CommandLine) {
  DumpCpu Cpu = SmallIntelCpu();
  Firmware.SetCommandLine(CommandLine);
  UploadRun R;
  R.Status = RunApplication(Firmware, Cpu);
  R.Text = Firmware.Text();
  const size_t End = R.Text.rfind("\r\n", R.Text.size() - 3);
  R.BeforeLast = R.Text.substr(0, End + 2);
  R.LastLine = R.Text.substr(End + 2, R.Text.size() - End - 4);
  R.Time = Firmware.Now();
  R.Connects = Firmware.Connects();
  R.Tidy = Firmware.OutstandingPools() == 0 && !Firmware.BadFree() && Firmware.OpenEvents() == 0 &&
           Network.ChildrenLeft() == 0 && Network.PendingAtTeardown == 0;
  return R;
}

TEST(UploadTest, SendsTheScreensReportAsUtf8WithLfAndSaysWhere) {
  const std::string Plain = PlainReport(u" -a -c");
  TestFirmware Firmware;
  FakeNetwork Network(Firmware);
  Network.AddNic({});
  const UploadRun R = RunUpload(Network, Firmware, u"tarvik.efi -a -u " + Wide(kFolder) + u" -c");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.BeforeLast, Plain);
  EXPECT_EQ(R.LastLine, "Report sent: " + kFolder + kFile + " (201 Created)");
  EXPECT_EQ(Network.Requests, 1u);
  EXPECT_EQ(Network.Method, HttpMethodPut);
  EXPECT_EQ(Network.Url, kFolder + kFile);
  ExpectStickForm(Network.Body, Plain, {"-a", "-c"});
  EXPECT_EQ(Network.Body.rfind("UEFI TARVIK Version 0.5\n", 0), 0u);
  const std::vector<std::pair<std::string, std::string>> Headers = {
      {"Host", "10.0.2.100"},
      {"Content-Type", "text/plain; charset=utf-8"},
      {"Content-Length", std::to_string(Network.Body.size())}};
  EXPECT_EQ(Network.Headers, Headers);
  EXPECT_TRUE(Network.DefaultAddress);
  EXPECT_EQ(Network.DhcpStarts, 1u);
  EXPECT_EQ(Network.ChildrenMade, 1u);
  EXPECT_EQ(Network.Unconfigures, 1u);
  EXPECT_EQ(R.Connects, 0u);
  EXPECT_TRUE(R.Tidy);
}

TEST(UploadTest, AUrlWithoutATrailingSlashIsTheFileItselfAndItsHostHeaderHasNoUser) {
  const std::string Plain = PlainReport(u"");
  TestFirmware Firmware;
  FakeNetwork Network(Firmware);
  Network.AddNic({});
  Network.Answer = HTTP_STATUS_204_NO_CONTENT;
  const UploadRun R = RunUpload(Network, Firmware, u"tarvik.efi -u http://lab@collector:8080/r/this.txt");
  EXPECT_EQ(R.LastLine, "Report sent: http://lab@collector:8080/r/this.txt (204 No Content)");
  EXPECT_EQ(Network.Url, "http://lab@collector:8080/r/this.txt");
  ASSERT_FALSE(Network.Headers.empty());
  EXPECT_EQ(Network.Headers[0].second, "collector:8080");
  ExpectStickForm(Network.Body, Plain, {});
}

// Whatever the options, the body has the stick's form and reads back with
// them; the Raw answers are kept for -u alone: without it every pool a run
// asks for is a line's (Print's) or -a's.
TEST(UploadTest, TheBodyHasTheSticksFormWhateverTheOptions) {
  const std::vector<std::vector<std::string>> Options = {
      {"-c"}, {"-l", "-m", "-s"}, {"-a"}, {"-a", "-c", "-l", "-m", "-s"}};
  for (const auto &Flags : Options) {
    std::u16string Words;
    std::string Name;
    for (const std::string &Flag : Flags) {
      Words += u" " + Wide(Flag);
      Name += " " + Flag;
    }
    std::string Shown;
    {
      TestFirmware Firmware;
      DumpCpu Cpu = SmallIntelCpu();
      Firmware.SetCommandLine(u"tarvik.efi" + Words);
      RunApplication(Firmware, Cpu);
      Shown = Firmware.Text();
      const bool All = Flags[0] == "-a";
      for (const auto &[Type, Size] : Firmware.PoolRequests()) {
        EXPECT_TRUE(All || Size == kPrintPoolBytes) << Name << ": a pool of " << Size << " bytes without -u";
      }
    }
    TestFirmware Firmware;
    FakeNetwork Network(Firmware);
    Network.AddNic({});
    const UploadRun R = RunUpload(Network, Firmware, u"tarvik.efi" + Words + u" -u " + Wide(kFolder));
    EXPECT_EQ(R.BeforeLast, Shown) << Name;
    ExpectStickForm(Network.Body, Shown, Flags, Name);
    EXPECT_TRUE(R.Tidy) << Name;
  }
}

// Each failure: its one line after the whole report, within the limits.
TEST(UploadTest, EachFailureGivesItsOneLineWithinTheTimeLimits) {
  using Nic = FakeNetwork::Nic;
  const auto Answers = [](FakeNetwork &) {};
  // An error status: its response token completes with EFI_HTTP_ERROR.
  const auto Refuses = [](EFI_HTTP_STATUS_CODE Status) {
    return [Status](FakeNetwork &N) {
      N.Answer = Status;
      N.ResponseTokenStatus = EFI_HTTP_ERROR;
    };
  };
  const struct {
    const char *Name;
    std::optional<Nic> Device;                  // none: no network device at all
    std::function<void(FakeNetwork &)> Server;  // what the server, or the way to it, does
    std::string Line;
    UINT64 AtLeast;  // the time it has to wait for
    const char *Url = nullptr;
  } Cases[] = {
      {"no network device", std::nullopt, Answers, "no network device (EFI_NOT_FOUND)", 0},
      {"a NIC without HTTP (U-Boot)",
       Nic{.Http = false},
       Answers,
       "the firmware has no HTTP protocol (EFI_UNSUPPORTED)",
       0},
      {"no DHCP answer",
       Nic{.DhcpTicks = FakeNetwork::kNever},
       Answers,
       "no address from DHCP within 12 s (EFI_TIMEOUT)",
       kDhcpSeconds * kSecond},
      {"forbidden", Nic{}, Refuses(HTTP_STATUS_403_FORBIDDEN), "the server refused it (HTTP 403 Forbidden)", kDhcp},
      {"server error",
       Nic{},
       Refuses(HTTP_STATUS_500_INTERNAL_SERVER_ERROR),
       "the server refused it (HTTP 500 Internal Server Error)",
       kDhcp},
      {"a status the protocol does not know",
       Nic{},
       [](FakeNetwork &N) { N.Answer = HTTP_STATUS_UNSUPPORTED_STATUS; },
       "the server's answer has a status this firmware does not know (HTTP status unknown)",
       kDhcp},
      {"never answers",
       Nic{},
       [](FakeNetwork &N) { N.Behaviour = FakeNetwork::Server::NeverAnswers; },
       "the server did not answer within 8 s (EFI_TIMEOUT)",
       kDhcp + kResponseSeconds * kSecond},
      {"slow DHCP, then never answers",
       Nic{.DhcpTicks = (kDhcpSeconds * kSecond) - kSecond / 10},
       [](FakeNetwork &N) { N.Behaviour = FakeNetwork::Server::NeverAnswers; },
       "the server did not answer within 8 s (EFI_TIMEOUT)",
       (kDhcpSeconds + kResponseSeconds) * kSecond - kSecond / 10},
      {"connection refused",
       Nic{},
       [](FakeNetwork &N) { N.RequestTokenStatus = EFI_CONNECTION_REFUSED; },
       "the connection to the server failed (EFI_CONNECTION_REFUSED)",
       kDhcp},
      {"connection closed before an answer",
       Nic{},
       [](FakeNetwork &N) { N.ResponseTokenStatus = EFI_ACCESS_DENIED; },
       "the connection ended without an answer from the server (EFI_ACCESS_DENIED)",
       kDhcp},
      {"https without TLS",
       Nic{},
       [](FakeNetwork &N) { N.RequestStatus = EFI_NOT_FOUND; },
       "https needs TLS, which this firmware does not have (EFI_NOT_FOUND)",
       kDhcp,
       "https://10.0.2.100/reports/"},
      {"a status no table names",
       Nic{},
       [](FakeNetwork &N) { N.RequestTokenStatus = EfiErrorCode(0x55); },
       "the connection to the server failed (EFI error 0x55)",
       kDhcp},
  };
  const std::string Plain = PlainReport(u"");
  for (const auto &C : Cases) {
    TestFirmware Firmware;
    FakeNetwork Network(Firmware);
    if (C.Device) {
      Network.AddNic(*C.Device);
    }
    C.Server(Network);
    const UploadRun R = RunUpload(Network, Firmware, u"tarvik.efi -u " + Wide(C.Url != nullptr ? C.Url : kFolder));
    EXPECT_EQ(R.Status, EFI_SUCCESS) << C.Name;
    EXPECT_EQ(R.BeforeLast, Plain) << C.Name;
    EXPECT_EQ(R.LastLine, "Report not sent: " + C.Line) << C.Name;
    EXPECT_GE(R.Time, C.AtLeast) << C.Name;
    EXPECT_LE(R.Time, C.AtLeast + kSecond) << C.Name;
    EXPECT_LE(R.Time, kUploadSeconds * kSecond) << C.Name;
    EXPECT_TRUE(R.Tidy) << C.Name;
  }
}

TEST(UploadTest, ControllersAreConnectedOnceWhenNoDeviceHasAnHttpService) {
  {
    TestFirmware Firmware;
    FakeNetwork Network(Firmware);
    Network.AddNic({.AfterConnect = true});
    const UploadRun R = RunUpload(Network, Firmware, u"tarvik.efi -u " + Wide(kFolder));
    EXPECT_EQ(R.LastLine, "Report sent: " + kFolder + kFile + " (201 Created)");
    // Every handle there was then: the image's alone (the NIC's drivers
    // had not started).
    EXPECT_EQ(R.Connects, 1u);
    EXPECT_TRUE(R.Tidy);
  }

  TestFirmware Bare;
  FakeNetwork None(Bare);
  const UploadRun Nothing = RunUpload(None, Bare, u"tarvik.efi -u " + Wide(kFolder));
  EXPECT_EQ(Nothing.LastLine, "Report not sent: no network device (EFI_NOT_FOUND)");
  EXPECT_EQ(Nothing.Connects, 1u);
}

TEST(UploadTest, TheFirstDeviceWithAnAddressSendsAndItsMacNamesTheFile) {
  TestFirmware Firmware;
  FakeNetwork Network(Firmware);
  Network.AddNic({.DhcpTicks = FakeNetwork::kNever});
  Network.AddNic({.Mac = {0x02, 0xAB, 0xCD, 0xEF, 0x01, 0x23}, .DhcpTicks = 3 * kSecond});
  Network.AddNic({.Mac = {0x02, 0, 0, 0, 0, 9}, .DhcpTicks = 5 * kSecond});
  Firmware.SetTime({}, true);
  const UploadRun R = RunUpload(Network, Firmware, u"tarvik.efi -u " + Wide(kFolder));
  EXPECT_EQ(R.LastLine,
            "Report sent: " + kFolder + "GenuineIntel-000506E3-02ABCDEF0123-00000000T000000.txt (201 Created)");
  EXPECT_EQ(Network.SenderNic, 1u);
  EXPECT_EQ(Network.DhcpStarts, 3u);
  EXPECT_LT(R.Time, 4 * kSecond);
}

std::vector<UINT8> Ucs2(const std::u16string &Text, bool Mark) {
  std::vector<UINT8> Bytes;
  if (Mark) {
    Bytes = {0xFF, 0xFE};
  }
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<UINT8>(C & 0xFF));
    Bytes.push_back(static_cast<UINT8>(C >> 8));
  }
  return Bytes;
}

std::vector<UINT8> Bytes(const std::string &Text) { return {Text.begin(), Text.end()}; }

// The stick edition's run: a NIC that gets its address, a volume to save
// to, and a key waiting for its prompt.
struct StickBed {
  DumpCpu Cpu = SmallIntelCpu();
  TestFirmware Firmware;
  FakeNetwork Network{Firmware};
  FakeVolume Volume;

  StickBed() {
    Network.AddNic({});
    Volume.AttachTo(Firmware);
    Firmware.PressKey(u' ');
  }
  // The boot entry's optional data: -u to the test's folder.
  void SendToFolder() { Firmware.SetLoadOptions(Ucs2(u"-u " + Wide(kFolder), false)); }
  EFI_STATUS Run() { return RunStickEdition(Firmware, Cpu); }
};

// The stick reads \tarvik\options.txt: one line, UTF-8 or UCS-2 with its
// mark, the command line's words; -u and the image's options count, the
// rest (the help too) is named on the ignored line.
TEST(UploadTest, TheStickTakesItsOptionsFromItsOptionsFile) {
  const std::string Url = "-u " + kFolder;
  const struct {
    const char *Name;
    std::vector<UINT8> File;
    bool Sends;
    std::string Ignored;  // the line before the banner, if any
  } Cases[] = {
      {"UTF-8", Bytes(Url + "\r\n-x second line\r\n"), true, ""},
      {"UTF-8 with its mark", Bytes("\xEF\xBB\xBF" + Url + " -a\n"), true, ""},
      {"UCS-2 with its mark", Ucs2(Wide(Url) + u"\r\n", true), true, ""},
      {"unknown words and the help",
       Bytes("-? " + Url + " --fast caf\xC3\xA9"),
       true,
       "tarvik: ignored boot arguments: -? --fast caf?\r\n"},
      {"a URL that will not do", Bytes("-u ftp://x/"), false, "tarvik: ignored boot arguments: -u ftp://x/\r\n"},
      {"too long",
       Bytes(Url + " " + std::string(2000, 'a')),
       false,
       "tarvik: \\tarvik\\options.txt is longer than 2,000 bytes; its options are ignored\r\n"},
  };
  for (const auto &C : Cases) {
    StickBed Bed;
    Bed.Volume.AddFolder("tarvik");
    Bed.Volume.AddFile("tarvik\\options.txt", C.File);
    EXPECT_EQ(Bed.Run(), EFI_SUCCESS) << C.Name;
    const std::string Text = Bed.Firmware.Text();
    EXPECT_EQ(Text.substr(0, C.Ignored.size() + 8), C.Ignored + "UEFI TAR") << C.Name;
    EXPECT_EQ(Bed.Network.Requests, C.Sends ? 1u : 0u) << C.Name;
    EXPECT_EQ(Text.find("Report sent: ") != std::string::npos, C.Sends) << C.Name;
    EXPECT_NE(Text.find("Report saved as \\tarvik\\"), std::string::npos) << C.Name;
    EXPECT_EQ(Bed.Volume.OpenHandles(), 0u) << C.Name;
    EXPECT_EQ(Bed.Firmware.OutstandingPools(), 0u) << C.Name;
  }
}

// A network or server that fails costs the stick nothing: its line, then
// the saved line with the prompt.
TEST(UploadTest, TheStickStillSavesWhenNothingIsSent) {
  StickBed Bed;
  Bed.Network.Behaviour = FakeNetwork::Server::NeverAnswers;
  Bed.SendToFolder();
  EXPECT_EQ(Bed.Run(), EFI_SUCCESS);
  const std::string Text = Bed.Firmware.Text();
  const std::string Lines =
      "Report not sent: the server did not answer within 8 s (EFI_TIMEOUT)\r\n"
      "Report saved as \\tarvik\\GenuineIntel-000506E3-001.txt. Press a key to go on (30 s).\r\n";
  ASSERT_GE(Text.size(), Lines.size());
  EXPECT_EQ(Text.substr(Text.size() - Lines.size()), Lines);
  EXPECT_LE(Bed.Firmware.Now(), kUploadSeconds * kSecond);
  EXPECT_EQ(Bed.Firmware.OutstandingPools(), 0u);
}

// The second boot on the stick sends its comparison with the first's
// file too: the comparison is made before the upload.
TEST(UploadTest, TheStickSendsItsSavedTextThenSaysWhereItSavedIt) {
  std::vector<UINT8> First;  // the file the first boot saved
  for (const bool Second : {false, true}) {
    SCOPED_TRACE(Second ? "second boot" : "first boot");
    StickBed Bed;
    const std::string Name = std::string("GenuineIntel-000506E3-") + (Second ? "002" : "001") + ".txt";
    if (Second) {
      Bed.Volume.AddFolder("tarvik");
      Bed.Volume.AddFile("tarvik\\GenuineIntel-000506E3-001.txt", First);
    }
    Bed.SendToFolder();
    EXPECT_EQ(Bed.Run(), EFI_SUCCESS);
    const std::string Text = Bed.Firmware.Text();
    const std::string Sent = "Report sent: " + kFolder + kFile + " (201 Created)\r\n";
    const std::string Saved = "Report saved as \\tarvik\\" + Name + ". Press a key to go on (30 s).\r\n";
    ASSERT_GE(Text.size(), Sent.size() + Saved.size());
    EXPECT_EQ(Text.substr(Text.size() - Sent.size() - Saved.size()), Sent + Saved);
    const auto File = Bed.Volume.Contents().at("tarvik\\" + Name).Bytes;
    // The saved file is UCS-2 with a byte-order mark and CR LF; the body is
    // the same text in UTF-8 with LF.
    std::u16string Saved16;
    for (size_t I = 2; I + 1 < File.size(); I += 2) {
      Saved16.push_back(static_cast<char16_t>(File[I] | (File[I + 1] << 8)));
    }
    EXPECT_EQ(Bed.Network.Body, WithLf(ToUtf8(Saved16)));
    const bool Compared =
        Bed.Network.Body.find("\nUnchanged since \\tarvik\\GenuineIntel-000506E3-001.txt.\nRaw answers\n") !=
        std::string::npos;
    EXPECT_EQ(Compared, Second);
    EXPECT_EQ(Bed.Firmware.OutstandingPools(), 0u);
    First = File;
  }
}

// tarvik.efi with the stick's options sends the very text the stick sends.
TEST(UploadTest, TheShellAndTheStickSendTheSameText) {
  std::string Stick;
  {
    StickBed Bed;
    Bed.SendToFolder();
    Bed.Run();
    Stick = Bed.Network.Body;
  }
  TestFirmware Firmware;
  FakeNetwork Network(Firmware);
  Network.AddNic({});
  RunUpload(Network, Firmware, u"tarvik.efi -a -l -m -s -c -u " + Wide(kFolder));
  EXPECT_NE(Stick.find("\nRaw answers\n"), std::string::npos);
  EXPECT_EQ(Network.Body, Stick);
}

// Loaded over HTTP (the image's file path ends in a URI node): no stick to
// read options from or save to; the report goes to reports/ beside the
// image's URL, or to -u's, and the sent line carries the key prompt.
TEST(UploadTest, AStickLoadedOverHttpSendsBesideItsUrlAndSavesNothing) {
  auto UriPath = [](const std::string &Url) {
    std::vector<UINT8> Path = {MESSAGING_DEVICE_PATH, MSG_URI_DP, static_cast<UINT8>(Url.size() + 4), 0};
    Path.insert(Path.end(), Url.begin(), Url.end());
    // The end node.
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, 0xFF, 4, 0});
    return Path;
  };
  const struct {
    const char *Name;
    std::string Url;
    std::u16string Options;
    std::string SentTo;  // empty: a file path without a URI, the stick as ever
  } Cases[] = {
      {"its folder", "http://10.0.2.100/tarvik/BOOTX64.EFI", u"", "http://10.0.2.100/tarvik/reports/" + kFile},
      {"-u wins", "http://10.0.2.100/tarvik/BOOTX64.EFI", u"-u http://a/r.txt", "http://a/r.txt"},
      {"no URL there", "", u"", ""},
  };
  for (const auto &C : Cases) {
    StickBed Bed;
    Bed.Volume.AddFolder("tarvik");
    Bed.Volume.AddFile("tarvik\\options.txt", Bytes("-u http://from.the.stick/"));
    std::vector<UINT8> Path = C.Url.empty() ? std::vector<UINT8>{END_DEVICE_PATH_TYPE, 0xFF, 4, 0} : UriPath(C.Url);
    Bed.Firmware.LoadedImage().FilePath = Path.data();
    if (!C.Options.empty()) {
      Bed.Firmware.SetLoadOptions(Ucs2(C.Options, false));
    }
    EXPECT_EQ(Bed.Run(), EFI_SUCCESS) << C.Name;
    const std::string Text = Bed.Firmware.Text();
    if (C.SentTo.empty()) {
      EXPECT_EQ(Bed.Network.Url.rfind("http://from.the.stick/", 0), 0u) << C.Name;
      EXPECT_NE(Text.find("Report saved as"), std::string::npos) << C.Name;
      continue;
    }
    EXPECT_EQ(Bed.Network.Url, C.SentTo) << C.Name;
    const std::string Last = "Report sent: " + C.SentTo + " (201 Created). Press a key to go on (30 s).\r\n";
    ASSERT_GE(Text.size(), Last.size()) << C.Name;
    EXPECT_EQ(Text.substr(Text.size() - Last.size()), Last) << C.Name;
    EXPECT_EQ(Text.find("Report saved"), std::string::npos) << C.Name;
    EXPECT_EQ(Text.find("not saved"), std::string::npos) << C.Name;
    EXPECT_EQ(Bed.Volume.List("tarvik"), std::vector<std::string>{"options.txt"}) << C.Name;
    EXPECT_EQ(Bed.Firmware.KeysWaiting(), 0u) << C.Name;
  }
}

}  // namespace
