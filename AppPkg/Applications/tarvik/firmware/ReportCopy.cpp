#include "ReportCopy.h"

#include "FirmwareContext.h"
#include "MachineState.h"
#include "PoolBuffer.h"
#include "RawAnswers.h"
#include "RunContext.h"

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

// The Raw answers section, into the RawAnswersCopy that Context is; with
// -m it gives the running processor's machine state, from the run.
void KeepRawAnswers(VOID *Context, const ProcessorListing &Listing) {
  auto &Copy = *static_cast<RawAnswersCopy *>(Context);
  const MachineState *Machine = (Copy.Run->Options & kOptionMachineState) != 0 ? Copy.Run->Machine : nullptr;
  if (!WriteRawAnswers(Listing, Machine, {KeepRawLine, &Copy.Raw})) {
    Copy.Raw.Lost = true;
  }
}

void AddRawAnswers(KeptReport &Kept, RawAnswersCopy &Copy) {
  Kept.Report = Kept.Length;
  if (!Copy.Raw.Lost && Copy.Raw.Length > 0) {
    AppendKept(Kept, Copy.Raw.Text, Copy.Raw.Length);
  }
  FreeKept(Copy.Raw);
}
bool InsertBeforeRawAnswers(KeptReport &Kept, const KeptReport &Lines) {
  if (Kept.Lost || Lines.Length == 0) {
    return !Kept.Lost;
  }
  if (Kept.Length + Lines.Length > Kept.Capacity && !GrowKept(Kept, Kept.Length + Lines.Length)) {
    return false;
  }
  const UINTN At = Kept.Report <= Kept.Length ? Kept.Report : Kept.Length;
  for (UINTN I = Kept.Length; I-- > At;) {
    Kept.Text[I + Lines.Length] = Kept.Text[I];
  }
  for (UINTN I = 0; I < Lines.Length; ++I) {
    Kept.Text[At + I] = Lines.Text[I];
  }
  Kept.Length += Lines.Length;
  Kept.Report = At + Lines.Length;
  return true;
}
