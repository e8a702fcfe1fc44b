#include "ReportCopy.h"

#include "CommandLine.h"
#include "FirmwareContext.h"
#include "MachineState.h"
#include "PoolBuffer.h"
#include "Print.h"
#include "RawAnswers.h"

constinit KeptReport gKept = {};

namespace {

// A report of a recent processor is about 20000 characters.
constexpr UINTN kFirstCapacity = 32768;

void KeepText(const CHAR16 *Text, UINTN Length) { AppendKept(gKept, Text, Length); }

// A Raw answers line, with the console's line end, into the KeptReport that
// Context is.
void KeepRawLine(VOID *Context, const CHAR8 *Line) {
  auto &Raw = *static_cast<KeptReport *>(Context);
  UINTN Length = 0;
  while (Line[Length] != 0) {
    ++Length;
  }
  AppendKept(Raw, reinterpret_cast<const UINT8 *>(Line), Length);
  AppendKept(Raw, u"\r\n", 2);
}

void KeepRawAnswers(VOID *Context, const ProcessorListing &Listing) {
  const MachineState *Machine = (gReportOptions & kOptionMachineState) != 0 ? &gMachineState : nullptr;
  if (!WriteRawAnswers(Listing, Machine, {KeepRawLine, Context})) {
    static_cast<KeptReport *>(Context)->Lost = true;
  }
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

void BeginReportCopy(const CHAR16 *Start, UINTN Length) {
  gKept = {};
  KeepText(Start, Length);
  gPrintCopy = KeepText;
}

void EndReportCopy() { gPrintCopy = nullptr; }

void FreeReportCopy() { FreeKept(gKept); }

ProcessorsKeeper RawAnswersKeeper(KeptReport &Raw) { return {KeepRawAnswers, &Raw}; }

void AddRawAnswers(KeptReport &Raw) {
  if (!Raw.Lost && Raw.Length > 0) {
    AppendKept(gKept, Raw.Text, Raw.Length);
  }
  FreeKept(Raw);
}
