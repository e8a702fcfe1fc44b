#include "ReportCopy.h"

#include "FirmwareContext.h"
#include "PoolBuffer.h"
#include "Print.h"

constinit KeptReport gKept = {};

namespace {

// A report of a recent processor is about 20000 characters.
constexpr UINTN kFirstCapacity = 32768;

void KeepText(const CHAR16 *Text, UINTN Length) { AppendKept(gKept, Text, Length); }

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

void BeginReportCopy(const CHAR16 *Start, UINTN Length) {
  gKept = {};
  KeepText(Start, Length);
  gPrintCopy = KeepText;
}

void EndReportCopy() { gPrintCopy = nullptr; }

void FreeReportCopy() { FreeKept(gKept); }
