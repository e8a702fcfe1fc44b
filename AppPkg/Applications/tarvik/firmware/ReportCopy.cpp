#include "ReportCopy.h"

#include "FirmwareContext.h"
#include "PoolBuffer.h"
#include "Print.h"

constinit KeptReport gKept = {};

namespace {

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

}  // namespace

void BeginReportCopy(const CHAR16 *Start, UINTN Length) {
  gKept = {};
  KeepText(Start, Length);
  gPrintCopy = KeepText;
}

void EndReportCopy() { gPrintCopy = nullptr; }

void FreeReportCopy() {
  if (gKept.Text != nullptr) {
    gBS->FreePool(gKept.Text);
  }
  gKept = {};
}
