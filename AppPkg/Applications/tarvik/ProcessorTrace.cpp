// Leaf 0x14, Intel Processor Trace: the capabilities in sub-leaf 0, whose EAX
// names the highest sub-leaf, and the encodings in sub-leaves 1 up to it.
// Gated on MaxBasicLeaf alone; the processor-trace flag of leaf 0x07 is not
// consulted.
#include "ReportLines.h"
#include "Reports.h"

namespace {

constexpr Field kProcessorTraceFields[] = {
    Bits(Eax, "MaximumSubLeaf", 31, 0),
    Flag(Ebx, "Cr3Filter", 0),
    Flag(Ebx, "ConfigurablePsb", 1),
    Flag(Ebx, "IpTraceStopFiltering", 2),
    Flag(Ebx, "Mtc", 3),
    Flag(Ebx, "PTWrite", 4),
    Flag(Ebx, "PowerEventTrace", 5),
    Flag(Ecx, "RTIT", 0),
    Flag(Ecx, "ToPA", 1),
    Flag(Ecx, "SingleRangeOutput", 2),
    Flag(Ecx, "TraceTransportSubsystem", 3),
    Flag(Ecx, "LIP", 31),
};
static_assert(AreValidFields(kProcessorTraceFields));

// Every encodings sub-leaf gets this table, whatever its number.
constexpr Field kTraceEncodingsFields[] = {
    Bits(Eax, "ConfigurableAddressRanges", 2, 0),
    Bits(Eax, "MtcPeriodEncodings", 31, 16),
    Bits(Ebx, "CycleThresholdEncodings", 15, 0),
    Bits(Ebx, "PsbFrequencyEncodings", 31, 16),
};
static_assert(AreValidFields(kTraceEncodingsFields));

void PrintTraceHeader(UINT32 SubLeaf) {
  Print(u"CPUID_INTEL_PROCESSOR_TRACE (Leaf %08x, Sub-Leaf %08x)\n", CPUID_INTEL_PROCESSOR_TRACE, SubLeaf);
}

}  // namespace

void ReportIntelProcessorTrace() {
  if (MaxBasicLeaf < CPUID_INTEL_PROCESSOR_TRACE) {
    return;
  }
  CpuidRegisters Registers = {};
  AsmCpuidEx(CPUID_INTEL_PROCESSOR_TRACE, 0, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, nullptr);
  PrintTraceHeader(0);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kProcessorTraceFields);

  ReportTraceEncodings(Registers.Eax);
}

void ReportTraceEncodings(UINT32 MaximumSubLeaf) {
  // Real processors name one or two sub-leaves. Capping the walk also keeps
  // a MaximumSubLeaf of 0xFFFFFFFF from wrapping the counter round to 0.
  const UINT32 LastSubLeaf = MaximumSubLeaf < kMaxSubLeaf ? MaximumSubLeaf : kMaxSubLeaf;
  for (UINT32 SubLeaf = 1; SubLeaf <= LastSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(CPUID_INTEL_PROCESSOR_TRACE, SubLeaf, &Registers.Eax, &Registers.Ebx, nullptr, nullptr);
    PrintTraceHeader(SubLeaf);
    PrintRegisterLine(Registers);
    PrintFields(Registers, kTraceEncodingsFields);
  }
}
