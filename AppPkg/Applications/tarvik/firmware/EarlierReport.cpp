// The newest earlier report of this processor on the stick, found, read
// back and compared with this boot's.
#include "EarlierReport.h"

#include "FatChain.h"
#include "FirmwareContext.h"
#include "LineForms.h"
#include "PoolBuffer.h"
#include "Print.h"
#include "ReportDiff.h"
#include "ReportFileName.h"
#include "SimpleFileSystem.h"
#include "StatusName.h"
#include "StickFiles.h"

namespace {

constexpr UINTN kNameChars = kReportNameChars;

struct EarlierFile {
  CHAR16 Wide[kNameChars + 1];
  CHAR8 Name[kNameChars + 1];  // as the folder lists it
  UINT32 Number;               // 0: none found
  UINT64 Size;
};

// The highest-numbered report of the processor that Folder lists. A FAT
// name has at most 255 characters; the folder at most kMaxFolderEntries.
__attribute__((noinline)) void FindNewest(EFI_FILE_PROTOCOL *Folder, const ProcessorPart &Part, EarlierFile &Newest) {
  for (UINTN Entries = 0; Entries < kMaxFolderEntries && Folder->Read != nullptr; ++Entries) {
    alignas(8) UINT8 Buffer[sizeof(EFI_FILE_INFO) + 256 * sizeof(CHAR16)];
    UINTN Size = sizeof Buffer;
    // The end (Size 0), or an entry too short to hold a name.
    constexpr UINTN kNameAt = __builtin_offsetof(EFI_FILE_INFO, FileName);
    if (Folder->Read(Folder, &Size, Buffer) != EFI_SUCCESS || Size < kNameAt + sizeof(CHAR16)) {
      return;
    }
    const auto &Entry = *reinterpret_cast<const EFI_FILE_INFO *>(Buffer);
    const UINTN NameRoom = (Size - kNameAt) / sizeof(CHAR16);
    if ((Entry.Attribute & EFI_FILE_DIRECTORY) != 0 || NameRoom < kNameChars + 1 || Entry.FileName[kNameChars] != 0) {
      continue;
    }
    const UINT32 Number = ReportNumberOf(Entry.FileName, Part);
    if (Number > Newest.Number) {
      Newest.Number = Number;
      Newest.Size = Entry.FileSize;
      for (UINTN I = 0; I <= kNameChars; ++I) {
        Newest.Wide[I] = Entry.FileName[I];
        Newest.Name[I] = static_cast<CHAR8>(Entry.FileName[I]);
      }
    }
  }
}

// The file as read, or why it was not.
struct EarlierText {
  PoolPointer<UINT8> Bytes;
  UINTN Size;
  const CHAR8 *Reason;  // not read: what the line says in place of a line number
  EFI_STATUS Status;    // not read for this status (its name is the reason)
};

// The whole file, at most kMaxEarlierReportBytes. Listed: the size the
// folder gave it, so that one pool holds it and the byte that would pass it.
void ReadWhole(EFI_FILE_PROTOCOL *Folder, const CHAR16 *Name, UINTN Listed, EarlierText &Out) {
  EFI_FILE_PROTOCOL *File = nullptr;
  Out.Status = Folder->Open(Folder, &File, Name, EFI_FILE_MODE_READ, 0);
  if (Out.Status != EFI_SUCCESS || File == nullptr) {
    Out.Status = Out.Status == EFI_SUCCESS ? EFI_DEVICE_ERROR : Out.Status;
    return;
  }
  VOID *Buffer = nullptr;
  UINTN Capacity = 0;
  Out.Size = 0;
  while (Out.Status == EFI_SUCCESS) {
    if (Out.Size == Capacity && !GrowPoolBuffer(Buffer, Capacity, Out.Size, Out.Size + 1, Listed + 1)) {
      Out.Status = EFI_OUT_OF_RESOURCES;
      break;
    }
    // One byte past the limit tells a file that passes it.
    UINTN Room = Capacity - Out.Size;
    if (Room > kMaxEarlierReportBytes + 1 - Out.Size) {
      Room = kMaxEarlierReportBytes + 1 - Out.Size;
    }
    Out.Status =
        File->Read == nullptr ? EFI_UNSUPPORTED : File->Read(File, &Room, static_cast<UINT8 *>(Buffer) + Out.Size);
    if (Out.Status != EFI_SUCCESS || Room == 0) {
      break;
    }
    Out.Size += Room;
    if (Out.Size > kMaxEarlierReportBytes) {
      Out.Reason = kEarlierReportTooLarge;
      break;
    }
  }
  File->Close(File);
  Out.Bytes.Reset(static_cast<UINT8 *>(Buffer));
}

// The work on the stick: the newest earlier report found, its chain
// checked where the FAT can be read, the file read.
StickOutcome FindAndRead(EFI_FILE_PROTOCOL *Root, FatVolume *Fat, const StickVolume &Volume, EarlierFile &Newest,
                         EarlierText &Text) {
  if (Fat != nullptr && !Volume.FolderThere) {
    return {};
  }
  EFI_FILE_PROTOCOL *Folder = nullptr;
  if (Root->Open(Root, &Folder, kStickFolder, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS || Folder == nullptr) {
    return {};
  }
  FindNewest(Folder, ProcessorNamePart(), Newest);
  if (Newest.Number != 0) {
    FatEntry Entry = {};
    UINT32 Free = 0;
    if (Fat != nullptr &&
        (FindFatEntry(*Fat, Volume.FolderCluster, Newest.Wide, Entry, Free) != EFI_SUCCESS || !Entry.Found)) {
      // The firmware's driver lists a file that the FAT does not hold.
      Text.Reason = "not found in the FAT";
    } else if (Newest.Size > kMaxEarlierReportBytes || Entry.Size > kMaxEarlierReportBytes) {
      Text.Reason = kEarlierReportTooLarge;
    } else if (Fat != nullptr && CheckFileChain(*Fat, Entry) != EFI_SUCCESS) {
      Text.Reason = "its clusters are damaged";
    } else {
      ReadWhole(Folder, Newest.Wide, static_cast<UINTN>(Newest.Size), Text);
    }
  }
  Folder->Close(Folder);
  return {};
}

// The comparison's lines, as they come from the diff: the first
// kMaxComparisonLines kept with CR LF, the rest counted.
struct LinesKept {
  KeptReport Lines;
  UINT32 Count;
};

void AddLine(KeptReport &Part, const CHAR8 *Line) {
  AppendKept(Part, reinterpret_cast<const UINT8 *>(Line), TextLength(Line));
  AppendKept(Part, u"\r\n", 2);
}

void KeepLine(VOID *Context, const CHAR8 *Line) {
  auto &Kept = *static_cast<LinesKept *>(Context);
  if (Kept.Count++ < kMaxComparisonLines) {
    AddLine(Kept.Lines, Line);
  }
}

// The lead line and the lines under it into Part, as the console shows them.
void MakePart(const EarlierFile &Newest, const EarlierText &Text, const KeptReport &Kept, KeptReport &Part) {
  CHAR8 Line[kComparisonLineSize];
  if (Text.Reason != nullptr || Text.Status != EFI_SUCCESS) {
    CHAR8 Status[kEfiStatusNameSize];
    NameEfiStatus(Text.Status, Status);
    FormatNotComparedLine(Newest.Name, 0, Text.Reason != nullptr ? Text.Reason : Status, Line);
    AddLine(Part, Line);
    return;
  }
  // The stick's own form: a UCS-2 byte-order mark, then the report.
  const UINT8 *Bytes = Text.Bytes.Get();
  if (Text.Size < 2 || Text.Size % 2 != 0 || Bytes[0] != 0xFF || Bytes[1] != 0xFE) {
    FormatNotComparedLine(Newest.Name, 1, nullptr, Line);
    AddLine(Part, Line);
    return;
  }
  // "\tarvik\NAME" in the lines that say what only that side has.
  ShortText<sizeof kComparisonFolder + kNameChars> Named = {};
  Named.Add(kComparisonFolder);
  Named.Add(Newest.Name);
  const DiffSide Before = {reinterpret_cast<const CHAR16 *>(Bytes + 2), (Text.Size - 2) / 2, Named.Chars};
  const DiffSide After = {Kept.Text + 1, Kept.Length - 1, "this boot"};
  LinesKept Lines = {};
  const DiffResult Result = DiffReports(Before, After, kComparisonIndent, {KeepLine, &Lines});
  if (Result.Outcome == DiffResult::kNoMemory) {
    // No fault of the file, but said: a boot that prints nothing here
    // would read as the processor's first report on the stick.
    CHAR8 Status[kEfiStatusNameSize];
    NameEfiStatus(EFI_OUT_OF_RESOURCES, Status);
    FormatNotComparedLine(Newest.Name, 0, Status, Line);
    AddLine(Part, Line);
  } else if (Result.Outcome == DiffResult::kUnreadable) {
    // This boot's own report always reads; a fault of it is no fault of the file.
    if (Result.BadSide == 0) {
      FormatNotComparedLine(Newest.Name, static_cast<UINT32>(Result.BadLine), nullptr, Line);
      AddLine(Part, Line);
    }
  } else {
    FormatComparisonLine(
        Result.Outcome == DiffResult::kSame ? ComparisonLead::Unchanged : ComparisonLead::Changed, Newest.Name, Line);
    AddLine(Part, Line);
    if (!Lines.Lines.Lost) {
      AppendKept(Part, Lines.Lines.Text, Lines.Lines.Length);
    }
    if (Lines.Count > kMaxComparisonLines) {
      FormatMoreLinesLine(Lines.Count - static_cast<UINT32>(kMaxComparisonLines), Line);
      AddLine(Part, Line);
    }
  }
  FreeKept(Lines.Lines);
}

// Each line of Lines (CR LF after each, all 8-bit characters), one
// PrintLine a line.
void PrintLines(const KeptReport &Lines) {
  CHAR8 Line[kPrintMaxChars + 1];
  UINTN Length = 0;
  for (UINTN I = 0; I < Lines.Length; ++I) {
    const CHAR16 C = Lines.Text[I];
    if (C == '\n') {
      Line[Length] = 0;
      PrintLine(Line);
      Length = 0;
    } else if (C != '\r' && Length < kPrintMaxChars) {
      Line[Length++] = static_cast<CHAR8>(C);
    }
  }
}

}  // namespace

void CompareWithEarlierReport(KeptReport &Kept) {
  if (Kept.Lost || Kept.Length < 1) {
    return;
  }
  EarlierFile Newest = {};
  EarlierText Text = {};
  auto Read = [&Newest, &Text](EFI_FILE_PROTOCOL *Root, FatVolume *Fat, const StickVolume &Volume) {
    return FindAndRead(Root, Fat, Volume, Newest, Text);
  };
  // A stick the guarded use refuses (a damaged folder, a save that did not
  // finish) is named by the save's line.
  if (WithStickFiles(Read).Status != EFI_SUCCESS || Newest.Number == 0) {
    return;
  }
  KeptReport Part = {};
  MakePart(Newest, Text, Kept, Part);
  Text.Bytes.Reset();
  // The console shows the part as the file keeps it; without a pool for it,
  // neither has it.
  if (!Part.Lost && InsertBeforeRawAnswers(Kept, Part)) {
    PrintLines(Part);
  }
  FreeKept(Part);
}
