/*
 * Runs the catalogue's rows in table order, so a row whose operation sets a leaf limit must stand
 * before the rows whose gates read that limit; a row without an operation is skipped.
 */
#include "LeafWalk.h"

#include "Cpuid.h"
#include "ReportLines.h"

void ReportSubLeavesToEndMark(const LeafReport &Row) {
  for (UINT32 SubLeaf = Row.FirstSubLeaf; SubLeaf <= Row.LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(Row.Leaf, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    if (FieldValue(Registers, *Row.EndMark) == 0) {
      return;
    }
    PrintReport(Row, SubLeaf, Registers);
  }
}

void RunLeafWalk(RunContext &Run) {
  for (UINTN I = 0; I < kLeafCatalogueRows; ++I) {
    const LeafReport &Row = kLeafCatalogue[I];
    if (Row.Report != nullptr) {
      Row.Report(Row, Run);
    }
  }
}
