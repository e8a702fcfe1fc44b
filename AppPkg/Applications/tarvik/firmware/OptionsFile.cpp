#include "OptionsFile.h"

#include "Print.h"
#include "StickFiles.h"

namespace {

// One byte past the limit tells a file that is too long.
constinit UINT8 gBytes[kMaxOptionsFileBytes + 1] = {};
constinit CHAR16 gWords[kMaxOptionsFileBytes + 1] = {};

bool LineEnds(UINT32 C) { return C == 0 || C == u'\r' || C == u'\n'; }

void DecodeUcs2(UINTN Size) {
  UINTN Length = 0;
  for (UINTN I = 2; I + 1 < Size; I += 2) {
    const auto C = static_cast<CHAR16>(gBytes[I] | (gBytes[I + 1] << 8));
    if (LineEnds(C)) {
      break;
    }
    gWords[Length++] = C;
  }
  gWords[Length] = 0;
}

// A character that is no UTF-8, or past the 16-bit range, stands as U+FFFD:
// the word it is in is then no option.
void DecodeUtf8(UINTN Size) {
  UINTN I = Size >= 3 && gBytes[0] == 0xEF && gBytes[1] == 0xBB && gBytes[2] == 0xBF ? 3 : 0;
  UINTN Length = 0;
  while (I < Size) {
    const UINT8 Lead = gBytes[I++];
    UINT32 C = Lead;
    UINTN More = Lead >= 0xF0 ? 3 : Lead >= 0xE0 ? 2 : Lead >= 0xC0 ? 1 : 0;
    if (Lead >= 0x80) {
      C = Lead >= 0xC0 ? Lead & (0x3F >> More) : 0xFFFD;
      for (; More > 0 && I < Size && (gBytes[I] & 0xC0) == 0x80; --More) {
        C = (C << 6) | (gBytes[I++] & 0x3F);
      }
      if (More != 0 || C > 0xFFFF) {
        C = 0xFFFD;
      }
    }
    if (LineEnds(C)) {
      break;
    }
    gWords[Length++] = static_cast<CHAR16>(C);
  }
  gWords[Length] = 0;
}

}  // namespace

void PrintOptionsFileTooLong() {
  static_assert(kMaxOptionsFileBytes == 2000, "the line names the limit");
  Print(u"tarvik: \\tarvik\\options.txt is longer than 2,000 bytes; its options are ignored\n");
}

const CHAR16 *ReadOptionsFile(EFI_FILE_PROTOCOL *Root) {
  EFI_FILE_PROTOCOL *Folder = nullptr;
  if (Root->Open(Root, &Folder, kStickFolder, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS || Folder == nullptr) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  const EFI_STATUS Opened = Folder->Open(Folder, &File, kOptionsFileName, EFI_FILE_MODE_READ, 0);
  Folder->Close(Folder);
  if (Opened != EFI_SUCCESS || File == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  EFI_STATUS Status = File->Read == nullptr ? EFI_UNSUPPORTED : EFI_SUCCESS;
  // Read gives what it has, possibly less than asked for: read to the end or
  // past the limit.
  while (Status == EFI_SUCCESS && Size < sizeof gBytes) {
    UINTN Chunk = sizeof gBytes - Size;
    Status = File->Read(File, &Chunk, gBytes + Size);
    if (Status != EFI_SUCCESS || Chunk == 0) {
      break;
    }
    Size += Chunk;
  }
  File->Close(File);
  if (Status != EFI_SUCCESS) {
    return nullptr;
  }
  if (Size > kMaxOptionsFileBytes) {
    PrintOptionsFileTooLong();
    return nullptr;
  }
  if (Size >= 2 && gBytes[0] == 0xFF && gBytes[1] == 0xFE) {
    DecodeUcs2(Size);
  } else {
    DecodeUtf8(Size);
  }
  return gWords;
}
