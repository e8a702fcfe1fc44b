// The boot stick's comparison with its newest earlier report of the
// processor, on the host test bed's volume: which file it picks, what it
// prints after the check and keeps in the new file before the Raw answers,
// the files it names and skips, and the tool that prints the part again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "CpuArch.h"
#include "EarlierReport.h"
#include "FakeDisk.h"
#include "FakeVolume.h"
#include "LineForms.h"
#include "MsrSource.h"
#include "ReportDiff.h"
#include "Tarvik.h"
#include "TestSupport.h"
#include "TextCursor.h"
#include "Tool.h"
#include "Utf8.h"

namespace {

constexpr uint64_t kRevisionF0 = 0x000000F000000000ull;
constexpr uint64_t kRevisionF1 = 0x000000F100000000ull;
const std::string kPrompt = " Press a key to go on (30 s).";

// A Skylake client's signature, with leaf 7 and the extended leaves.
DumpCpu Skylake() {
  DumpCpu Cpu = CpuWithLimits(0x07, 0x80000008);
  Cpu.Set(0x01, 0x000506E3, 0x00010800, 0x7FFAFBBF, 0xBFEBFBFF);
  Cpu.Set(0x07, 0, 0, 0x029C67AF, 0, 0x9C000400);
  return Cpu;
}

std::string FromUcs2(const std::vector<UINT8> &Bytes, size_t From) {
  std::u16string Text;
  for (size_t I = From; I + 1 < Bytes.size(); I += 2) {
    Text += static_cast<char16_t>(Bytes[I] | (Bytes[I + 1] << 8));
  }
  return ToUtf8(Text);
}

std::vector<UINT8> ToUcs2(const std::string &Text, bool Bom = true) {
  std::vector<UINT8> Bytes;
  if (Bom) {
    Bytes = {0xFF, 0xFE};
  }
  for (const char C : Text) {
    Bytes.push_back(static_cast<UINT8>(C));
    Bytes.push_back(0);
  }
  return Bytes;
}

struct Boot {
  std::string Console;            // every line, CR LF
  std::string Saved;              // the last line, the one that says where
  std::string Name;               // the file it saved, in \tarvik\ (empty: none)
  std::string File;               // its text after the byte-order mark
  std::vector<std::string> Part;  // the comparison's lines, between the check and the saved line
  std::vector<UINTN> Pools;       // the size of each pool it asked for, in turn
  bool Tidy = false;
};

// One boot of the stick on Volume, the microcode revision MSR answering
// Revision.
Boot BootStick(DumpCpu &Cpu, FakeVolume &Volume, uint64_t Revision = kRevisionF0,
               const std::function<void(TestFirmware &)> &More = {}) {
  FakeMsrs Msrs;
  Msrs.Set(MSR_IA32_BIOS_SIGN_ID, Revision);
  FakeCpuArch Cpus;
  TestFirmware Firmware;
  Volume.AttachTo(Firmware);
  Firmware.InstallProtocol(EFI_CPU_ARCH_PROTOCOL_GUID, Cpus.Protocol());
  Firmware.PressKey(u' ');
  if (More) {
    More(Firmware);
  }
  const std::vector<std::string> Before = Volume.List("tarvik");
  SetMsrSource(&Msrs);
  RunStickEdition(Firmware, Cpu);
  SetMsrSource(nullptr);
  Boot B;
  B.Console = Firmware.Text();
  const std::vector<std::string> Lines = SplitCrLf(B.Console);
  B.Saved = Lines.empty() ? "" : Lines.back();
  bool In = false;
  for (size_t I = 0; I + 1 < Lines.size(); ++I) {
    In = In || ParseComparisonLine(AsLineText(Lines[I])).Kind != ComparisonLineKind::Other;
    if (In) {
      B.Part.push_back(Lines[I]);
    }
  }
  for (const std::string &Name : Volume.List("tarvik")) {
    if (std::find(Before.begin(), Before.end(), Name) == Before.end()) {
      B.Name = Name;
      B.File = FromUcs2(Volume.Contents().at("tarvik\\" + Name).Bytes, 2);
    }
  }
  for (const auto &Request : Firmware.PoolRequests()) {
    B.Pools.push_back(Request.second);
  }
  B.Tidy = Firmware.OutstandingPools() == 0 && !Firmware.BadFree() && Volume.OpenHandles() == 0;
  return B;
}

// The file holds what the console showed up to the saved line, the part
// included, then the Raw answers.
void ExpectFileHoldsConsole(const Boot &B) {
  const size_t Last = B.Console.rfind(B.Saved);
  ASSERT_NE(Last, std::string::npos);
  const std::string Shown = B.Console.substr(0, Last);
  ASSERT_GE(B.File.size(), Shown.size());
  EXPECT_EQ(B.File.substr(0, Shown.size()), Shown);
  EXPECT_EQ(B.File.substr(Shown.size(), 13), "Raw answers\r\n");
}

// The text of the file that Boot saved, as the stick saved it.
std::vector<UINT8> Saved(FakeVolume &Volume, const Boot &B) { return Volume.Contents().at("tarvik\\" + B.Name).Bytes; }

// The diff's own lines for two texts as the stick hands them to it.
std::vector<std::string> DiffLines(const std::string &Before, const std::string &After, const char *Name) {
  std::u16string A, B;
  for (const char C : Before) {
    A += static_cast<char16_t>(static_cast<unsigned char>(C));
  }
  for (const char C : After) {
    B += static_cast<char16_t>(static_cast<unsigned char>(C));
  }
  TestFirmware Firmware;
  KeepFirmwareContext(nullptr, Firmware.SystemTable());
  std::vector<std::string> Lines;
  const LineSink Sink = {
      [](VOID *Context, const CHAR8 *Line) { static_cast<std::vector<std::string> *>(Context)->emplace_back(Line); },
      &Lines};
  const DiffResult R =
      DiffReports({A.data(), A.size(), Name}, {B.data(), B.size(), "this boot"}, kComparisonIndent, Sink);
  EXPECT_EQ(R.Outcome, DiffResult::kChanged) << R.BadSide << " " << R.BadLine;
  return Lines;
}

const std::string kFirst = "GenuineIntel-000506E3-001.txt";
const std::string kSecond = "GenuineIntel-000506E3-002.txt";

// The line that names the first report as not compared, for Why.
std::string NotComparedLine(const std::string &Why) {
  return "Not compared: \\tarvik\\" + kFirst + " does not read as a report (" + Why + ").";
}

// A boot whose part is only that line, for Why, saves its report whole as
// the second all the same, and leaves nothing behind.
void ExpectNotComparedButSaved(const Boot &B, const std::string &Why) {
  EXPECT_EQ(B.Part, std::vector<std::string>{NotComparedLine(Why)});
  EXPECT_EQ(B.Saved, "Report saved as \\tarvik\\" + kSecond + "." + kPrompt);
  ExpectFileHoldsConsole(B);
  EXPECT_TRUE(B.Tidy);
}

TEST(StickComparisonTest, TheFirstReportOfAProcessorPrintsNothingAndItsFileIsAsBefore) {
  DumpCpu Cpu = Skylake();
  FakeVolume Volume;
  // Reports of other processors are not this one's earlier reports.
  Volume.AddFolder("tarvik");
  FakeVolume Other;
  DumpCpu Amd = Skylake();
  Amd.Set(0x00, 0x07, 0x68747541, 0x444D4163, 0x69746E65);
  const Boot OfAmd = BootStick(Amd, Other);
  DumpCpu Stepping = Skylake();
  Stepping.Set(0x01, 0x000506E4, 0x00010800, 0x7FFAFBBF, 0xBFEBFBFF);
  const Boot OfStepping = BootStick(Stepping, Other);
  for (const Boot *B : {&OfAmd, &OfStepping}) {
    Volume.AddFile("tarvik\\" + B->Name, Saved(Other, *B));
  }
  Volume.AddFile("tarvik\\GenuineIntel-000506E3-01.txt", ToUcs2("not a report's name"));
  Volume.AddFolder("tarvik\\GenuineIntel-000506E3-009.txt");

  FakeVolume Empty;
  const Boot Alone = BootStick(Cpu, Empty);
  const Boot First = BootStick(Cpu, Volume);
  EXPECT_EQ(First.Saved, "Report saved as \\tarvik\\" + kFirst + "." + kPrompt);
  EXPECT_TRUE(First.Part.empty()) << First.Part.front();
  EXPECT_EQ(First.File, Alone.File) << "byte-identical to a stick that holds nothing";
  EXPECT_EQ(First.Console, Alone.Console);
  EXPECT_TRUE(First.Tidy);
}

TEST(StickComparisonTest, ABootLikeTheLastSaysUnchangedAndTheFileSaysSo) {
  DumpCpu Cpu = Skylake();
  FakeVolume Volume;
  const Boot First = BootStick(Cpu, Volume);
  const Boot Second = BootStick(Cpu, Volume);
  EXPECT_EQ(Second.Name, kSecond);
  EXPECT_EQ(Second.Part, std::vector<std::string>{"Unchanged since \\tarvik\\" + kFirst + "."});
  ExpectFileHoldsConsole(Second);
  // The third compares with the second, whose own part is no difference.
  const Boot Third = BootStick(Cpu, Volume);
  EXPECT_EQ(Third.Part, std::vector<std::string>{"Unchanged since \\tarvik\\" + kSecond + "."});
  EXPECT_TRUE(First.Tidy && Second.Tidy && Third.Tidy);
}

// Each change as the diff writes it, under the lead line, and the same
// lines in the file.
TEST(StickComparisonTest, AChangeIsNamedUnderTheLeadLine) {
  struct Case {
    const char *What;
    std::function<void(DumpCpu &)> Change;
    uint64_t Revision;
    std::vector<std::string> Expected;  // lines that the part holds, in order
  };
  const Case Cases[] = {
      {"one field: AVX2 gone",
       [](DumpCpu &C) { C.Set(0x07, 0, 0, 0x029C67AF & ~(1u << 5), 0, 0x9C000400); },
       kRevisionF0,
       {"  CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS (Leaf 00000007, Sub-Leaf 00000000)",
        "  EBX: 029C67AF -> 029C678F",
        "  AVX2: 1 -> 0"}},
      {"a register no line shows: leaf 7 EDX bit 10 (md_clear)",
       [](DumpCpu &C) { C.Set(0x07, 0, 0, 0x029C67AF, 0, 0x9C000000); },
       kRevisionF0,
       {"  EDX: 9C000400 -> 9C000000"}},
      {"the microcode",
       [](DumpCpu &) {},
       kRevisionF1,
       {"  Machine state", "  Microcode revision: 000000F0 -> 000000F1"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    DumpCpu Cpu = Skylake();
    FakeVolume Volume;
    BootStick(Cpu, Volume);
    C.Change(Cpu);
    const Boot Second = BootStick(Cpu, Volume, C.Revision);
    ASSERT_FALSE(Second.Part.empty());
    EXPECT_EQ(Second.Part[0], "Changed since \\tarvik\\" + kFirst + ":");
    size_t At = 1;
    for (const std::string &Line : C.Expected) {
      const auto Found = std::find(Second.Part.begin() + static_cast<std::ptrdiff_t>(At), Second.Part.end(), Line);
      EXPECT_NE(Found, Second.Part.end()) << Line;
      At = Found == Second.Part.end() ? At : static_cast<size_t>(Found - Second.Part.begin()) + 1;
    }
    ExpectFileHoldsConsole(Second);
    EXPECT_EQ(Second.Saved, "Report saved as \\tarvik\\" + kSecond + "." + kPrompt);
  }
}

// An earlier report without the machine state section (saved before the
// stick read it): that section is named, not compared.
TEST(StickComparisonTest, ASectionOnlyThisBootHasIsNamedNotCompared) {
  DumpCpu Cpu = Skylake();
  FakeVolume Volume;
  const Boot First = BootStick(Cpu, Volume);
  std::string Text = First.File;
  const size_t Title = Text.find("\r\nMachine state\r\n");
  ASSERT_NE(Title, std::string::npos);
  size_t End = Text.find("\r\n", Title + 2);
  while (Text.compare(End + 2, 2, "  ") == 0) {
    End = Text.find("\r\n", End + 2);
  }
  Text.erase(Title, End - Title);
  FakeVolume Older;
  Older.AddFolder("tarvik");
  Older.AddFile("tarvik\\" + kFirst, ToUcs2(Text));
  const Boot Second = BootStick(Cpu, Older);
  ASSERT_FALSE(Second.Part.empty());
  EXPECT_NE(std::find(Second.Part.begin(), Second.Part.end(), "  Not compared: Machine state (only in this boot)"),
            Second.Part.end());
  ExpectFileHoldsConsole(Second);
}

// A comparison that cannot have its pool says so, as a file that cannot be
// read does; the report is saved all the same and nothing is left.
TEST(StickComparisonTest, NoPoolForTheComparisonIsSaid) {
  DumpCpu Cpu = Skylake();
  FakeVolume Probe;
  const Boot First = BootStick(Cpu, Probe);
  const Boot Second = BootStick(Cpu, Probe);
  // The diff's copy of the earlier file's text: one byte a character, and
  // its end.
  const UINTN Copy = (Saved(Probe, First).size() - 2) / 2 + 1;
  const auto At = std::find(Second.Pools.begin(), Second.Pools.end(), Copy);
  ASSERT_NE(At, Second.Pools.end());
  const size_t Number = static_cast<size_t>(At - Second.Pools.begin()) + 1;
  FakeVolume Volume;
  BootStick(Cpu, Volume);
  const Boot Failed = BootStick(Cpu, Volume, kRevisionF0, [&](TestFirmware &F) { F.FailAllocationNumber(Number); });
  ExpectNotComparedButSaved(Failed, "EFI_OUT_OF_RESOURCES");
}

// The newest is the highest number, whatever the order the folder lists
// them in, and the new file takes the number after the first free one.
TEST(StickComparisonTest, TheHighestNumberedReportOfTheProcessorIsChosen) {
  DumpCpu Cpu = Skylake();
  FakeVolume Scratch;
  const Boot F0 = BootStick(Cpu, Scratch);
  const Boot F1 = BootStick(Cpu, Scratch, kRevisionF1);
  FakeVolume Volume;
  Volume.AddFolder("tarvik");
  Volume.AddFile("tarvik\\GENUINEINTEL-000506E3-007.TXT", Saved(Scratch, F1));
  Volume.AddFile("tarvik\\GenuineIntel-000506E3-003.txt", Saved(Scratch, F0));
  Volume.AddFile("tarvik\\" + kFirst, Saved(Scratch, F0));
  const Boot Next = BootStick(Cpu, Volume, kRevisionF1);
  EXPECT_EQ(Next.Part, std::vector<std::string>{"Unchanged since \\tarvik\\GENUINEINTEL-000506E3-007.TXT."});
  EXPECT_EQ(Next.Name, kSecond);
}

// A file that is not a report (damaged, not the stick's UCS-2, too big) is
// named with where it stops reading, and the report is saved all the same.
TEST(StickComparisonTest, AFileThatDoesNotReadAsAReportIsNamedAndSkipped) {
  DumpCpu Cpu = Skylake();
  FakeVolume Scratch;
  const Boot F0 = BootStick(Cpu, Scratch);
  std::string Damaged = F0.File;
  const size_t Leaf1 = Damaged.find("CPUID_VERSION_INFO (Leaf 00000001)\r\n");
  ASSERT_NE(Leaf1, std::string::npos);
  const size_t Line =
      static_cast<size_t>(std::count(Damaged.begin(), Damaged.begin() + static_cast<std::ptrdiff_t>(Leaf1), '\n')) + 2;
  const size_t Registers = Damaged.find("\r\n", Leaf1) + 2;
  Damaged.replace(Registers, 2, "\xA0 ");
  std::vector<UINT8> Big = Saved(Scratch, F0);
  Big.resize(kMaxEarlierReportBytes + 2, ' ');
  struct Case {
    const char *What;
    std::vector<UINT8> Bytes;
    std::string Why;
  };
  const Case Cases[] = {
      {"a register line with a stray byte", ToUcs2(Damaged), "line " + std::to_string(Line)},
      {"UTF-8, not UCS-2", std::vector<UINT8>(F0.File.begin(), F0.File.end()), "line 1"},
      {"empty", {}, "line 1"},
      {"over 4 MiB", Big, "over 4 MiB"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    FakeVolume Volume;
    Volume.AddFolder("tarvik");
    Volume.AddFile("tarvik\\" + kFirst, C.Bytes);
    const Boot B = BootStick(Cpu, Volume);
    ExpectNotComparedButSaved(B, C.Why);
  }
}

// Where the stick's FAT can be read, the earlier file is found in it by its
// long name, and one whose own chain is not sound for its size is named, not
// asked of the firmware's driver.
TEST(StickComparisonTest, TheFileIsReadOnlyWhenItsChainIsSound) {
  DumpCpu Cpu = Skylake();
  FakeVolume Scratch;
  const Boot F0 = BootStick(Cpu, Scratch);
  const std::vector<UINT8> Bytes = Saved(Scratch, F0);
  const auto Size = static_cast<UINT32>(Bytes.size());
  const UINT32 Clusters = (Size + 511) / 512;
  std::vector<UINT32> Chain;
  for (UINT32 C = 0; C < Clusters; ++C) {
    Chain.push_back(6 + C);
  }
  struct Case {
    const char *What;
    std::function<void(FakeDisk &)> Make;
    std::string Part;
  };
  const std::u16string Long(kFirst.begin(), kFirst.end());
  const Case Cases[] = {
      {"sound",
       [&](FakeDisk &D) { D.AddFolderFile(5, "GENUIN~1TXT", Chain, Size, Long); },
       "Unchanged since \\tarvik\\" + kFirst + "."},
      {"looping",
       [&](FakeDisk &D) {
         D.AddFolderFile(5, "GENUIN~1TXT", Chain, Size, Long);
         D.SetFatEntry(Chain.back(), Chain[1]);
       },
       NotComparedLine("its clusters are damaged")},
      {"shorter than its size",
       [&](FakeDisk &D) {
         D.AddFolderFile(5, "GENUIN~1TXT", {6, 7}, Size, Long);
       },
       NotComparedLine("its clusters are damaged")},
      {"listed by the driver, not in the FAT", [](FakeDisk &) {}, NotComparedLine("not found in the FAT")},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    FakeVolume Volume;
    Volume.AddFolder("tarvik");
    Volume.AddFile("tarvik\\" + kFirst, Bytes);
    FakeDisk Disk(12);
    Disk.AddRootFolder("TARVIK     ", {5});
    C.Make(Disk);
    const Boot B = BootStick(Cpu, Volume, kRevisionF0, [&](TestFirmware &F) { Disk.AttachTo(F); });
    EXPECT_EQ(B.Part, std::vector<std::string>{C.Part});
    EXPECT_EQ(B.Saved, "Report saved as \\tarvik\\" + kSecond + "." + kPrompt);
  }
}

// The part holds at most 200 of the diff's lines, and says how many more.
TEST(StickComparisonTest, ThePartIsCappedAtTwoHundredLines) {
  DumpCpu Before = CpuWithLimits(0x16, 0x80000008);
  DumpCpu After = CpuWithLimits(0x16, 0x80000008);
  for (uint32_t Leaf = 1; Leaf <= 0x16; ++Leaf) {
    for (uint32_t SubLeaf = 0; SubLeaf < 4; ++SubLeaf) {
      Before.Set(Leaf, SubLeaf, 0x11111111 * (SubLeaf + 1), 0x01010101, 0x10101010, 0x00FF00FF);
      After.Set(Leaf, SubLeaf, 0x22222222 * (SubLeaf + 1), 0x02020202, 0x20202020, 0xFF00FF00);
    }
  }
  Before.Set(0x01, 0x000506E3, 0x00010800, 0x7FFAFBBF, 0xBFEBFBFF);
  After.Set(0x01, 0x000506E3, 0x00020800, 0x7FFAFBBE, 0xBFEBFBFE);
  FakeVolume Volume;
  const Boot First = BootStick(Before, Volume);
  const Boot Second = BootStick(After, Volume);
  const size_t RawAt = Second.File.find("Raw answers\r\n");
  const std::vector<std::string> All =
      DiffLines(First.File,
                Second.File.substr(0, Second.File.find(Second.Part[0])) + Second.File.substr(RawAt),
                ("\\tarvik\\" + kFirst).c_str());
  ASSERT_GT(All.size(), kMaxComparisonLines + 1);
  ASSERT_EQ(Second.Part.size(), kMaxComparisonLines + 2);
  EXPECT_EQ(Second.Part[0], "Changed since \\tarvik\\" + kFirst + ":");
  EXPECT_EQ(std::vector<std::string>(Second.Part.begin() + 1, Second.Part.end() - 1),
            std::vector<std::string>(All.begin(), All.begin() + kMaxComparisonLines));
  EXPECT_EQ(Second.Part.back(), "  ... and " + std::to_string(All.size() - kMaxComparisonLines) + " more lines");
  ExpectFileHoldsConsole(Second);
}

// The tool prints the file's lines as saved, the part included, and the
// JSON carries it as its comparison member.
TEST(StickComparisonTest, TheToolPrintsThePartAgain) {
  DumpCpu Cpu = Skylake();
  FakeVolume Volume;
  BootStick(Cpu, Volume);
  const Boot Second = BootStick(Cpu, Volume, kRevisionF1);
  ASSERT_FALSE(Second.Part.empty());
  char Template[] = "/tmp/tarvik-comparison-XXXXXX";
  const std::string Dir = mkdtemp(Template);
  const std::string Path = Dir + "/" + Second.Name;
  {
    const std::vector<UINT8> Bytes = Saved(Volume, Second);
    FILE *F = fopen(Path.c_str(), "wb");
    fwrite(Bytes.data(), 1, Bytes.size(), F);
    fclose(F);
  }
  std::string Expected = Second.File.substr(0, Second.File.find("Raw answers\r\n"));
  std::string Lf;
  for (const char C : Expected) {
    if (C != '\r') {
      Lf += C;
    }
  }
  const ToolRun Text = RunTool({"-a", "-c", "-l", "-m", "-s", Path}, "test");
  EXPECT_EQ(Text.Out, Lf);
  const ToolRun Json = RunTool({"-a", "-c", "-l", "-m", "-s", "--json", Path}, "test");
  EXPECT_NE(Json.Out.find(",\"comparison\":{\"outcome\":\"changed\",\"with\":\"\\\\tarvik\\\\" + kFirst +
                          "\",\"lines\":[\"  Machine state\",\"  Microcode revision: 000000F0 -> 000000F1\""),
            std::string::npos)
      << Json.Out.substr(Json.Out.size() > 400 ? Json.Out.size() - 400 : 0);
  // Read back from its JSON, the part is written again as it was.
  const std::string JsonPath = Dir + "/report.json";
  {
    FILE *F = fopen(JsonPath.c_str(), "wb");
    fwrite(Json.Out.data(), 1, Json.Out.size(), F);
    fclose(F);
  }
  const ToolRun Again = RunTool({"--json", JsonPath}, "test");
  const auto Member = [](const std::string &Document) {
    const size_t At = Document.find(",\"comparison\":");
    return At == std::string::npos ? std::string("(none)") : Document.substr(At);
  };
  EXPECT_EQ(Member(Again.Out), Member(Json.Out));
  std::string PartText;
  for (const std::string &Line : Second.Part) {
    PartText += Line + "\n";
  }
  const std::string Plain = RunTool({JsonPath}, "test").Out;
  EXPECT_EQ(Plain.substr(Plain.size() > PartText.size() ? Plain.size() - PartText.size() : 0), PartText);
  std::remove(JsonPath.c_str());
  std::remove(Path.c_str());
  rmdir(Dir.c_str());
}

}  // namespace
