// The printer of a report: a catalogue row's header, register and field
// lines, and the text helpers of the reports' own lines.
#pragma once
#include "Cpuid.h"
#include "CpuidRegisters.h"
#include "Fields.h"
#include "LeafCatalogue.h"
#include "LineForms.h"
#include "Print.h"
#include "Uefi.h"

// One field line for every row of the table, in order.
void PrintFields(const CpuidRegisters &Registers, const Field *Table, UINTN Count);

template <UINTN N>
void PrintFields(const CpuidRegisters &Registers, const Field (&Table)[N]) {
  PrintFields(Registers, Table, N);
}

// One MSR field line for every row of a 64-bit table, in order.
void PrintFields(UINT64 Value, const Field64 *Table, UINTN Count);

// The header line of a row: its name, its leaf and, in the sub-leaf form,
// the sub-leaf.
void PrintReportHeader(const LeafReport &Row, UINT32 SubLeaf);

// The field lines of the row's table.
void PrintFields(const CpuidRegisters &Registers, const LeafReport &Row);

// One sub-leaf's whole report: header, register line, field lines.
void PrintReport(const LeafReport &Row, UINT32 SubLeaf, const CpuidRegisters &Registers);

// The not-supported line (kNotSupportedLine).
void PrintNotSupported();

// Text that the processor chooses (vendor signature, brand strings) is
// printed with every control byte (below 0x20, 0x7F, 0x80 to 0x9F) shown as
// '?': such a byte would otherwise end a report line early, forge a line the
// processor never reported, or drive the user's terminal. The text ends at
// its first NUL.
void MaskControlBytes(CHAR8 *Text);

// Stores the four bytes of a register, lowest first: the order in which the
// processor's vendor and brand texts are laid out in its registers.
void StoreRegisterText(CHAR8 *Target, UINT32 Value);
