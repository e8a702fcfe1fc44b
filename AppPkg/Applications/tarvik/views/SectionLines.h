// The lines of the sections after the report (the logical processors', the
// check's): built piece by piece within a console of 80 columns, each
// printed with one Print call, and the lists of processors they hold.
#pragma once
#include "Uefi.h"

constexpr UINTN kSectionWidth = 79;

struct SectionLine {
  CHAR8 Text[kSectionWidth + 1];
  UINTN Length;

  // Pieces past the width are dropped.
  void Put(const CHAR8 *Piece);
  void PutNumber(UINT32 Value);  // in decimal
  void Flush();                  // prints the line and starts the next
};

// Value in decimal or upper-case hexadecimal, into Out (11 bytes at least).
void FormatNumber(UINT32 Value, BOOLEAN Hex, CHAR8 *Out);

// A list of processors, walked from First through Next in processor order
// up to kEndOfNumberList, and the number it shows of each (false: unknown,
// shown as "?"). A list is walked once, so that lists of many processors
// each cost their members only.
constexpr UINTN kEndOfNumberList = ~UINTN(0);
struct NumberList {
  BOOLEAN Hex;
  const VOID *Context;
  UINTN First;
  UINTN (*Next)(const VOID *Context, UINTN Index);
  BOOLEAN (*Number)(const VOID *Context, UINTN Index, UINT32 &Value);
};

// Puts the numbers of the list's processors in their order, runs of
// consecutive numbers written as "first-last", separated by ", ", and goes
// on over further lines (indented by four) when the line is full; then
// flushes the line.
void PutNumberList(SectionLine &Line, const NumberList &List);
