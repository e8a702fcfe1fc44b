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

// Starts a new copy, which begins with Start (Length characters, e.g. a
// byte-order mark), and has Print keep every line from now on.
void BeginReportCopy(const CHAR16 *Start, UINTN Length);
// Print keeps no more; the copy stays until it is freed.
void EndReportCopy();
void FreeReportCopy();
