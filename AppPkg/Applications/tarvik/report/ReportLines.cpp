/*
 * Turns one CPUID answer into report lines and readies processor-supplied text for printing.
 * PrintReport runs the whole sequence for a catalogue row, while a report with lines of its own
 * calls the header and field printers separately. For text, StoreRegisterText fills the buffer and
 * MaskControlBytes then edits it in place.
 */
#include "ReportLines.h"

void PrintFields(const CpuidRegisters &Registers, const Field *Table, UINTN Count) {
  if (!PrintReachesConsole()) {
    return;
  }
  for (UINTN I = 0; I < Count; ++I) {
    const Field &F = Table[I];
    PrintFieldLine(F.Register, F.Label(), FieldValue(Registers, F));
  }
}

void PrintFields(UINT64 Value, const Field64 *Table, UINTN Count) {
  for (UINTN I = 0; I < Count; ++I) {
    PrintMsrFieldLine(Table[I].Label, FieldValue(Value, Table[I]));
  }
}

void PrintReportHeader(const LeafReport &Row, UINT32 SubLeaf) {
  PrintHeaderLine(Row.Name, Row.Leaf, Row.Form, SubLeaf);
}

void PrintFields(const CpuidRegisters &Registers, const LeafReport &Row) {
  PrintFields(Registers, Row.Fields, Row.FieldCount);
}

void PrintReport(const LeafReport &Row, UINT32 SubLeaf, const CpuidRegisters &Registers) {
  // A walk that only records its answers (-a, on every processor) would
  // format every line for nothing.
  if (!PrintReachesConsole()) {
    return;
  }
  PrintReportHeader(Row, SubLeaf);
  PrintRegisterLine(Registers);
  PrintFields(Registers, Row);
}

void PrintNotSupported() { PrintLine(kNotSupportedLine); }

// Writes exactly four bytes and no NUL, so the caller must end the text: 0x756E6547 is stored as
// "Genu".
void StoreRegisterText(CHAR8 *Target, UINT32 Value) {
  for (UINTN I = 0; I < 4; ++I) {
    Target[I] = static_cast<CHAR8>((Value >> (8 * I)) & 0xFF);
  }
}

void MaskControlBytes(CHAR8 *Text) {
  for (; *Text != 0; ++Text) {
    // Compared unsigned: with a signed CHAR8, bytes from 0xA0 up would be negative, fall below
    // 0x20 and be masked too.
    const UINT8 Byte = static_cast<UINT8>(*Text);
    if (Byte < 0x20 || Byte == 0x7F || (Byte >= 0x80 && Byte <= 0x9F)) {
      *Text = '?';
    }
  }
}
