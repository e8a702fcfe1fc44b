// The report's copy: every character the console is given while the copy
// runs, in pool memory that grows by doubling, then the Raw answers section
// (RawAnswers.h), which the console never shows. The entry point owns it;
// the stick edition saves it and -u sends it, so the file and the upload
// hold what the screen showed, and a report read back from either
// recomputes its lines from the processors' own answers.
#pragma once
#include "FirmwareContext.h"
#include "LogicalProcessors.h"
#include "SimpleTextOutput.h"
#include "Uefi.h"

struct KeptReport {
  CHAR16 *Text;
  UINTN Length;    // characters
  UINTN Capacity;  // characters
  bool Lost;       // a pool could not be had, so the copy is incomplete
  UINTN Report;    // characters before the Raw answers section (AddRawAnswers)
};

// Makes room for Needed characters; false when the pool cannot be had.
bool GrowKept(KeptReport &Kept, UINTN Needed);

// Adds Length characters (8-bit ones widened) to Kept; a copy that cannot
// grow is marked Lost and kept as it was.
template <typename Char>
void AppendKept(KeptReport &Kept, const Char *Text, UINTN Length) {
  if (Kept.Lost) {
    return;
  }
  if (Kept.Length + Length > Kept.Capacity && !GrowKept(Kept, Kept.Length + Length)) {
    Kept.Lost = true;
    return;
  }
  for (UINTN I = 0; I < Length; ++I) {
    Kept.Text[Kept.Length++] = static_cast<CHAR16>(static_cast<UINT16>(Text[I]));
  }
}

void FreeKept(KeptReport &Kept);

// While it lives, the system table's console is the firmware's, wrapped so
// that every text it outputs is also added to Kept; then the firmware's
// again. The copy stays until it is freed. Without Kept it does nothing.
class ReportCopying {
 public:
  explicit ReportCopying(KeptReport *Kept);
  ReportCopying(const ReportCopying &) = delete;
  ReportCopying &operator=(const ReportCopying &) = delete;
  ~ReportCopying() { gST = Firmware; }

  // The console's protocol; first, so that its This is the whole.
  struct Console {
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Firmware;
    KeptReport *Kept;
  };

 private:
  Console Copying;
  EFI_SYSTEM_TABLE Table;
  EFI_SYSTEM_TABLE *Firmware;
};

// The Raw answers section in the making: its text, and the run whose
// machine state (-m) it gives.
struct RunContext;
struct RawAnswersCopy {
  KeptReport Raw;
  const RunContext *Run;
};

// The keeper that makes the Raw answers section into Copy (a
// RawAnswersCopy) while the processors' answers are there.
void KeepRawAnswers(VOID *Copy, const ProcessorListing &Listing);
inline ProcessorsKeeper RawAnswersKeeper(RawAnswersCopy &Copy) { return {KeepRawAnswers, &Copy}; }
// Puts the section after Kept's last line, whole or not at all (a copy
// without it reads back from the report's lines), and frees it.
void AddRawAnswers(KeptReport &Kept, RawAnswersCopy &Copy);

// Puts Lines (whole lines) after the report's last line and before its Raw
// answers section, so that the file holds them as part of the report; false
// (Kept as it was) when the pool cannot be had.
bool InsertBeforeRawAnswers(KeptReport &Kept, const KeptReport &Lines);
