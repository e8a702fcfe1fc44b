// The boot stick edition: the report, its copy saved on the boot volume, the
// line that says where, and the wait for a key.
#include "StickEdition.h"

#include "Cpuid.h"
#include "FirmwareContext.h"
#include "KeyWait.h"
#include "LoadedImage.h"
#include "PoolBuffer.h"
#include "Print.h"
#include "ReportLines.h"
#include "Reports.h"
#include "SimpleFileSystem.h"
#include "Tarvik.h"

namespace {

// ------------------------------------------------------- the report's copy

// Everything Print gave the console during the report, after a UCS-2
// byte-order mark: the file's bytes, ready to write. It grows from the pool
// by doubling; the walk's output is bounded, and so is the copy.
struct KeptReport {
  CHAR16 *Text;
  UINTN Length;    // characters, the mark included
  UINTN Capacity;  // characters
  bool Lost;       // a pool could not be had, so the copy is incomplete
};
constinit KeptReport gKept = {};

// A report of a recent processor is about 20000 characters.
constexpr UINTN kFirstCapacity = 32768;

bool GrowKept(UINTN Needed) {
  VOID *Buffer = gKept.Text;
  UINTN Bytes = gKept.Capacity * sizeof(CHAR16);
  if (!GrowPoolBuffer(
          Buffer, Bytes, gKept.Length * sizeof(CHAR16), Needed * sizeof(CHAR16), kFirstCapacity * sizeof(CHAR16))) {
    return false;
  }
  gKept.Text = static_cast<CHAR16 *>(Buffer);
  gKept.Capacity = Bytes / sizeof(CHAR16);
  return true;
}

void KeepText(const CHAR16 *Text, UINTN Length) {
  if (gKept.Lost) {
    return;
  }
  if (gKept.Length + Length > gKept.Capacity && !GrowKept(gKept.Length + Length)) {
    gKept.Lost = true;
    return;
  }
  for (UINTN I = 0; I < Length; ++I) {
    gKept.Text[gKept.Length++] = Text[I];
  }
}

void FreeKept() {
  if (gKept.Text != nullptr) {
    gBS->FreePool(gKept.Text);
  }
  gKept = {};
}

// ------------------------------------------------------------ the file name

// A short 8-bit text built piece by piece; what passes its size is dropped.
template <UINTN N>
struct ShortText {
  CHAR8 Chars[N + 1];
  UINTN Length;

  void Add(CHAR8 C) {
    if (Length < N) {
      Chars[Length++] = C;
    }
    Chars[Length] = 0;
  }
  void Add(const CHAR8 *Text) {
    for (; *Text != 0; ++Text) {
      Add(*Text);
    }
  }
  void AddHex(UINT32 Value, UINTN Digits) {
    while (Digits-- > 0) {
      Add("0123456789ABCDEF"[(Value >> (4 * Digits)) & 0xF]);
    }
  }
};

constexpr UINTN kVendorChars = 12;
// "GenuineIntel-000506E3-001.txt"
constexpr UINTN kNameChars = kVendorChars + 1 + 8 + 1 + 3 + 4;
using ReportName = ShortText<kNameChars>;

bool IsNameChar(CHAR8 C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

// The name's vendor and signature part, "GenuineIntel-000506E3-".
ReportName ProcessorNamePart() {
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_SIGNATURE, nullptr, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  CHAR8 Vendor[kVendorChars];
  StoreRegisterText(&Vendor[0], Registers.Ebx);
  StoreRegisterText(&Vendor[4], Registers.Edx);
  StoreRegisterText(&Vendor[8], Registers.Ecx);
  ReportName Name = {};
  for (CHAR8 C : Vendor) {
    Name.Add(IsNameChar(C) ? C : '_');
  }
  UINT32 Signature = 0;
  if (MaxBasicLeaf >= CPUID_VERSION_INFO) {
    AsmCpuid(CPUID_VERSION_INFO, &Signature, nullptr, nullptr, nullptr);
  }
  Name.Add('-');
  Name.AddHex(Signature, 8);
  Name.Add('-');
  return Name;
}

ReportName NumberedName(const ReportName &Part, UINT32 Number) {
  ReportName Name = Part;
  Name.Add(static_cast<CHAR8>('0' + Number / 100));
  Name.Add(static_cast<CHAR8>('0' + Number / 10 % 10));
  Name.Add(static_cast<CHAR8>('0' + Number % 10));
  Name.Add(".txt");
  return Name;
}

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

// Why a save failed, as the line says it.
struct SaveFailure {
  EFI_STATUS Status;
  const CHAR8 *Reason;
  const CHAR8 *Name;
};

constexpr SaveFailure kSaveFailures[] = {
    {EFI_WRITE_PROTECTED, "the medium is write-protected", "EFI_WRITE_PROTECTED"},
    {EFI_VOLUME_FULL, "the volume is full", "EFI_VOLUME_FULL"},
    {EFI_UNSUPPORTED, "the boot device has no file system to write to", "EFI_UNSUPPORTED"},
    {EFI_OUT_OF_RESOURCES, "out of memory", "EFI_OUT_OF_RESOURCES"},
    {EFI_ACCESS_DENIED, "access denied", "EFI_ACCESS_DENIED"},
    {EFI_DEVICE_ERROR, "the device failed", "EFI_DEVICE_ERROR"},
    {EFI_VOLUME_CORRUPTED, "the file system is damaged", "EFI_VOLUME_CORRUPTED"},
    {EFI_NO_MEDIA, "no medium", "EFI_NO_MEDIA"},
};

// The one line after the report; the wait that follows it is the same for
// every outcome.

constexpr CHAR16 kFolderName[] = u"tarvik";

void PrintNotSaved(EFI_STATUS Status, const ReportName *Incomplete) {
  const CHAR8 *Reason = "the firmware returned an error";
  ShortText<24> Name = {};
  Name.Add("EFI error 0x");
  Name.AddHex(static_cast<UINT32>(Status & ~EFI_ERROR_BIT), 2);
  for (const SaveFailure &Failure : kSaveFailures) {
    if (Failure.Status == Status) {
      Reason = Failure.Reason;
      Name = {};
      Name.Add(Failure.Name);
    }
  }
  if (Incomplete != nullptr) {
    Print(u"Report not saved: %a (%a); the incomplete file \\tarvik\\%a could not be removed. " KEY_PROMPT,
          Reason,
          Name.Chars,
          Incomplete->Chars);
  } else {
    Print(u"Report not saved: %a (%a). " KEY_PROMPT, Reason, Name.Chars);
  }
}

// The root folder of the volume the image was loaded from.
EFI_STATUS OpenBootVolume(EFI_FILE_PROTOCOL *&Root) {
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(gImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface);
  if (Status != EFI_SUCCESS || Interface == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const EFI_HANDLE Device = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(Interface)->DeviceHandle;
  Interface = nullptr;
  if (Device == nullptr ||
      gBS->HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    return EFI_UNSUPPORTED;
  }
  auto *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  return Status == EFI_SUCCESS && Root == nullptr ? EFI_UNSUPPORTED : Status;
}

// Creates the first free name in the folder and writes the kept report to
// it. A file that already exists is only opened for reading, to see that
// the name is taken. A failed write or flush deletes the new file again;
// PartialLeft says when even that failed.
EFI_STATUS WriteNewReportFile(EFI_FILE_PROTOCOL *Folder, ReportName &Name, bool &PartialLeft, bool &NamesTaken) {
  const ReportName Part = ProcessorNamePart();
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = EFI_SUCCESS;
  UINT32 Number = 1;
  for (; Number <= kMaxReportsPerProcessor; ++Number) {
    Name = NumberedName(Part, Number);
    Status = Folder->Open(Folder, &File, Widen(Name).Chars, EFI_FILE_MODE_READ, 0);
    if (Status != EFI_SUCCESS) {
      break;
    }
    File->Close(File);
  }
  if (Number > kMaxReportsPerProcessor) {
    NamesTaken = true;
    return EFI_ACCESS_DENIED;
  }
  if (Status != EFI_NOT_FOUND) {
    return Status;
  }
  File = nullptr;
  Status = Folder->Open(
      Folder, &File, Widen(Name).Chars, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
  if (Status != EFI_SUCCESS || File == nullptr) {
    return Status == EFI_SUCCESS ? EFI_DEVICE_ERROR : Status;
  }

  UINTN Size = gKept.Length * sizeof(CHAR16);
  Status = File->Write(File, &Size, gKept.Text);
  // Write gives back what it wrote: a short write is a full volume.
  if (!EFI_ERROR(Status) && Size != gKept.Length * sizeof(CHAR16)) {
    Status = EFI_VOLUME_FULL;
  }
  if (!EFI_ERROR(Status)) {
    Status = File->Flush(File);
  }
  if (!EFI_ERROR(Status)) {
    File->Close(File);
    return EFI_SUCCESS;
  }
  PartialLeft = File->Delete(File) != EFI_SUCCESS;
  return Status;
}

void SaveReport() {
  if (gKept.Lost) {
    PrintNotSaved(EFI_OUT_OF_RESOURCES, nullptr);
    return;
  }
  EFI_FILE_PROTOCOL *Root = nullptr;
  EFI_STATUS Status = OpenBootVolume(Root);
  if (Status != EFI_SUCCESS) {
    PrintNotSaved(Status, nullptr);
    return;
  }
  EFI_FILE_PROTOCOL *Folder = nullptr;
  bool MadeFolder = false;
  Status = Root->Open(Root, &Folder, kFolderName, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (Status == EFI_NOT_FOUND) {
    Status = Root->Open(Root,
                        &Folder,
                        kFolderName,
                        EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                        EFI_FILE_DIRECTORY);
    MadeFolder = Status == EFI_SUCCESS;
  }
  if (Status != EFI_SUCCESS || Folder == nullptr) {
    Root->Close(Root);
    PrintNotSaved(Status == EFI_SUCCESS ? EFI_DEVICE_ERROR : Status, nullptr);
    return;
  }

  ReportName Name = {};
  bool PartialLeft = false;
  bool NamesTaken = false;
  Status = WriteNewReportFile(Folder, Name, PartialLeft, NamesTaken);
  // A folder made for a report that could not be saved goes again.
  if (Status != EFI_SUCCESS && MadeFolder) {
    Folder->Delete(Folder);
  } else {
    Folder->Close(Folder);
  }
  Root->Close(Root);

  if (Status == EFI_SUCCESS) {
    Print(u"Report saved as \\tarvik\\%a. " KEY_PROMPT, Name.Chars);
  } else if (NamesTaken) {
    static_assert(kMaxReportsPerProcessor == 999, "the line names the limit");
    Print(u"Report not saved: \\tarvik\\ holds 999 reports of this processor already. " KEY_PROMPT);
  } else {
    PrintNotSaved(Status, PartialLeft ? &Name : nullptr);
  }
}

}  // namespace

extern "C" EFI_STATUS EFIAPI StickEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  KeepFirmwareContext(ImageHandle, SystemTable);
  gKept = {};
  KeepText(u"\uFEFF", 1);
  gPrintCopy = KeepText;
  bool Reported = false;
  const EFI_STATUS Status = RunReport(ImageHandle, kStickEditionOptions, Reported);
  gPrintCopy = nullptr;
  if (Reported) {
    SaveReport();
  }
  FreeKept();
  WaitForKeyOrTimeout();
  return Status;
}
