// Leaf 0x17, system-on-chip vendor: the vendor attributes in sub-leaf 0 and
// the vendor brand string in sub-leaves 1 to 3 (the leaf's row of
// sub-leaf 1).
#include "ReportLines.h"
#include "Reports.h"

namespace {

// Sub-leaves 1 to 3 hold the brand string; a MaxSOCID_Index below 3 means
// the processor has none of them, and sub-leaves above 3 are never asked.
constexpr UINT32 kLastBrandStringSubLeaf = 3;

void ReportSocBrandString(const LeafReport &Row) {
  // Twelve register values of 4 bytes each, lowest byte first (the order
  // x86 keeps them in memory), then a zero word that ends a text filling all
  // 48 bytes.
  constexpr UINT32 kBrandWords = 4 * kLastBrandStringSubLeaf;
  static_assert(kBrandWords * 4 == kBrandStringLength);
  UINT32 Words[kBrandWords + 1];
  for (UINT32 SubLeaf = 1; SubLeaf <= kLastBrandStringSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(Row.Leaf, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    PrintReport(Row, SubLeaf, Registers);
    UINT32 *Target = &Words[4 * (SubLeaf - 1)];
    Target[0] = Registers.Eax;
    Target[1] = Registers.Ebx;
    Target[2] = Registers.Ecx;
    Target[3] = Registers.Edx;
  }
  Words[kBrandWords] = 0;

  CHAR8 *Text = reinterpret_cast<CHAR8 *>(Words);
  MaskControlBytes(Text);
  PrintValueLine(ValueName::VendorBrandString, Text);
}

}  // namespace

void ReportSocVendor(const LeafReport &Row, RunContext &Run) {
  if (Run.MaxBasicLeaf < Row.Leaf) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(Row.Leaf, 0, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  PrintReportHeader(Row, 0);
  PrintRegisterLine(Registers);
  if (Registers.Eax < kLastBrandStringSubLeaf) {
    PrintNotSupported();
    return;
  }
  PrintFields(Registers, Row);
  ReportSocBrandString(CatalogueRow<CPUID_SOC_VENDOR, 1>());
}
