// The guarded way to the stick's files: the mark, the watchdog, the stick's
// own FAT check, then the firmware's file system.
#include "StickFiles.h"

#include "CommandLine.h"
#include "FirmwareContext.h"
#include "LoadedImage.h"

namespace {

// "StickSave-" and 8 hex digits.
struct MarkName {
  CHAR16 Chars[sizeof kStickMarkPrefix / sizeof(CHAR16) + 8];
};

MarkName NameMark(UINT32 Serial) {
  MarkName Name = {};
  UINTN At = 0;
  for (; kStickMarkPrefix[At] != 0; ++At) {
    Name.Chars[At] = kStickMarkPrefix[At];
  }
  for (UINTN Digit = 8; Digit-- > 0;) {
    Name.Chars[At++] = u"0123456789ABCDEF"[(Serial >> (4 * Digit)) & 0xF];
  }
  Name.Chars[At] = 0;
  return Name;
}

constexpr UINT32 kMarkAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

EFI_RUNTIME_SERVICES *Runtime() {
  EFI_RUNTIME_SERVICES *Services = gST->RuntimeServices;
  return Services != nullptr && Services->GetVariable != nullptr && Services->SetVariable != nullptr ? Services
                                                                                                     : nullptr;
}

bool MarkIsSet(UINT32 Serial) {
  EFI_RUNTIME_SERVICES *Services = Runtime();
  if (Services == nullptr) {
    return false;
  }
  UINT32 Recorded = 0;
  UINTN Size = sizeof Recorded;
  return Services->GetVariable(NameMark(Serial).Chars, &kTarvikVariableGuid, nullptr, &Size, &Recorded) ==
             EFI_SUCCESS &&
         Size == sizeof Recorded && Recorded == Serial;
}

// True when the mark is set; a firmware without non-volatile variables
// refuses it, and the watchdog alone is left.
bool SetMark(UINT32 Serial) {
  EFI_RUNTIME_SERVICES *Services = Runtime();
  return Services != nullptr &&
         Services->SetVariable(NameMark(Serial).Chars, &kTarvikVariableGuid, kMarkAttributes, sizeof Serial, &Serial) ==
             EFI_SUCCESS;
}

void ClearMark(UINT32 Serial) {
  if (EFI_RUNTIME_SERVICES *Services = Runtime()) {
    Services->SetVariable(NameMark(Serial).Chars, &kTarvikVariableGuid, kMarkAttributes, 0, nullptr);
  }
}

constexpr CHAR16 kWatchdogText[] = u"tarvik: a file system call on the boot stick did not return";

void ArmWatchdog(UINTN Seconds, UINT64 Code, bool Own) {
  if (gBS->SetWatchdogTimer != nullptr) {
    gBS->SetWatchdogTimer(Seconds, Code, Own ? sizeof kWatchdogText : 0, Own ? kWatchdogText : nullptr);
  }
}

// The handle of the device (the partition) the image was loaded from.
EFI_HANDLE BootDevice() {
  VOID *Interface = nullptr;
  if (gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    return nullptr;
  }
  return static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
}

// The root folder of the volume on Device.
EFI_STATUS OpenRoot(EFI_HANDLE Device, EFI_FILE_PROTOCOL *&Root) {
  VOID *Interface = nullptr;
  if (Device == nullptr ||
      gBS->HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    return EFI_UNSUPPORTED;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  const EFI_STATUS Status = FileSystem->OpenVolume(FileSystem, &Root);
  return Status == EFI_SUCCESS && Root == nullptr ? EFI_UNSUPPORTED : Status;
}

// The root folder's chain (FAT32) and \tarvik's, read before the firmware's
// driver is asked to walk them.
StickOutcome CheckVolume(FatVolume &Fat, StickVolume &Volume) {
  FatEntry Folder = {};
  UINT32 Free = 0;
  EFI_STATUS Status = FindFatEntry(Fat, 0, kStickFolder, Folder, Free);
  if (Status == EFI_VOLUME_CORRUPTED) {
    return {.Status = EFI_VOLUME_CORRUPTED, .CheckStick = true};
  }
  if (Status != EFI_SUCCESS) {
    // A sector that cannot be read: the firmware's driver will say so.
    Volume.Read = false;
    return {};
  }
  Volume.RootFreeEntries = Fat.Bits == 32 ? kMaxFolderEntries : Free;
  if (Folder.Found && (Folder.Attributes & kFatDirectory) != 0) {
    UINT32 Length = 0;
    // A folder entry without a cluster reads as the root folder.
    Status = FollowFatChain(Fat, Folder.FirstCluster, MaxFolderClusters(Fat), Length);
    if (Status == EFI_VOLUME_CORRUPTED) {
      return {.Status = EFI_VOLUME_CORRUPTED, .Reason = "the folder \\tarvik\\ is damaged", .CheckStick = true};
    }
    Volume.FolderThere = Status == EFI_SUCCESS;
    Volume.FolderCluster = Folder.FirstCluster;
  }
  return {};
}

#if defined(TARVIK_TEST_HANG_IN_STICK_FILES)
// Only in the test image tarvik-stick-hang.efi: a file-system call that never
// returns, as a FAT driver that follows a loop makes it, for the watchdog and
// the mark to end on real firmware.
[[noreturn]] void HangAsALoopingDriver() {
  while (true) {
    gBS->Stall(1000);
  }
}
#endif

// The check, then the work on the root folder inside the mark.
StickOutcome CheckAndWork(EFI_HANDLE Device, FatVolume &Fat, StickVolume &Volume, StickWork Work, VOID *Context) {
  StickOutcome Outcome = Volume.Read ? CheckVolume(Fat, Volume) : StickOutcome{};
  if (Outcome.Status != EFI_SUCCESS) {
    return Outcome;
  }
  // After the check, which writes nothing and cannot hang: U-Boot keeps its
  // non-volatile variables in a file on the boot volume (ubootefi.var), so
  // the mark is written through the very driver it guards against.
  const bool Marked = Volume.Read && SetMark(Volume.Serial);
  EFI_FILE_PROTOCOL *Root = nullptr;
  const EFI_STATUS Status = OpenRoot(Device, Root);
  if (Status != EFI_SUCCESS) {
    Outcome = {.Status = Status};
  } else {
#if defined(TARVIK_TEST_HANG_IN_STICK_FILES)
    HangAsALoopingDriver();
#endif
    Outcome = Work(Root, Volume.Read ? &Fat : nullptr, Volume, Context);
    Root->Close(Root);
  }
  if (Marked) {
    ClearMark(Volume.Serial);
  }
  return Outcome;
}

}  // namespace

StickOutcome UseStickFiles(StickWork Work, VOID *Context) {
  ArmWatchdog(kStickWatchdogSeconds, kStickWatchdogCode, true);
  const EFI_HANDLE Device = BootDevice();
  VOID *Interface = nullptr;
  FatVolume Fat = {};
  StickVolume Volume = {};
  if (Device != nullptr && gBS->HandleProtocol(Device, &EFI_BLOCK_IO_PROTOCOL_GUID, &Interface) == EFI_SUCCESS &&
      OpenFatVolume(static_cast<EFI_BLOCK_IO_PROTOCOL *>(Interface), Fat) == EFI_SUCCESS) {
    Volume.Read = true;
    Volume.Serial = Fat.Serial;
  }
  StickOutcome Outcome = {};
  if (Volume.Read && MarkIsSet(Volume.Serial)) {
    ClearMark(Volume.Serial);
    Outcome = {.Status = EFI_ABORTED, .Reason = "the last save on this stick did not finish", .CheckStick = true};
  } else {
    Outcome = CheckAndWork(Device, Fat, Volume, Work, Context);
  }
  // The watchdog as the starter left it: a boot manager arms 5 minutes
  // before it starts an image (and disarms them when the image returns);
  // the UEFI shell runs its commands with none, and 5 minutes armed again
  // would reset the machine at its prompt (measured on OVMF).
  ArmWatchdog(StartedFromShell(gImageHandle) ? 0 : kFirmwareWatchdogSeconds, 0, false);
  CloseFatVolume(Fat);
  return Outcome;
}
