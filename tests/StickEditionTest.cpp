// The boot stick edition on the host test bed: the report as tarvik.efi
// prints it, saved as a new file in \tarvik\ of a fake volume with the bytes
// the UEFI shell's redirection writes, one line saying where or why not,
// nothing partial left, existing files untouched, and the wait for a key
// that ends on a key or after 30 seconds.
#include <gtest/gtest.h>

#include <functional>

#include "FakeDisk.h"
#include "FakeVolume.h"
#include "StickEdition.h"
#include "StickFiles.h"
#include "TestSupport.h"
#include "Utf8.h"

namespace {

const std::string kName = "GenuineIntel-000506E3-001.txt";
const std::string kPrompt = " Press a key to go on (30 s).";

std::vector<UINT8> ShellFileBytes(const std::u16string &Text) {
  std::vector<UINT8> Bytes = {0xFF, 0xFE};
  for (char16_t C : Text) {
    Bytes.push_back(static_cast<UINT8>(C & 0xFF));
    Bytes.push_back(static_cast<UINT8>(C >> 8));
  }
  return Bytes;
}

// A saved file: the console's report, then the Raw answers section that
// only the file holds (empty Raw: the file has none).
struct SavedFile {
  std::u16string Report;
  std::u16string Raw;
};

SavedFile ReadSaved(const std::vector<UINT8> &Bytes) {
  std::u16string Text;
  for (size_t I = 2; I + 1 < Bytes.size(); I += 2) {
    Text += static_cast<char16_t>(Bytes[I] | (Bytes[I + 1] << 8));
  }
  EXPECT_EQ(ShellFileBytes(Text), Bytes) << "a UCS-2 file with a byte-order mark";
  const size_t Raw = Text.find(u"\r\nRaw answers\r\n");
  if (Raw == std::u16string::npos) {
    return {Text, u""};
  }
  return {Text.substr(0, Raw + 2), Text.substr(Raw + 2)};
}

// The file holds what the console showed, and the Raw answers after it.
void ExpectSavedReport(const std::vector<UINT8> &Bytes, const std::u16string &Console) {
  const SavedFile Saved = ReadSaved(Bytes);
  EXPECT_EQ(Saved.Report, Console);
  EXPECT_FALSE(Saved.Raw.empty()) << "no Raw answers section";
}

// What tarvik.efi prints in the shell; with the flags of the options that
// the edition always turns on (kStickEditionOptions), what the stick prints.
constexpr const char16_t *kStickFlags = u"tarvik.efi -a -l -m -s -c";
std::u16string PlainReport(DumpCpu &Cpu, const char16_t *CommandLine = kStickFlags) {
  TestFirmware Firmware;
  Firmware.SetCommandLine(CommandLine);
  RunApplication(Firmware, Cpu);
  return Firmware.Output();
}

struct StickRun {
  EFI_STATUS Status = 0;
  std::u16string Console;
  std::string LastLine;       // the line after the report
  std::u16string BeforeLast;  // the console up to that line
  size_t Waits = 0;
  UINT64 WaitedTime = 0;
  size_t KeysLeft = 0;
  bool Tidy = false;  // no pool, event or file handle left over, no endless wait
  std::map<std::u16string, TestFirmware::Variable> Variables;  // after the run
  std::vector<std::string> Events;
};

StickRun RunStick(DumpCpu &Cpu, FakeVolume *Volume, const std::function<void(TestFirmware &)> &Setup = {}) {
  StickRun R;
  TestFirmware Firmware;
  if (Volume != nullptr) {
    Volume->AttachTo(Firmware);
  }
  if (Setup) {
    Setup(Firmware);
  }
  R.Status = RunStickEdition(Firmware, Cpu);
  R.Console = Firmware.Output();
  const size_t End = R.Console.size() >= 2 ? R.Console.rfind(u"\r\n", R.Console.size() - 3) : std::u16string::npos;
  const size_t Start = End == std::u16string::npos ? 0 : End + 2;
  R.BeforeLast = R.Console.substr(0, Start);
  R.LastLine = ToUtf8(R.Console.substr(Start));
  if (R.LastLine.size() >= 2) {
    R.LastLine.resize(R.LastLine.size() - 2);
  }
  R.Waits = Firmware.Waits();
  R.WaitedTime = Firmware.WaitedTime();
  R.KeysLeft = Firmware.KeysWaiting();
  R.Variables = Firmware.Variables();
  R.Events = Firmware.Events();
  R.Tidy = Firmware.OutstandingPools() == 0 && !Firmware.BadFree() && Firmware.OpenEvents() == 0 &&
           !Firmware.EndlessWait() && (Volume == nullptr || Volume->OpenHandles() == 0);
  return R;
}

void PressKey(TestFirmware &F) { F.PressKey(u' '); }

TEST(StickEditionTest, SavesTheReportAsTheShellWouldWriteItAndSaysWhere) {
  DumpCpu Cpu = SmallIntelCpu();
  const std::u16string Plain = PlainReport(Cpu);
  FakeVolume Volume;
  Volume.AddFolder("EFI");
  Volume.AddFile("notes.txt", {'k', 'e', 'e', 'p'});
  const auto Before = Volume.Contents();

  const StickRun Run = RunStick(Cpu, &Volume, PressKey);
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_EQ(Run.BeforeLast, Plain) << "the console shows tarvik.efi's report, then one line";
  EXPECT_EQ(Run.LastLine, "Report saved as \\tarvik\\" + kName + "." + kPrompt);
  EXPECT_EQ(Volume.List("tarvik"), std::vector<std::string>{kName});
  const auto After = Volume.Contents();
  ASSERT_TRUE(After.count("tarvik\\" + kName));
  ExpectSavedReport(After.at("tarvik\\" + kName).Bytes, Plain);
  for (const auto &[Path, Entry] : Before) {
    EXPECT_EQ(After.at(Path), Entry) << Path;
  }
  EXPECT_EQ(After.size(), Before.size() + 2) << "the folder and the file, nothing else";
  EXPECT_TRUE(Run.Tidy);
}

// U-Boot's bootefi passes its bootargs, a kernel's arguments as Debian
// ships them: the words are named on the console before the report, kept
// out of the file, and the report is saved all the same.
TEST(StickEditionTest, AFirmwaresForeignBootArgumentsCostNoReport) {
  DumpCpu Cpu = SmallIntelCpu();
  const std::u16string Plain = PlainReport(Cpu);
  FakeVolume Volume;
  const StickRun Run = RunStick(Cpu, &Volume, [](TestFirmware &F) {
    std::vector<UINT8> Bytes;
    for (char16_t C : std::u16string(u"root=/dev/sdb3 init=/sbin/init rootwait ro")) {
      Bytes.push_back(static_cast<UINT8>(C & 0xFF));
      Bytes.push_back(static_cast<UINT8>(C >> 8));
    }
    Bytes.insert(Bytes.end(), {0, 0});
    F.SetLoadOptions(Bytes);
    F.PressKey(u' ');
  });
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_EQ(Run.BeforeLast, u"tarvik: ignored boot arguments: root=/dev/sdb3 init=/sbin/init rootwait ro\r\n" + Plain);
  EXPECT_EQ(Run.LastLine, "Report saved as \\tarvik\\" + kName + "." + kPrompt);
  ExpectSavedReport(Volume.Contents().at("tarvik\\" + kName).Bytes, Plain);
  EXPECT_TRUE(Run.Tidy);
}

// The stick's report goes on with the further leaves, as tarvik.efi -l
// prints them, and saves them too.
TEST(StickEditionTest, ReportAndFileHoldTheFurtherLeaves) {
  DumpCpu Cpu = SmallIntelCpu();
  Cpu.Set(0x01, 0x000506E3, 0x00010800, 0x80000000, 0);  // under a hypervisor
  Cpu.Set(0x40000000, 0x40000001, 0x54474354, 0x43544743, 0x47435447);
  const std::u16string Expected = PlainReport(Cpu);
  ASSERT_NE(Expected, PlainReport(Cpu, u"tarvik.efi -a"));
  ASSERT_NE(ToUtf8(Expected).find("\r\nCPUID_HYPERVISOR_SIGNATURE (Leaf 40000000)\r\n"), std::string::npos);

  FakeVolume Volume;
  const StickRun Run = RunStick(Cpu, &Volume, PressKey);
  EXPECT_EQ(Run.BeforeLast, Expected);
  ExpectSavedReport(Volume.Contents().at("tarvik\\" + Volume.List("tarvik").at(0)).Bytes, Expected);
}

TEST(StickEditionTest, EachBootAddsANewFileAndNeverOpensAnExistingOneForWriting) {
  DumpCpu Cpu = SmallIntelCpu();
  FakeVolume Volume;
  Volume.AddFolder("TARVIK");
  // FAT names match in either case: this one takes number 001.
  Volume.AddFile("TARVIK\\GENUINEINTEL-000506E3-001.TXT", {'o', 'l', 'd'});
  const StickRun First = RunStick(Cpu, &Volume, PressKey);
  const auto AfterFirst = Volume.Contents();
  const StickRun Second = RunStick(Cpu, &Volume, PressKey);
  EXPECT_EQ(First.LastLine, "Report saved as \\tarvik\\GenuineIntel-000506E3-002.txt." + kPrompt);
  EXPECT_EQ(Second.LastLine, "Report saved as \\tarvik\\GenuineIntel-000506E3-003.txt." + kPrompt);
  const auto AfterSecond = Volume.Contents();
  EXPECT_EQ(AfterSecond.at("TARVIK\\GENUINEINTEL-000506E3-001.TXT").Bytes, (std::vector<UINT8>{'o', 'l', 'd'}));
  EXPECT_EQ(AfterSecond.at("TARVIK\\GenuineIntel-000506E3-002.txt"),
            AfterFirst.at("TARVIK\\GenuineIntel-000506E3-002.txt"));
  EXPECT_EQ(AfterSecond.size(), AfterFirst.size() + 1);
  EXPECT_EQ(Volume.ExistingOpenedForWrite(), 0u);
  EXPECT_TRUE(First.Tidy && Second.Tidy);
}

TEST(StickEditionTest, NameHoldsTheVendorInNameCharactersAndTheLeaf1Signature) {
  const struct {
    uint32_t MaxBasic;
    uint32_t Ebx, Edx, Ecx;  // leaf 0x00, vendor text order
    std::string Name;
  } Cases[] = {
      {0x01, 0x68747541, 0x69746E65, 0x444D4163, "AuthenticAMD-000506E3-001.txt"},
      {0x01, 0x09726154, 0x0D6B6976, 0x0A555043, "Tar_vik_CPU_-000506E3-001.txt"},  // "Tar\tvik\rCPU\n"
      {0x01, 0x00006547, 0, 0, "Ge__________-000506E3-001.txt"},                    // NUL bytes
      {0x00, 0x756E6547, 0x49656E69, 0x6C65746E, "GenuineIntel-00000000-001.txt"},  // no leaf 0x01
  };
  for (const auto &C : Cases) {
    DumpCpu Cpu = SmallIntelCpu();
    Cpu.Set(0x00, C.MaxBasic, C.Ebx, C.Ecx, C.Edx);
    FakeVolume Volume;
    const StickRun Run = RunStick(Cpu, &Volume, PressKey);
    EXPECT_EQ(Volume.List("tarvik"), std::vector<std::string>{C.Name});
    EXPECT_EQ(Run.LastLine, "Report saved as \\tarvik\\" + C.Name + "." + kPrompt);
  }
}

TEST(StickEditionTest, AReportLargerThanTheFirstCopyBufferIsSavedWhole) {
  DumpCpu Cpu = CpuWithLimits(0x17, 0x80000008);
  Cpu.SetAllSubLeaves(0x04, 0xFFFFFFE1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  Cpu.SetAllSubLeaves(0x0B, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  const std::u16string Plain = PlainReport(Cpu);
  ASSERT_GT(Plain.size(), 70000u);
  FakeVolume Volume;
  const StickRun Run = RunStick(Cpu, &Volume, PressKey);
  const auto Files = Volume.List("tarvik");
  ASSERT_EQ(Files.size(), 1u);
  ExpectSavedReport(Volume.Contents().at("tarvik\\" + Files[0]).Bytes, Plain);
  EXPECT_TRUE(Run.Tidy);
}

// Every way the save can fail: one line naming why, the report still on the
// console, the volume exactly as before, and the wait still there.
TEST(StickEditionTest, FailedSaveSaysWhyAndLeavesTheVolumeAsItWas) {
  const std::string NotSaved = "Report not saved: ";
  const struct {
    const char *Name;
    std::function<void(FakeVolume &)> Volume;
    std::string Line;
    bool Attach = true;
    // What the comparison with the newest earlier report says before it.
    std::u16string Compared = u"";
  } Cases[] = {
      {"write-protected",
       [](FakeVolume &V) { V.WriteProtect(true); },
       "the medium is write-protected (EFI_WRITE_PROTECTED)."},
      {"write-protected, folder there",
       [](FakeVolume &V) {
         V.AddFolder("tarvik");
         V.WriteProtect(true);
       },
       "the medium is write-protected (EFI_WRITE_PROTECTED)."},
      {"full: no room for the folder",
       [](FakeVolume &V) { V.SetFreeBytes(0); },
       "the volume is full (EFI_VOLUME_FULL)."},
      {"full half way, folder made for it",
       [](FakeVolume &V) { V.SetFreeBytes(FakeVolume::kFolderBytes + 1000); },
       "the volume is full (EFI_VOLUME_FULL)."},
      {"full half way, folder there",
       [](FakeVolume &V) {
         V.AddFolder("tarvik");
         V.SetFreeBytes(1000);
       },
       "the volume is full (EFI_VOLUME_FULL)."},
      {"full half way, the write cut short without an error",
       [](FakeVolume &V) {
         V.AddFolder("tarvik");
         V.SetFreeBytes(1000);
         V.ReportFreeBytes(1 << 20);  // the firmware claims the room
         V.CutWritesShort(true);
       },
       "the volume is full (EFI_VOLUME_FULL)."},
      {"write fails half way", [](FakeVolume &V) { V.FailWritesAfter(100); }, "the device failed (EFI_DEVICE_ERROR)."},
      // A volume that claims room it does not have: what was made goes again.
      {"claims room, the folder cannot be made",
       [](FakeVolume &V) {
         V.SetFreeBytes(0);
         V.ReportFreeBytes(size_t{1} << 20);
       },
       "the volume is full (EFI_VOLUME_FULL)."},
      {"claims room, the folder made, the file half written",
       [](FakeVolume &V) {
         V.SetFreeBytes(FakeVolume::kFolderBytes + 1000);
         V.ReportFreeBytes(size_t{1} << 20);
       },
       "the volume is full (EFI_VOLUME_FULL)."},
      {"\\tarvik a file",
       [](FakeVolume &V) { V.AddFile("TARVIK", {'x'}); },
       "\\tarvik is a file, not a folder (EFI_ACCESS_DENIED)."},
      // What a FAT driver leaves for a folder it failed to make on a full
      // volume: an entry that reads as the root folder.
      {"\\tarvik lists the root",
       [](FakeVolume &V) {
         V.AddFile("notes.txt", {'k'});
         V.AddBrokenFolder("tarvik");
       },
       "the folder \\tarvik\\ is damaged (EFI_VOLUME_CORRUPTED); check the stick (chkdsk, fsck.fat)."},
      {"flush fails", [](FakeVolume &V) { V.FailFlush(true); }, "the device failed (EFI_DEVICE_ERROR)."},
      {"damaged file system",
       [](FakeVolume &V) { V.FailOpenVolume(EFI_VOLUME_CORRUPTED); },
       "the file system is damaged (EFI_VOLUME_CORRUPTED)."},
      {"a status without a text",
       [](FakeVolume &V) { V.FailOpenVolume(EfiErrorCode(0x1F)); },
       "the firmware returned an error (EFI error 0x1F)."},
      {"no file system on the boot device",
       [](FakeVolume &) {},
       "the boot device has no file system to write to (EFI_UNSUPPORTED).",
       false},
      {"every name taken",
       [](FakeVolume &V) {
         V.AddFolder("tarvik");
         for (int N = 1; N <= 999; ++N) {
           char Name[64];
           std::snprintf(Name, sizeof Name, "tarvik\\GenuineIntel-000506E3-%03d.txt", N);
           V.AddFile(Name, {});
         }
       },
       "\\tarvik\\ holds 999 reports of this processor already.",
       true,
       u"Not compared: \\tarvik\\GenuineIntel-000506E3-999.txt does not read as a report (line 1).\r\n"},
  };
  for (const auto &C : Cases) {
    DumpCpu Cpu = SmallIntelCpu();
    const std::u16string Plain = PlainReport(Cpu);
    FakeVolume Volume;
    C.Volume(Volume);
    const auto Before = Volume.Contents();
    const StickRun Run = RunStick(Cpu, &Volume, [&](TestFirmware &F) {
      if (!C.Attach) {
        F.LoadedImage().DeviceHandle = &F;  // a device without a file system
      }
      PressKey(F);
    });
    Volume.WriteProtect(false);
    EXPECT_EQ(Run.Status, EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Run.BeforeLast, Plain + C.Compared) << C.Name;
    EXPECT_EQ(Run.LastLine, NotSaved + C.Line + kPrompt) << C.Name;
    EXPECT_EQ(Volume.Contents(), Before) << C.Name << ": nothing partial, nothing changed";
    EXPECT_EQ(Run.Waits, 1u) << C.Name;
    EXPECT_TRUE(Run.Tidy) << C.Name;
  }
}

// Free space in whole clusters, as GetInfo reports it: a volume with room
// for the folder (when it must be made) and every cluster of the file saves;
// one cluster less is refused before anything is created.
TEST(StickEditionTest, AVolumeFullToTheLastClusterIsRefusedBeforeAnythingIsMade) {
  DumpCpu Cpu = SmallIntelCpu();
  FakeVolume Roomy;
  RunStick(Cpu, &Roomy, PressKey);
  const size_t FileBytes = Roomy.Contents().at("tarvik\\" + kName).Bytes.size();
  const size_t FileClusters = (FileBytes + FakeVolume::kClusterBytes - 1) / FakeVolume::kClusterBytes;
  const size_t Cluster = FakeVolume::kClusterBytes;
  const struct {
    const char *Name;
    bool FolderThere;
    size_t FreeBytes;
    bool Saved;
    EFI_STATUS GetInfoStatus = EFI_SUCCESS;
  } Cases[] = {
      {"room for the folder and the file", false, (FileClusters + 1) * Cluster, true},
      {"a byte short", false, (FileClusters + 1) * Cluster - 1, false},
      {"room for the file, not the folder", false, FileClusters * Cluster, false},
      {"folder there, room for the file", true, FileClusters * Cluster, true},
      {"folder there, a cluster short", true, (FileClusters - 1) * Cluster, false},
      {"no free cluster", false, 0, false},
      {"no free cluster, folder there", true, 0, false},
      // A firmware that does not tell its free space: the writes decide.
      {"free space unknown", false, (FileClusters + 1) * Cluster, true, EFI_UNSUPPORTED},
  };
  for (const auto &C : Cases) {
    FakeVolume Volume;
    if (C.FolderThere) {
      Volume.AddFolder("tarvik");
    }
    Volume.SetFreeBytes(C.FreeBytes);
    Volume.FailGetInfo(C.GetInfoStatus);
    const auto Before = Volume.Contents();
    const StickRun Run = RunStick(Cpu, &Volume, PressKey);
    if (C.Saved) {
      EXPECT_EQ(Run.LastLine, "Report saved as \\tarvik\\" + kName + "." + kPrompt) << C.Name;
      EXPECT_EQ(Volume.List("tarvik"), std::vector<std::string>{kName}) << C.Name;
    } else {
      EXPECT_EQ(Run.LastLine, "Report not saved: the volume is full (EFI_VOLUME_FULL)." + kPrompt) << C.Name;
      EXPECT_EQ(Volume.Creates(), 0u) << C.Name << ": nothing made, not even for a moment";
      EXPECT_EQ(Volume.Contents(), Before) << C.Name;
    }
    EXPECT_TRUE(Run.Tidy) << C.Name;
  }
}

// A FAT driver asked for a folder on a volume that claimed room it did not
// have leaves a folder entry that reads as the root and cannot be removed:
// the line names it, and the next boot does not write into it.
TEST(StickEditionTest, AFolderTheFirmwareLeftBrokenIsNamedAndNotWrittenInto) {
  DumpCpu Cpu = SmallIntelCpu();
  FakeVolume Volume;
  Volume.SetFreeBytes(0);
  Volume.ReportFreeBytes(size_t{1} << 20);
  Volume.BreakFoldersThatDoNotFit(true);
  const StickRun First = RunStick(Cpu, &Volume, PressKey);
  EXPECT_EQ(First.LastLine,
            "Report not saved: the volume is full (EFI_VOLUME_FULL); the folder \\tarvik\\ made for it could not be "
            "removed; check the stick (chkdsk, fsck.fat)." +
                kPrompt);
  Volume.SetFreeBytes(size_t{1} << 20);
  const auto Before = Volume.Contents();
  const StickRun Second = RunStick(Cpu, &Volume, PressKey);
  EXPECT_EQ(Second.LastLine,
            "Report not saved: the folder \\tarvik\\ is damaged (EFI_VOLUME_CORRUPTED); check the stick (chkdsk, "
            "fsck.fat)." +
                kPrompt);
  EXPECT_EQ(Volume.Contents(), Before);
  EXPECT_TRUE(First.Tidy && Second.Tidy);
}

TEST(StickEditionTest, SavedOnlyWhenTheFileReadsBackAsWritten) {
  DumpCpu Cpu = SmallIntelCpu();
  FakeVolume Volume;
  Volume.LoseWrites(true);
  const StickRun Run = RunStick(Cpu, &Volume, PressKey);
  EXPECT_EQ(Run.LastLine, "Report not saved: the file did not read back as written (EFI_DEVICE_ERROR)." + kPrompt);
  EXPECT_TRUE(Volume.Contents().empty()) << "the empty file and its folder are removed";
  EXPECT_TRUE(Run.Tidy);
}

TEST(StickEditionTest, NoPoolForTheCopyMeansNoFileAndSaysSo) {
  DumpCpu Cpu = CpuWithLimits(0x17, 0x80000008);
  Cpu.SetAllSubLeaves(0x04, 0xFFFFFFE1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  const std::u16string Plain = PlainReport(Cpu);
  // The first pool is the copy's; a larger one follows when the report
  // outgrows it.
  size_t Growth = 0;
  {
    FakeVolume Volume;
    TestFirmware Firmware;
    Volume.AttachTo(Firmware);
    Firmware.PressKey(u' ');
    RunStickEdition(Firmware, Cpu);
    const auto &Requests = Firmware.PoolRequests();
    for (size_t I = 1; I < Requests.size() && Growth == 0; ++I) {
      if (Requests[I].second > Requests[0].second) {
        Growth = I + 1;
      }
    }
    ASSERT_NE(Growth, 0u);
  }
  for (const size_t Failing : {size_t{1}, Growth}) {
    FakeVolume Volume;
    const StickRun Run = RunStick(Cpu, &Volume, [&](TestFirmware &F) {
      F.FailAllocationNumber(Failing);
      PressKey(F);
    });
    EXPECT_EQ(Run.BeforeLast, Plain) << Failing;
    EXPECT_EQ(Run.LastLine, "Report not saved: out of memory (EFI_OUT_OF_RESOURCES)." + kPrompt) << Failing;
    EXPECT_TRUE(Volume.Contents().empty()) << Failing;
    EXPECT_TRUE(Run.Tidy) << Failing;
  }
}

TEST(StickEditionTest, AFileThatCannotBeRemovedAfterAFailedWriteIsNamed) {
  DumpCpu Cpu = SmallIntelCpu();
  FakeVolume Volume;
  Volume.FailWritesAfter(100);
  Volume.FailDelete(true);
  const StickRun Run = RunStick(Cpu, &Volume, PressKey);
  EXPECT_EQ(Run.LastLine,
            "Report not saved: the device failed (EFI_DEVICE_ERROR); the incomplete file \\tarvik\\" + kName +
                " could not be removed." + kPrompt);
  EXPECT_TRUE(Run.Tidy);
}

TEST(StickEditionTest, TheWaitEndsOnAKeyOrAfterThirtySeconds) {
  constexpr UINT64 k30Seconds = 30ull * 10000000ull;  // in 100 ns
  const struct {
    const char *Name;
    std::function<void(TestFirmware &)> Setup;
    UINT64 Waited;
    size_t KeysLeft;
  } Cases[] = {
      {"a key", [](TestFirmware &F) { F.PressKey(u'x'); }, 0, 0},
      {"two keys: one is read",
       [](TestFirmware &F) {
         F.PressKey(u'x');
         F.PressKey(u'y');
       },
       0,
       1},
      {"no key", [](TestFirmware &) {}, k30Seconds, 0},
      {"no console input", [](TestFirmware &F) { F.RemoveConIn(); }, k30Seconds, 0},
  };
  for (const auto &C : Cases) {
    DumpCpu Cpu = SmallIntelCpu();
    FakeVolume Volume;
    const StickRun Run = RunStick(Cpu, &Volume, C.Setup);
    EXPECT_EQ(Run.Status, EFI_SUCCESS) << C.Name;
    EXPECT_EQ(Run.Waits, 1u) << C.Name;
    EXPECT_EQ(Run.WaitedTime, C.Waited) << C.Name;
    EXPECT_EQ(Run.KeysLeft, C.KeysLeft) << C.Name;
    EXPECT_TRUE(Run.Tidy) << C.Name;
  }
}

TEST(StickEditionTest, AnUnknownArgumentGivesTheUsageAndNoFileButStillWaits) {
  DumpCpu Cpu = SmallIntelCpu();
  FakeVolume Volume;
  const StickRun Run = RunStick(Cpu, &Volume, [](TestFirmware &F) {
    F.SetCommandLine(u"BOOTX64.EFI -x");
    F.PressKey(u' ');
  });
  EXPECT_EQ(Run.Status, EFI_INVALID_PARAMETER);
  const std::string Console = ToUtf8(Run.Console);
  EXPECT_EQ(Console.rfind("tarvik: unknown argument \"-x\". Usage: tarvik.efi ", 0), 0u) << Console;
  EXPECT_EQ(Console.find("\r\n"), Console.size() - 2) << "one line";
  EXPECT_TRUE(Volume.Contents().empty());
  EXPECT_EQ(Run.Waits, 1u);
}

TEST(StickEditionTest, TarvikEfiWritesNoFileAndDoesNotWait) {
  DumpCpu Cpu = SmallIntelCpu();
  const std::u16string Plain = PlainReport(Cpu, u"tarvik.efi");
  FakeVolume Volume;
  TestFirmware Firmware;
  Volume.AttachTo(Firmware);
  Firmware.PressKey(u' ');
  EXPECT_EQ(RunApplication(Firmware, Cpu), EFI_SUCCESS);
  EXPECT_EQ(Firmware.Output(), Plain);
  EXPECT_TRUE(Volume.Contents().empty());
  EXPECT_EQ(Firmware.Waits(), 0u);
  EXPECT_EQ(Firmware.KeysWaiting(), 1u);
}

}  // namespace

// ------------------------------------------- the stick's own FAT check

const std::string kFolder = "TARVIK     ";
const std::string kDamagedFolder =
    "Report not saved: the folder \\tarvik\\ is damaged (EFI_VOLUME_CORRUPTED); check the stick (chkdsk, "
    "fsck.fat)." +
    kPrompt;

// The stick's volume as the file system sees it (with \tarvik\ or not) and
// its sectors as the stick's own check reads them.
struct Stick {
  FakeVolume Volume;
  FakeDisk Disk;
  explicit Stick(int Bits, UINT32 RootEntries = 512) : Disk(Bits, 0x7A4B1C2D, RootEntries) {}
  std::function<void(TestFirmware &)> Attach(const std::function<void(TestFirmware &)> &More = {}) {
    return [this, More](TestFirmware &F) {
      Disk.AttachTo(F);
      F.PressKey(u' ');
      if (More) {
        More(F);
      }
    };
  }
};

// A chain that loops, leaves the volume or ends early: the firmware's FAT
// driver is not asked anything, so it cannot follow the loop for ever.
TEST(StickEditionTest, ADamagedChainIsRefusedBeforeTheFileSystemIsAsked) {
  const std::string FileSystem =
      "Report not saved: the file system is damaged (EFI_VOLUME_CORRUPTED); check the stick (chkdsk, fsck.fat)." +
      kPrompt;
  struct Case {
    const char *What;
    int Bits;
    std::function<void(FakeDisk &)> Damage;
    const std::string &Line;
  };
  // \tarvik\ on Chain, its FAT then set to To at From.
  const auto Folder = [](std::vector<UINT32> Chain, UINT32 From, UINT32 To) {
    return [=](FakeDisk &D) {
      D.AddRootFolder(kFolder, Chain);
      D.SetFatEntry(From, To);
    };
  };
  const Case Cases[] = {
      {"FAT12 \\tarvik\\ points at itself", 12, Folder({5}, 5, 5), kDamagedFolder},
      {"FAT12 \\tarvik\\ by its long name, as U-Boot makes it, points at itself",
       12,
       [](FakeDisk &D) {
         D.AddRootFolder("TARVIK~1   ", {5}, u"tarvik");
         D.SetFatEntry(5, 5);
       },
       kDamagedFolder},
      {"FAT16 loop of two clusters", 16, Folder({5, 900}, 900, 5), kDamagedFolder},
      {"FAT32 loop back to the second cluster", 32, Folder({5, 6, 7}, 7, 6), kDamagedFolder},
      {"FAT32 chain leaves the volume",
       32,
       [](FakeDisk &D) {
         D.AddRootFolder(kFolder, {5});
         D.SetFatEntry(5, D.Clusters() + 2);
       },
       kDamagedFolder},
      {"FAT12 chain ends at a free cluster", 12, Folder({5, 6}, 6, 0), kDamagedFolder},
      {"FAT16 chain reaches a bad cluster", 16, Folder({5}, 5, 0xFFF7), kDamagedFolder},
      {"FAT12 folder entry without a cluster", 12, [](FakeDisk &D) { D.AddRootFolder(kFolder, {}); }, kDamagedFolder},
      {"FAT16 folder longer than 65536 entries",
       16,
       [](FakeDisk &D) {
         std::vector<UINT32> Chain;
         for (UINT32 C = 10; C < 10 + 4097; ++C) {
           Chain.push_back(C);
         }
         D.AddRootFolder(kFolder, Chain);
       },
       kDamagedFolder},
      {"FAT32 root folder points at itself",
       32,
       [](FakeDisk &D) { D.SetFatEntry(D.RootCluster(), D.RootCluster()); },
       FileSystem},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    DumpCpu Cpu = SmallIntelCpu();
    const std::u16string Plain = PlainReport(Cpu);
    Stick S(C.Bits);
    S.Volume.AddFolder("tarvik");
    C.Damage(S.Disk);
    const auto Before = S.Volume.Contents();
    const StickRun Run = RunStick(Cpu, &S.Volume, S.Attach());
    EXPECT_EQ(Run.BeforeLast, Plain);
    EXPECT_EQ(Run.LastLine, C.Line);
    EXPECT_EQ(S.Volume.VolumeOpens(), 0u) << "the firmware's file system was asked";
    EXPECT_EQ(S.Volume.Contents(), Before);
    EXPECT_LT(S.Disk.Reads(), 200u) << "the check reads each cluster's entry once";
    EXPECT_TRUE(Run.Variables.empty()) << "the mark is cleared";
    EXPECT_EQ(Run.Waits, 1u);
    EXPECT_TRUE(Run.Tidy);
  }
}

// Sound chains of each FAT type, one cluster or several, and a volume label
// called TARVIK beside no folder: saved as without the check.
TEST(StickEditionTest, ASoundChainOfEachFatTypeIsSaved) {
  for (int Bits : {12, 16, 32}) {
    for (bool Folder : {false, true}) {
      SCOPED_TRACE(std::to_string(Bits) + (Folder ? " with \\tarvik\\" : " without"));
      DumpCpu Cpu = SmallIntelCpu();
      Stick S(Bits);
      if (Folder) {
        S.Volume.AddFolder("tarvik");
        S.Disk.AddRootFolder(kFolder, {5, 6, 40});
        // A looping folder whose long name only begins as "tarvik" does.
        S.Disk.AddRootFolder("TARVIK~2   ", {50}, u"tarvik2");
        S.Disk.SetFatEntry(50, 50);
      }
      const StickRun Run = RunStick(Cpu, &S.Volume, S.Attach());
      EXPECT_EQ(Run.LastLine, "Report saved as \\tarvik\\" + kName + "." + kPrompt);
      EXPECT_EQ(S.Volume.List("tarvik"), std::vector<std::string>{kName});
      EXPECT_TRUE(Run.Tidy);
    }
  }
}

// The fixed root folder of FAT12 and FAT16 cannot grow: without a free entry
// there is no room for \tarvik, whatever the free space.
TEST(StickEditionTest, ARootFolderWithoutAFreeEntryIsNamedAsSuch) {
  for (int Bits : {12, 16}) {
    SCOPED_TRACE(Bits);
    DumpCpu Cpu = SmallIntelCpu();
    Stick Full(Bits, 16);
    Full.Disk.FillRoot();
    const auto Before = Full.Volume.Contents();
    const StickRun Run = RunStick(Cpu, &Full.Volume, Full.Attach());
    EXPECT_EQ(Run.LastLine, "Report not saved: the stick's root folder has no free entry (EFI_VOLUME_FULL)." + kPrompt);
    EXPECT_EQ(Full.Volume.Creates(), 0u);
    EXPECT_EQ(Full.Volume.Contents(), Before);
    EXPECT_TRUE(Run.Tidy);

    // One free entry is enough for a driver that makes the folder in one.
    Stick One(Bits, 16);
    One.Disk.FillRoot(1);
    EXPECT_EQ(RunStick(Cpu, &One.Volume, One.Attach()).LastLine, "Report saved as \\tarvik\\" + kName + "." + kPrompt);

    // With \tarvik\ there already, no root entry is needed.
    Stick There(Bits, 16);
    There.Volume.AddFolder("tarvik");
    There.Disk.AddRootFolder(kFolder, {5});
    There.Disk.FillRoot();
    EXPECT_EQ(RunStick(Cpu, &There.Volume, There.Attach()).LastLine,
              "Report saved as \\tarvik\\" + kName + "." + kPrompt);
  }
}

const std::u16string kMark = u"StickSave-7A4B1C2D";

// Around the file system's calls: tarvik's own watchdog first, then the mark
// (non-volatile, named for the volume's serial number, holding it); after
// them, the mark cleared and the watchdog as the starter had it: a boot
// manager's 5 minutes, or none under the UEFI shell.
TEST(StickEditionTest, EveryFileSystemCallIsInsideTheWatchdogAndTheMark) {
  const std::string Own =
      "watchdog " + std::to_string(kStickWatchdogSeconds) + " " + std::to_string(kStickWatchdogCode);
  const std::string Set = "set StickSave-7A4B1C2D 7";
  const std::string Delete = "delete StickSave-7A4B1C2D";
  struct Case {
    const char *What;
    bool BlockIo;
    bool NonVolatile;
    bool Shell;
  };
  for (const Case &C : {Case{"marked", true, true, false},
                        Case{"no non-volatile variables", true, false, false},
                        Case{"no Block I/O", false, true, false},
                        Case{"started from the UEFI shell", true, true, true}}) {
    SCOPED_TRACE(C.What);
    DumpCpu Cpu = SmallIntelCpu();
    Stick S(12);
    const StickRun Run = RunStick(Cpu, &S.Volume, [&](TestFirmware &F) {
      if (C.BlockIo) {
        S.Disk.AttachTo(F);
      }
      if (C.Shell) {
        F.SetCommandLine(u"BOOTX64.EFI");
      }
      F.NonVolatileVariables(C.NonVolatile);
      F.PressKey(u' ');
    });
    EXPECT_EQ(Run.LastLine, "Report saved as \\tarvik\\" + kName + "." + kPrompt);
    std::vector<std::string> Expected = {Own};
    if (C.BlockIo && C.NonVolatile) {
      Expected.push_back(Set);
    }
    Expected.push_back("file");
    std::vector<std::string> Seen;
    for (const std::string &E : Run.Events) {
      if (E != "file" || Seen.empty() || Seen.back() != "file") {
        Seen.push_back(E);
      }
    }
    if (C.BlockIo && C.NonVolatile) {
      Expected.push_back(Delete);
    }
    Expected.push_back(C.Shell ? "watchdog 0 0" : "watchdog 300 0");
    // Three uses of the stick's files, each guarded on its own: the read of
    // \tarvik\options.txt before the report, the look for an earlier report
    // after it, the save.
    const std::vector<std::string> OneUse = Expected;
    Expected.insert(Expected.end(), OneUse.begin(), OneUse.end());
    Expected.insert(Expected.end(), OneUse.begin(), OneUse.end());
    EXPECT_EQ(Seen, Expected);
    EXPECT_TRUE(Run.Variables.empty());
  }
}

// \tarvik\options.txt is asked of the firmware's file system only once the
// stick's own reading of its FAT found it whole; a damaged one is left
// unread, and the report is saved all the same.
TEST(StickEditionTest, TheOptionsFileIsReadOnlyWhenItsChainIsSound) {
  for (const bool Sound : {true, false}) {
    SCOPED_TRACE(Sound ? "sound" : "its chain ends at a free cluster");
    DumpCpu Cpu = SmallIntelCpu();
    Stick S(12);
    S.Volume.AddFolder("tarvik");
    const std::string Words = "-u http://10.0.2.100/reports/";
    S.Volume.AddFile("tarvik\\options.txt", std::vector<UINT8>(Words.begin(), Words.end()));
    S.Disk.AddRootFolder(kFolder, {5});
    S.Disk.AddFolderFile(5, "OPTIONS TXT", {9}, static_cast<UINT32>(Words.size()));
    if (!Sound) {
      S.Disk.SetFatEntry(9, 0);
    }
    const StickRun Run = RunStick(Cpu, &S.Volume, S.Attach());
    EXPECT_EQ(Run.LastLine, "Report saved as \\tarvik\\" + kName + "." + kPrompt);
    const std::string Console = ToUtf8(Run.Console);
    EXPECT_EQ(Console.find("Report not sent: no network device (EFI_NOT_FOUND)\r\n") != std::string::npos, Sound);
  }
}

// A save that never returned leaves its mark: the next boot from that volume
// does not touch its file system, says so and clears the mark, so that the
// boot after it tries again; a mark of another volume refuses nothing.
TEST(StickEditionTest, AMarkLeftByASaveThatDidNotFinishRefusesThatVolumeOnce) {
  DumpCpu Cpu = SmallIntelCpu();
  const std::u16string Plain = PlainReport(Cpu);
  const std::vector<UINT8> Serial = {0x2D, 0x1C, 0x4B, 0x7A};
  Stick S(16);
  const StickRun Run = RunStick(Cpu, &S.Volume, S.Attach([&](TestFirmware &F) { F.Variables()[kMark] = {7, Serial}; }));
  EXPECT_EQ(Run.BeforeLast, Plain);
  EXPECT_EQ(Run.LastLine,
            "Report not saved: the last save on this stick did not finish (EFI_ABORTED); check the stick (chkdsk, "
            "fsck.fat)." +
                kPrompt);
  EXPECT_EQ(S.Volume.VolumeOpens(), 0u);
  EXPECT_TRUE(Run.Variables.empty());
  EXPECT_EQ(Run.Waits, 1u);
  EXPECT_TRUE(Run.Tidy);

  const std::u16string Other = u"StickSave-12345678";
  const std::vector<UINT8> OtherSerial = {0x78, 0x56, 0x34, 0x12};
  const StickRun Next = RunStick(Cpu, &S.Volume, S.Attach([&](TestFirmware &F) {
    F.Variables()[Other] = {7, OtherSerial};
  }));
  EXPECT_EQ(Next.LastLine, "Report saved as \\tarvik\\" + kName + "." + kPrompt);
  ASSERT_EQ(Next.Variables.size(), 1u);
  EXPECT_EQ(Next.Variables.begin()->first, Other);
  EXPECT_EQ(Next.Variables.begin()->second.Data, OtherSerial);
}
