// The report's copy: every character Print gives the console while the copy
// runs (gPrintCopy), in pool memory that grows by doubling. The stick
// edition saves it and -u sends it; both take it from here, so the file and
// the upload hold what the screen showed.
#pragma once
#include "Uefi.h"

struct KeptReport {
  CHAR16 *Text;
  UINTN Length;    // characters
  UINTN Capacity;  // characters
  bool Lost;       // a pool could not be had, so the copy is incomplete
};
extern constinit KeptReport gKept;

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

// Starts a new copy, which begins with Start (Length characters, e.g. a
// byte-order mark), and has Print keep every line from now on.
void BeginReportCopy(const CHAR16 *Start, UINTN Length);
// Print keeps no more; the copy stays until it is freed.
void EndReportCopy();
void FreeReportCopy();
