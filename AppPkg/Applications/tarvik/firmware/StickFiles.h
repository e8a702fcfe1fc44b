// The one way to the files of the stick the image was loaded from. Every use
// of them (saving the report; reading an options file or earlier reports)
// goes through WithStickFiles, which
//   1. arms tarvik's own short watchdog (kStickWatchdogSeconds);
//   2. refuses a volume whose last use did not finish (its mark, below, is
//      still set): the volume's file system is not touched, the mark is
//      cleared, and the outcome is EFI_ABORTED;
//   3. reads the volume's FAT itself through Block I/O (FatChain.h) and
//      refuses, before the firmware's FAT driver is asked anything, a root
//      folder (FAT32) or a \tarvik\ whose cluster chain is damaged;
//   4. sets the mark, a non-volatile variable that names the volume by its
//      FAT serial number, opens the root folder, runs the work, closes the
//      root folder;
//   5. clears the mark and re-arms the firmware's 5-minute watchdog.
// A firmware FAT driver that loops anyway is ended by the watchdog, which
// resets the machine; the next boot finds the mark and leaves the volume
// alone, so a damaged stick costs one reset, never a loop. A firmware without
// non-volatile variables keeps only the watchdog (U-Boot has them, in a file
// on the boot volume); a device without Block I/O, too.
#pragma once
#include "FatChain.h"
#include "SimpleFileSystem.h"

// A whole boot of the stick, the report and its save, takes 4-5 s under
// QEMU's TCG; a real machine is faster.
constexpr UINTN kStickWatchdogSeconds = 20;
// The watchdog a boot manager arms before it starts an image.
constexpr UINTN kFirmwareWatchdogSeconds = 300;
// Above the firmware's own codes (0 to 0xFFFF): "tarvik" in ASCII.
constexpr UINT64 kStickWatchdogCode = 0x00006B6976726174ULL;

// The mark's vendor GUID, tarvik's own.
constexpr EFI_GUID kTarvikVariableGuid = {0x2DA26580, 0xE5CD, 0x4641, {0xA0, 0x8A, 0x37, 0xCF, 0xAD, 0xC2, 0x8B, 0xE7}};
// The mark's name: this, then the volume serial number in 8 hex digits
// ("StickSave-7A4B1C2D"); it holds the serial number too (4 bytes).
constexpr CHAR16 kStickMarkPrefix[] = u"StickSave-";

// The folder in the stick's root folder that holds tarvik's files.
constexpr CHAR16 kStickFolder[] = u"tarvik";

// What a save that failed left behind it could not remove.
enum class Leftover { None, File, Folder };

// How a use of the stick's files ended. A Reason of its own stands in for
// the status's.
struct StickOutcome {
  EFI_STATUS Status = EFI_SUCCESS;
  const CHAR8 *Reason = nullptr;
  bool CheckStick = false;  // the volume is not as the firmware's file system expects it
  Leftover Left = Leftover::None;
  bool NamesTaken = false;
};

// What the stick's own reading found, before the work runs.
struct StickVolume {
  bool Read;               // its FAT was read through Block I/O; the members below hold
  bool FolderThere;        // \tarvik is a folder of the root folder, its chain sound
  UINT32 FolderCluster;    // its first cluster (FindFatEntry in it for a file)
  UINT32 RootFreeEntries;  // free entries of a FAT12/16 root folder, which cannot grow
  UINT32 Serial;
};

typedef StickOutcome (*StickWork)(EFI_FILE_PROTOCOL *Root, FatVolume *Fat, const StickVolume &Volume, VOID *Context);
// Fat is null when the volume could not be read through Block I/O.
StickOutcome UseStickFiles(StickWork Work, VOID *Context);

// Work is called as Work(Root, Fat, Volume) and gives a StickOutcome.
template <typename Work>
StickOutcome WithStickFiles(Work &Use) {
  return UseStickFiles(
      [](EFI_FILE_PROTOCOL *Root, FatVolume *Fat, const StickVolume &Volume, VOID *Context) {
        return (*static_cast<Work *>(Context))(Root, Fat, Volume);
      },
      &Use);
}
