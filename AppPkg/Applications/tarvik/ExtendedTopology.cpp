// Leaf 0x0B: extended topology, one sub-leaf per level (SMT, core, ...).
#include "ReportLines.h"
#include "Reports.h"

namespace {

// The walk ends at the first level with a zero shift, whatever its level
// type says: the shift is what the processor defines as the end.
constexpr Field kApicIdShift = Bits(Eax, "ApicIdShift", 4, 0);

constexpr Field kExtendedTopologyFields[] = {
    kApicIdShift,
    Bits(Ebx, "LogicalProcessors", 15, 0),
    Bits(Ecx, "LevelNumber", 7, 0),
    Bits(Ecx, "LevelType", 15, 8),
    Bits(Edx, "x2APIC_ID", 31, 0),
};
static_assert(AreValidFields(kExtendedTopologyFields));

}  // namespace

void ReportExtendedTopology() {
  if (MaxBasicLeaf < CPUID_EXTENDED_TOPOLOGY) {
    return;
  }
  // Real processors report a few levels; a hypervisor that never
  // reports a zero shift is stopped at the common bound.
  for (UINT32 SubLeaf = 0; SubLeaf <= kMaxSubLeaf; ++SubLeaf) {
    CpuidRegisters Registers = {};
    AsmCpuidEx(CPUID_EXTENDED_TOPOLOGY, SubLeaf, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, &Registers.Edx);
    if (FieldValue(Registers, kApicIdShift) == 0) {
      return;
    }
    Print(u"CPUID_EXTENDED_TOPOLOGY (Leaf %08x, Sub-Leaf %08x)\n", CPUID_EXTENDED_TOPOLOGY, SubLeaf);
    PrintRegisterLine(Registers);
    PrintFields(Registers, kExtendedTopologyFields);
  }
}
