/*
 * Builds the names of report files and reads the number back out of one. ProcessorNamePart makes
 * the prefix from CPUID, and NumberedReportName adds the number and suffix to it. ReportNumberOf
 * takes the same layout apart, so the two must change together.
 */
#include "ReportFileName.h"

#include "Cpuid.h"
#include "ReportLines.h"
#include "Reports.h"

namespace {

bool IsNameChar(CHAR8 C) { return (C >= '0' && C <= '9') || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z'); }

constexpr CHAR8 kReportSuffix[] = ".txt";

CHAR16 Folded(CHAR16 C) { return C >= 'A' && C <= 'Z' ? static_cast<CHAR16>(C - 'A' + 'a') : C; }

}  // namespace

ReportName NumberedReportName(const ProcessorPart &Part, UINT32 Number) {
  ReportName Name = {};
  Name.Add(Part.Chars);
  Name.AddDecimal(Number, 3);
  Name.Add(kReportSuffix);
  return Name;
}

UINT32 ReportNumberOf(const CHAR16 *Name, const ProcessorPart &Part) {
  UINTN At = 0;
  for (; At < Part.Length; ++At) {
    // A Name shorter than Part differs at its NUL, so nothing past its end is read.
    if (Folded(Name[At]) != Folded(static_cast<CHAR16>(Part.Chars[At]))) {
      return 0;
    }
  }
  UINT32 Number = 0;
  for (UINTN Digit = 0; Digit < 3; ++Digit, ++At) {
    if (Name[At] < '0' || Name[At] > '9') {
      return 0;
    }
    Number = Number * 10 + static_cast<UINT32>(Name[At] - '0');
  }
  // The suffix and the name's end.
  for (const CHAR8 C : kReportSuffix) {
    // The suffix's own NUL is compared too, so "001.txt.bak" gives 0.
    if (Folded(Name[At++]) != static_cast<CHAR16>(C)) {
      return 0;
    }
  }
  // Digits "000" give 0 as well, the same as no match.
  return Number;
}

ProcessorPart ProcessorNamePart() {
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_SIGNATURE, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
  CHAR8 Vendor[kVendorChars];
  // The vendor text runs through EBX, EDX, ECX: "Genu", "ineI", "ntel".
  StoreRegisterText(&Vendor[0], Registers.Ebx);
  StoreRegisterText(&Vendor[4], Registers.Edx);
  StoreRegisterText(&Vendor[8], Registers.Ecx);
  ProcessorPart Name = {};
  for (CHAR8 C : Vendor) {
    Name.Add(IsNameChar(C) ? C : '_');
  }
  // Stays 0, written as "00000000", when leaf 0x01 is not there.
  UINT32 Signature = 0;
  // Leaf 0x00 names the highest basic leaf, as it does for the walk.
  if (Registers.Eax >= CPUID_VERSION_INFO) {
    AsmCpuid(CPUID_VERSION_INFO, &Signature, nullptr, nullptr, nullptr);
  }
  Name.Add('-');
  Name.AddHex(Signature, 8);
  Name.Add('-');
  return Name;
}
