// Leaf 0x09: direct cache access. EAX holds the value of the platform's
// DCA capability MSR; no field of it is decoded.
#include "ReportLines.h"
#include "Reports.h"

void ReportDirectCacheAccessInfo() {
  if (MaxBasicLeaf < CPUID_DIRECT_CACHE_ACCESS_INFO) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuid(CPUID_DIRECT_CACHE_ACCESS_INFO, &Registers.Eax, nullptr, nullptr, nullptr);
  Print(u"CPUID_DIRECT_CACHE_ACCESS_INFO (Leaf %08x)\n", CPUID_DIRECT_CACHE_ACCESS_INFO);
  PrintRegisterLine(Registers);
}
