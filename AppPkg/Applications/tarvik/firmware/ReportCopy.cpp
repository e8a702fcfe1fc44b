#include "ReportCopy.h"

#include "FirmwareContext.h"
#include "PoolBuffer.h"

namespace {

// A report of a recent processor is about 20000 characters.
constexpr UINTN kFirstCapacity = 32768;

EFI_STATUS EFIAPI OutputAndKeep(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String) {
  auto *Console = reinterpret_cast<ReportCopying::Console *>(This);
  const EFI_STATUS Status = Console->Firmware->OutputString(Console->Firmware, String);
  UINTN Length = 0;
  while (String[Length] != 0) {
    ++Length;
  }
  AppendKept(*Console->Kept, String, Length);
  return Status;
}

}  // namespace

bool GrowKept(KeptReport &Kept, UINTN Needed) {
  VOID *Buffer = Kept.Text;
  UINTN Bytes = Kept.Capacity * sizeof(CHAR16);
  if (!GrowPoolBuffer(
          Buffer, Bytes, Kept.Length * sizeof(CHAR16), Needed * sizeof(CHAR16), kFirstCapacity * sizeof(CHAR16))) {
    return false;
  }
  Kept.Text = static_cast<CHAR16 *>(Buffer);
  Kept.Capacity = Bytes / sizeof(CHAR16);
  return true;
}

void FreeKept(KeptReport &Kept) {
  if (Kept.Text != nullptr) {
    gBS->FreePool(Kept.Text);
  }
  Kept = {};
}

// Copying and Table are filled only for a copy: without one nothing reads
// them.
ReportCopying::ReportCopying(KeptReport *Kept) : Firmware(gST) {
  if (Kept == nullptr) {
    return;
  }
  Copying.Protocol = *gST->ConOut;
  Copying.Protocol.OutputString = OutputAndKeep;
  Copying.Firmware = gST->ConOut;
  Copying.Kept = Kept;
  Table = *gST;
  Table.ConOut = &Copying.Protocol;
  gST = &Table;
}

ReportCopying::~ReportCopying() { gST = Firmware; }
