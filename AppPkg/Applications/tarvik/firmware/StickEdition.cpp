// The boot stick edition: the report, its copy saved on the boot volume, the
// line that says where, and the wait for a key.
#include "StickEdition.h"

#include "CommandLine.h"
#include "Cpuid.h"
#include "DevicePath.h"
#include "EarlierReport.h"
#include "FatChain.h"
#include "FirmwareContext.h"
#include "KeyWait.h"
#include "LoadedImage.h"
#include "OptionsFile.h"
#include "Print.h"
#include "ReportCopy.h"
#include "ReportFileName.h"
#include "ReportLines.h"
#include "Reports.h"
#include "RunContext.h"
#include "SimpleFileSystem.h"
#include "StatusName.h"
#include "StickFiles.h"
#include "Tarvik.h"
#include "Upload.h"

namespace {

// ------------------------------------------------------------ the file name

constexpr UINTN kNameChars = kReportNameChars;

// File names are UCS-2.
struct WideName {
  CHAR16 Chars[kNameChars + 1];
};

WideName Widen(const ReportName &Name) {
  WideName Wide = {};
  for (UINTN I = 0; I <= Name.Length; ++I) {
    Wide.Chars[I] = static_cast<CHAR16>(Name.Chars[I]);
  }
  return Wide;
}

// ------------------------------------------------------------ the saving

// Why a save failed, as the line says it; the status's name beside it
// comes from NameEfiStatus.
constexpr StatusText kSaveFailures[] = {
    {EFI_WRITE_PROTECTED, "the medium is write-protected"},
    {EFI_VOLUME_FULL, "the volume is full"},
    {EFI_UNSUPPORTED, "the boot device has no file system to write to"},
    {EFI_OUT_OF_RESOURCES, "out of memory"},
    {EFI_ACCESS_DENIED, "access denied"},
    {EFI_DEVICE_ERROR, "the device failed"},
    {EFI_VOLUME_CORRUPTED, "the file system is damaged"},
    {EFI_NO_MEDIA, "no medium"},
    {EFI_ABORTED, "the save was aborted"},
};

// The one line after the report; the wait that follows it is the same for
// every outcome.
void PrintNotSaved(const StickOutcome &Outcome, const ReportName &Incomplete) {
  if (Outcome.NamesTaken) {
    static_assert(kMaxReportsPerProcessor == 999, "the line names the limit");
    Print(u"Report not saved: \\tarvik\\ holds 999 reports of this processor already. " KEY_PROMPT);
    return;
  }
  const CHAR8 *Reason = FindStatusText(kSaveFailures, Outcome.Status, "the firmware returned an error");
  CHAR8 Name[kEfiStatusNameSize];
  NameEfiStatus(Outcome.Status, Name);
  if (Outcome.Reason != nullptr) {
    Reason = Outcome.Reason;
  }
  const CHAR8 *Advice = Outcome.CheckStick ? "; check the stick (chkdsk, fsck.fat)" : "";
  switch (Outcome.Left) {
    case Leftover::File:
      Print(u"Report not saved: %a (%a); the incomplete file \\tarvik\\%a could not be removed. " KEY_PROMPT,
            Reason,
            Name,
            Incomplete.Chars);
      break;
    case Leftover::Folder:
      Print(
          u"Report not saved: %a (%a); the folder \\tarvik\\ made for it could not be removed; check the stick "
          u"(chkdsk, fsck.fat). " KEY_PROMPT,
          Reason,
          Name);
      break;
    case Leftover::None:
      Print(u"Report not saved: %a (%a)%a. " KEY_PROMPT, Reason, Name, Advice);
      break;
  }
}

// The least an information record can be: its fixed part and the NUL of an
// empty name or label, which is less than sizeof (that rounds the fixed
// part and one name character up to the alignment). OVMF gives "." as 84
// bytes.
template <typename Info>
constexpr UINTN kLeastInfoSize = 0;
template <>
constexpr UINTN kLeastInfoSize<EFI_FILE_INFO> = __builtin_offsetof(EFI_FILE_INFO, FileName) + sizeof(CHAR16);
template <>
constexpr UINTN kLeastInfoSize<EFI_FILE_SYSTEM_INFO> = __builtin_offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) +
                                                       sizeof(CHAR16);

// GetInfo into a buffer on the stack, or into one from the pool when a long
// name or label does not fit; Use reads the information while it is there.
// Each function that holds a buffer on the stack stays out of its callers
// (noinline), so that no frame holds two of them.
template <typename Info, typename UseInfo>
__attribute__((noinline)) EFI_STATUS WithInfo(EFI_FILE_PROTOCOL *File, const EFI_GUID &Kind, UseInfo Use) {
  if (File->GetInfo == nullptr) {
    return EFI_UNSUPPORTED;
  }
  alignas(8) UINT8 Local[sizeof(Info) + 64 * sizeof(CHAR16)];
  VOID *Buffer = Local;
  UINTN Size = sizeof Local;
  EFI_STATUS Status = File->GetInfo(File, &Kind, &Size, Buffer);
  VOID *Pool = nullptr;
  if (Status == EFI_BUFFER_TOO_SMALL && Size > sizeof Local &&
      gBS->AllocatePool(EfiBootServicesData, Size, &Pool) == EFI_SUCCESS) {
    Buffer = Pool;
    Status = File->GetInfo(File, &Kind, &Size, Buffer);
  }
  if (Status == EFI_SUCCESS && Size >= kLeastInfoSize<Info>) {
    Use(*static_cast<const Info *>(Buffer));
  } else if (Status == EFI_SUCCESS) {
    Status = EFI_DEVICE_ERROR;
  }
  if (Pool != nullptr) {
    gBS->FreePool(Pool);
  }
  return Status;
}

// The report's file, and the folder when it has to be made, in whole
// clusters. A FAT driver asked for a folder on a volume without a free
// cluster leaves a directory entry with no cluster behind it, which reads as
// the root folder and damages the volume, so nothing is made that will not
// fit. A firmware that does not tell its free space is left to refuse the
// writes itself.
bool FitsOnVolume(EFI_FILE_PROTOCOL *Root, bool FolderThere, const KeptReport &Kept) {
  UINT64 Free = 0;
  UINT32 Cluster = 0;
  if (WithInfo<EFI_FILE_SYSTEM_INFO>(Root, EFI_FILE_SYSTEM_INFO_ID, [&](const EFI_FILE_SYSTEM_INFO &Info) {
        Free = Info.FreeSpace;
        Cluster = Info.BlockSize;
      }) != EFI_SUCCESS) {
    return true;
  }
  if (Cluster == 0) {
    Cluster = 1;
  }
  const UINTN Bytes = Kept.Length * sizeof(CHAR16);
  const UINTN Clusters = (Bytes + Cluster - 1) / Cluster + (FolderThere ? 0 : 1);
  return Free >= static_cast<UINT64>(Clusters) * Cluster;
}

bool SameBytes(const VOID *A, const VOID *B, UINTN Size) {
  const auto *X = static_cast<const UINT8 *>(A);
  const auto *Y = static_cast<const UINT8 *>(B);
  for (UINTN I = 0; I < Size; ++I) {
    if (X[I] != Y[I]) {
      return false;
    }
  }
  return true;
}

// A sound \tarvik\ lists "." and "..", and no entry that is \tarvik itself.
// The entry a FAT driver leaves for a folder it could not make has no
// cluster, and reads as the root folder: no "." or "..", and \tarvik in it
// with the very attributes and times of \tarvik.
__attribute__((noinline)) bool FolderIsSound(EFI_FILE_PROTOCOL *Folder, const EFI_FILE_INFO &Own) {
  bool Dot = false;
  bool DotDot = false;
  for (UINTN Entries = 0; Entries < kMaxFolderEntries; ++Entries) {
    // A FAT name has at most 255 characters.
    alignas(8) UINT8 Buffer[sizeof(EFI_FILE_INFO) + 256 * sizeof(CHAR16)];
    UINTN Size = sizeof Buffer;
    if (Folder->Read == nullptr || Folder->Read(Folder, &Size, Buffer) != EFI_SUCCESS) {
      return false;
    }
    if (Size == 0) {
      return Dot && DotDot;
    }
    if (Size < kLeastInfoSize<EFI_FILE_INFO>) {
      return false;
    }
    const auto &Entry = *reinterpret_cast<const EFI_FILE_INFO *>(Buffer);
    Dot = Dot || SameFileName(Entry.FileName, u".");
    DotDot = DotDot || SameFileName(Entry.FileName, u"..");
    if (SameFileName(Entry.FileName, kStickFolder) && Entry.Attribute == Own.Attribute &&
        SameBytes(&Entry.CreateTime, &Own.CreateTime, sizeof(EFI_TIME)) &&
        SameBytes(&Entry.ModificationTime, &Own.ModificationTime, sizeof(EFI_TIME))) {
      return false;
    }
  }
  return false;
}

// Whether an existing \tarvik\ may be written into: a sound folder.
StickOutcome CheckFolder(EFI_FILE_PROTOCOL *Folder) {
  bool IsFolder = false;
  bool Sound = false;
  const EFI_STATUS Status = WithInfo<EFI_FILE_INFO>(Folder, EFI_FILE_INFO_ID, [&](const EFI_FILE_INFO &Own) {
    IsFolder = (Own.Attribute & EFI_FILE_DIRECTORY) != 0;
    Sound = IsFolder && FolderIsSound(Folder, Own);
  });
  if (Status != EFI_SUCCESS) {
    return {.Status = Status};
  }
  if (!IsFolder) {
    return {.Status = EFI_ACCESS_DENIED, .Reason = "\\tarvik is a file, not a folder"};
  }
  if (!Sound) {
    return {.Status = EFI_VOLUME_CORRUPTED, .Reason = "the folder \\tarvik\\ is damaged", .CheckStick = true};
  }
  return {};
}

// After a failed create: whatever the firmware left under Name goes again.
// True when nothing of that name is there any more.
bool RemoveLeftover(EFI_FILE_PROTOCOL *Parent, const CHAR16 *Name) {
  EFI_FILE_PROTOCOL *File = nullptr;
  if (Parent->Open(Parent, &File, Name, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS || File == nullptr) {
    return true;
  }
  File->Close(File);
  File = nullptr;
  if (Parent->Open(Parent, &File, Name, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0) != EFI_SUCCESS ||
      File == nullptr) {
    return false;
  }
  File->Delete(File);
  File = nullptr;
  if (Parent->Open(Parent, &File, Name, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS || File == nullptr) {
    return true;
  }
  File->Close(File);
  return false;
}

// Deletes File (which closes it) and checks that Name is gone from Parent.
bool Remove(EFI_FILE_PROTOCOL *Parent, EFI_FILE_PROTOCOL *File, const CHAR16 *Name) {
  const bool Deleted = File->Delete(File) == EFI_SUCCESS;
  return RemoveLeftover(Parent, Name) && Deleted;
}

// The saved file read back: the kept report's bytes, no more and no fewer.
__attribute__((noinline)) EFI_STATUS ReadBack(EFI_FILE_PROTOCOL *Folder, const CHAR16 *Name, const KeptReport &Report) {
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = Folder->Open(Folder, &File, Name, EFI_FILE_MODE_READ, 0);
  if (Status != EFI_SUCCESS || File == nullptr) {
    return Status == EFI_SUCCESS ? EFI_DEVICE_ERROR : Status;
  }
  const auto *Kept = reinterpret_cast<const UINT8 *>(Report.Text);
  const UINTN Total = Report.Length * sizeof(CHAR16);
  UINTN Done = 0;
  Status = File->Read == nullptr ? EFI_UNSUPPORTED : EFI_SUCCESS;
  while (Status == EFI_SUCCESS) {
    UINT8 Chunk[512];
    UINTN Size = sizeof Chunk;
    Status = File->Read(File, &Size, Chunk);
    if (Status != EFI_SUCCESS) {
      break;
    }
    if (Size == 0) {
      Status = Done == Total ? EFI_SUCCESS : EFI_DEVICE_ERROR;
      break;
    }
    if (Size > Total - Done || !SameBytes(Chunk, Kept + Done, Size)) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
    Done += Size;
  }
  File->Close(File);
  return Status;
}

// Creates the first free name in the folder, writes the kept report to it
// and reads it back. A file that already exists is only opened for reading,
// to see that the name is taken. A failed create, write, flush or read-back
// removes what was made.
StickOutcome WriteNewReportFile(EFI_FILE_PROTOCOL *Folder, ReportName &Name, const KeptReport &Kept) {
  const ProcessorPart Part = ProcessorNamePart();
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Number = 1;
  for (; Number <= kMaxReportsPerProcessor; ++Number) {
    Name = NumberedReportName(Part, Number);
    Status = Folder->Open(Folder, &File, Widen(Name).Chars, EFI_FILE_MODE_READ, 0);
    if (Status != EFI_SUCCESS) {
      break;
    }
    File->Close(File);
  }
  if (Number > kMaxReportsPerProcessor) {
    return {.Status = EFI_ACCESS_DENIED, .NamesTaken = true};
  }
  if (Status != EFI_NOT_FOUND) {
    return {.Status = Status};
  }
  const WideName Wide = Widen(Name);
  File = nullptr;
  Status = Folder->Open(Folder, &File, Wide.Chars, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (Status != EFI_SUCCESS || File == nullptr) {
    if (Status == EFI_SUCCESS) {
      Status = EFI_DEVICE_ERROR;
    }
    return {.Status = Status, .Left = RemoveLeftover(Folder, Wide.Chars) ? Leftover::None : Leftover::File};
  }

  UINTN Size = Kept.Length * sizeof(CHAR16);
  Status = File->Write(File, &Size, Kept.Text);
  // Write gives back what it wrote: a short write is a full volume.
  if (!EFI_ERROR(Status) && Size != Kept.Length * sizeof(CHAR16)) {
    Status = EFI_VOLUME_FULL;
  }
  if (!EFI_ERROR(Status)) {
    Status = File->Flush(File);
  }
  const CHAR8 *Reason = nullptr;
  if (!EFI_ERROR(Status)) {
    File->Close(File);
    Status = ReadBack(Folder, Wide.Chars, Kept);
    if (Status == EFI_SUCCESS) {
      return {};
    }
    Reason = "the file did not read back as written";
    File = nullptr;
    if (Folder->Open(Folder, &File, Wide.Chars, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0) != EFI_SUCCESS ||
        File == nullptr) {
      return {.Status = Status,
              .Reason = Reason,
              .Left = RemoveLeftover(Folder, Wide.Chars) ? Leftover::None : Leftover::File};
    }
  }
  return {
      .Status = Status, .Reason = Reason, .Left = Remove(Folder, File, Wide.Chars) ? Leftover::None : Leftover::File};
}

StickOutcome SaveOnVolume(EFI_FILE_PROTOCOL *Root, const StickVolume &Volume, ReportName &Name,
                          const KeptReport &Kept) {
  EFI_FILE_PROTOCOL *Folder = nullptr;
  EFI_STATUS Status = Root->Open(Root, &Folder, kStickFolder, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  const bool FolderThere = Status == EFI_SUCCESS && Folder != nullptr;
  if (FolderThere) {
    const StickOutcome Checked = CheckFolder(Folder);
    if (Checked.Status != EFI_SUCCESS) {
      Folder->Close(Folder);
      return Checked;
    }
  } else if (Status != EFI_NOT_FOUND) {
    return {.Status = Status == EFI_SUCCESS ? EFI_DEVICE_ERROR : Status};
  }
  // A FAT12/16 root folder has a fixed number of entries. With one left, the
  // driver decides: OVMF makes "tarvik" in one entry, U-Boot in two (a long
  // name and TARVIK~1).
  if (!FolderThere && Volume.Read && Volume.RootFreeEntries == 0) {
    return {.Status = EFI_VOLUME_FULL, .Reason = "the stick's root folder has no free entry"};
  }
  if (!FitsOnVolume(Root, FolderThere, Kept)) {
    if (FolderThere) {
      Folder->Close(Folder);
    }
    return {.Status = EFI_VOLUME_FULL};
  }
  if (!FolderThere) {
    Folder = nullptr;
    Status = Root->Open(Root,
                        &Folder,
                        kStickFolder,
                        EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                        EFI_FILE_DIRECTORY);
    if (Status != EFI_SUCCESS || Folder == nullptr) {
      if (Status == EFI_SUCCESS) {
        Status = EFI_DEVICE_ERROR;
      }
      return {.Status = Status, .Left = RemoveLeftover(Root, kStickFolder) ? Leftover::None : Leftover::Folder};
    }
  }

  StickOutcome Outcome = WriteNewReportFile(Folder, Name, Kept);
  // A folder made for a report that could not be saved goes again.
  if (Outcome.Status != EFI_SUCCESS && !FolderThere) {
    if (!Remove(Root, Folder, kStickFolder) && Outcome.Left == Leftover::None) {
      Outcome.Left = Leftover::Folder;
    }
  } else {
    Folder->Close(Folder);
  }
  return Outcome;
}

// Refused: the options file's read found the stick left alone (its last use
// did not finish), which holds for the save too.
void SaveReport(const KeptReport &Kept, const StickOutcome &Refused) {
  if (Refused.Status != EFI_SUCCESS) {
    PrintNotSaved(Refused, {});
    return;
  }
  if (Kept.Lost) {
    PrintNotSaved({.Status = EFI_OUT_OF_RESOURCES}, {});
    return;
  }
  ReportName Name = {};
  auto Save = [&Name, &Kept](EFI_FILE_PROTOCOL *Root, FatVolume * /*Fat*/, const StickVolume &Volume) {
    return SaveOnVolume(Root, Volume, Name, Kept);
  };
  const StickOutcome Outcome = WithStickFiles(Save);
  if (Outcome.Status == EFI_SUCCESS) {
    Print(u"Report saved as \\tarvik\\%a. " KEY_PROMPT, Name.Chars);
  } else {
    PrintNotSaved(Outcome, Name);
  }
}

// ------------------------------------------------------------ over HTTP

// A device path has no more nodes than this; a longer one is taken as none.
constexpr UINTN kMaxPathNodes = 64;

// The URL of a URI node in Path, or false.
bool FindUri(const VOID *Path, const CHAR8 *&Url, UINTN &Length) {
  const auto *Node = static_cast<const UINT8 *>(Path);
  for (UINTN I = 0; Node != nullptr && I < kMaxPathNodes; ++I) {
    const UINTN Size = static_cast<UINTN>(Node[2] | (Node[3] << 8));
    if (Node[0] == END_DEVICE_PATH_TYPE || Size < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return false;
    }
    if (Node[0] == MESSAGING_DEVICE_PATH && Node[1] == MSG_URI_DP) {
      Url = reinterpret_cast<const CHAR8 *>(Node + sizeof(EFI_DEVICE_PATH_PROTOCOL));
      Length = Size - sizeof(EFI_DEVICE_PATH_PROTOCOL);
      return true;
    }
    Node += Size;
  }
  return false;
}

// Too large for the stack.
constinit CHAR8 gReportsFolder[kMaxUrlChars + 1] = {};

// An image the firmware loaded over HTTP (its HTTP boot, or a boot option
// whose device path ends in a URI) was loaded from a URL: its reports go to
// the folder reports/ beside it (http://host/tarvik/BOOTX64.EFI:
// http://host/tarvik/reports/), and there is no stick to save them on. True,
// and that folder made -u's URL, for such an image.
bool LoadedOverHttp() {
  VOID *Interface = nullptr;
  const CHAR8 *Url = nullptr;
  UINTN Length = 0;
  bool Found = false;
  if (gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface) == EFI_SUCCESS &&
      Interface != nullptr) {
    Found = FindUri(static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->FilePath, Url, Length);
  }
  Interface = nullptr;
  if (!Found &&
      gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID, &Interface) == EFI_SUCCESS) {
    Found = FindUri(Interface, Url, Length);
  }
  if (!Found) {
    return false;
  }
  constexpr CHAR8 kReports[] = "reports/";
  CHAR8 *Folder = gReportsFolder;
  while (Length > 0 && Url[Length - 1] != '/') {
    --Length;
  }
  if (Length == 0 || Length + sizeof kReports - 1 > kMaxUrlChars) {
    return false;
  }
  for (UINTN I = 0; I < Length; ++I) {
    Folder[I] = Url[I];
  }
  for (UINTN I = 0; I < sizeof kReports - 1; ++I) {
    Folder[Length++] = kReports[I];
  }
  return SetUploadUrl(Folder, Length);
}

// The stick's own options, \tarvik\options.txt, or null; read through the
// stick's guarded way to its files. Where the stick's FAT could be read, the
// file must be in a sound \tarvik\ and its own chain sound for its size
// before the firmware's driver is asked for it; one too long for an options
// file is named without being read. A stick whose last use did not finish is
// left alone, and Refused says so for the save.
const CHAR16 *StickOptions(StickOutcome &Refused) {
  const CHAR16 *Words = nullptr;
  auto Read = [&Words](EFI_FILE_PROTOCOL *Root, FatVolume *Fat, const StickVolume &Volume) -> StickOutcome {
    if (Fat != nullptr) {
      FatEntry Entry = {};
      UINT32 Free = 0;
      if (!Volume.FolderThere ||
          FindFatEntry(*Fat, Volume.FolderCluster, kOptionsFileName, Entry, Free) != EFI_SUCCESS || !Entry.Found ||
          (Entry.Attributes & kFatDirectory) != 0) {
        return {};
      }
      if (Entry.Size > kMaxOptionsFileBytes) {
        PrintOptionsFileTooLong();
        return {};
      }
      if (CheckFileChain(*Fat, Entry) != EFI_SUCCESS) {
        return {};
      }
    }
    Words = ReadOptionsFile(Root);
    return {};
  };
  const StickOutcome Outcome = WithStickFiles(Read);
  Refused = Outcome.Status == EFI_ABORTED ? Outcome : StickOutcome{};
  return Words;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI StickEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  KeepFirmwareContext(ImageHandle, SystemTable);
  // Loaded over HTTP, there is no stick to read options from or save to.
  const bool OverHttp = LoadedOverHttp();
  StickOutcome Refused = {};
  const CHAR16 *FileWords = OverHttp ? nullptr : StickOptions(Refused);
  // The file begins with a UCS-2 byte-order mark, as the shell writes one.
  KeptReport Kept = {};
  AppendKept(Kept, u"\uFEFF", 1);
  // Written whole by -m's reads before anything reads it.
  MachineState Machine;
  RunContext Run = NewRunContext(0, &Machine);
  bool Reported = false;
  const EFI_STATUS Status = RunReport(ImageHandle, kStickEditionOptions, Run, Reported, FileWords, {&Kept, true});
  if (Reported && OverHttp) {
    // Without -u the folder beside the image's URL: the command line has
    // emptied it, so it is taken again.
    if ((Run.Options & kOptionUpload) == 0) {
      LoadedOverHttp();
    }
    SendReport(Kept, true);
  } else if (Reported) {
    // Before the upload, so that the sent file holds it as the saved one
    // does; not on a stick that the options file's read found left alone.
    if (Refused.Status == EFI_SUCCESS) {
      CompareWithEarlierReport(Kept);
    }
    if ((Run.Options & kOptionUpload) != 0) {
      SendReport(Kept, false);
    }
    SaveReport(Kept, Refused);
  }
  FreeKept(Kept);
  WaitForKeyOrTimeout();
  return Status;
}
