// The machine state section: the MSR rows, their gates and field tables,
// the reads and the lines.
//
// To add an MSR: write its field table, add its row to kMachineStateMsrs
// in index order with a gate that reads nothing but CPUID facts, and test
// the gate from the fake processor's access log (tests/MachineStateTest.cpp).
#include "MachineState.h"

#include "LeafCatalogue.h"
#include "Msr.h"
#include "Print.h"
#include "Reports.h"
#include "StatusName.h"

namespace {

// ---------------------------------------------------------------- field tables
//
// As the processor manuals name the bits; a bit without a row shows in the
// value line only.

constexpr Field64 kApicBaseFields[] = {
    Flag64("BSP", 8),
    Flag64("x2APIC_Enable", 10),
    Flag64("APIC_Global_Enable", 11),
    Bits64("APIC_Base", 51, 12),
};

constexpr Field64 kFeatureControlFields[] = {
    Flag64("Lock", 0),
    Flag64("VMX_InsideSMX", 1),
    Flag64("VMX_OutsideSMX", 2),
    Flag64("SGX_LaunchControlEnable", 17),
    Flag64("SGX_GlobalEnable", 18),
};

constexpr Field64 kArchCapabilitiesFields[] = {
    Flag64("RDCL_NO", 0),
    Flag64("IBRS_ALL", 1),
    Flag64("RSBA", 2),
    Flag64("SKIP_L1DFL_VMENTRY", 3),
    Flag64("SSB_NO", 4),
    Flag64("MDS_NO", 5),
    Flag64("IF_PSCHANGE_MC_NO", 6),
    Flag64("TSX_CTRL", 7),
    Flag64("TAA_NO", 8),
    Flag64("MCU_CONTROL", 9),
    Flag64("MISC_PACKAGE_CTLS", 10),
    Flag64("ENERGY_FILTERING_CTL", 11),
    Flag64("DOITM", 12),
    Flag64("SBDR_SSDP_NO", 13),
    Flag64("FBSDP_NO", 14),
    Flag64("PSDP_NO", 15),
    Flag64("FB_CLEAR", 17),
    Flag64("FB_CLEAR_CTRL", 18),
    Flag64("RRSBA", 19),
    Flag64("BHI_NO", 20),
    Flag64("XAPIC_DISABLE_STATUS", 21),
    Flag64("OVERCLOCKING_STATUS", 23),
    Flag64("PBRSB_NO", 24),
    Flag64("GDS_CTRL", 25),
    Flag64("GDS_NO", 26),
    Flag64("RFDS_NO", 27),
    Flag64("RFDS_CLEAR", 28),
};

static_assert(AreValidFields(kApicBaseFields) && AreValidFields(kFeatureControlFields) &&
                  AreValidFields(kArchCapabilitiesFields),
              "every MSR field fits 64 bits and the label column");

// ---------------------------------------------------------------- gates

// The APIC base MSR came with the P6 family's local APIC.
BOOLEAN ApicBaseGated(const ProcessorFacts &Facts) { return Facts.Apic && Facts.Family >= 6; }
BOOLEAN FeatureControlGated(const ProcessorFacts &Facts) { return Facts.Intel && Facts.VmxOrSmx; }
BOOLEAN ArchCapabilitiesGated(const ProcessorFacts &Facts) { return Facts.ArchCapabilities; }

template <UINTN N>
constexpr UINT8 CountOf(const Field64 (&)[N]) {
  return static_cast<UINT8>(N);
}

}  // namespace

// In index order, as the section prints them.
constexpr MsrReport kMachineStateMsrs[] = {
    {MSR_IA32_APIC_BASE, "IA32_APIC_BASE", ApicBaseGated, kApicBaseFields, CountOf(kApicBaseFields)},
    {MSR_IA32_FEATURE_CONTROL,
     "IA32_FEATURE_CONTROL",
     FeatureControlGated,
     kFeatureControlFields,
     CountOf(kFeatureControlFields)},
    {MSR_IA32_ARCH_CAPABILITIES,
     "IA32_ARCH_CAPABILITIES",
     ArchCapabilitiesGated,
     kArchCapabilitiesFields,
     CountOf(kArchCapabilitiesFields)},
};
static_assert(sizeof(kMachineStateMsrs) / sizeof(kMachineStateMsrs[0]) == kMachineStateMsrCount, "one row per MSR");

namespace {

// The MSR line holds a name of a header name's characters and length.
constexpr BOOLEAN AreValidMsrNames() {
  for (const MsrReport &Row : kMachineStateMsrs) {
    UINTN Length = 0;
    for (; Row.Name[Length] != 0; ++Length) {
      if (!IsHeaderNameChar(Row.Name[Length])) {
        return false;
      }
    }
    if (Length == 0 || Length > kMaxHeaderNameLength) {
      return false;
    }
  }
  return true;
}
static_assert(AreValidMsrNames(), "every MSR name fits the MSR line");

}  // namespace

namespace {

// The vendor signatures of leaf 0x00, EBX EDX ECX.
struct VendorSignature {
  UINT32 Ebx;
  UINT32 Edx;
  UINT32 Ecx;
};
constexpr VendorSignature kIntel = {0x756E6547, 0x49656E69, 0x6C65746E};  // GenuineIntel
constexpr VendorSignature kAmd = {0x68747541, 0x69746E65, 0x444D4163};    // AuthenticAMD
constexpr VendorSignature kHygon = {0x6F677948, 0x6E65476E, 0x656E6975};  // HygonGenuine

BOOLEAN IsVendor(const CpuidRegisters &Leaf0, const VendorSignature &V) {
  return Leaf0.Ebx == V.Ebx && Leaf0.Edx == V.Edx && Leaf0.Ecx == V.Ecx;
}

constexpr UINT32 kArchCapabilitiesFlag = 1u << 29;

#if defined(TARVIK_FAULTING_REVISION_WRITE)
// Test images only (tests/CMakeFirmwareTests.cmake), never shipped: in
// place of the write of 0 to MSR 0x8B, one that the processor refuses with
// #GP (bits 63:32 of IA32_PKRS, 0x6E1, are reserved; TCG raises it too),
// so that the guard meets a real fault on every Intel processor it reads.
constexpr UINT32 kRevisionWriteMsr = 0x6E1;
constexpr UINT64 kRevisionWriteValue = 1ull << 32;
#else
constexpr UINT32 kRevisionWriteMsr = MSR_IA32_BIOS_SIGN_ID;
constexpr UINT64 kRevisionWriteValue = 0;
#endif

// Text into a machine state's reason, cut at its room.
struct ReasonText {
  CHAR8 (&Out)[kMaxMsrsReasonLength + 1];
  UINTN Length = 0;
  void Put(const CHAR8 *Text) {
    for (; *Text != 0 && Length < kMaxMsrsReasonLength; ++Text) {
      Out[Length++] = *Text;
    }
    Out[Length] = 0;
  }
};

// The revision: EDX on Intel, after the write of 0 and CPUID leaf 1 that
// make the processor load it into the MSR; EAX on AMD and Hygon, where the
// MSR is a read-only patch level that must not be written.
void ReadMicrocodeRevision(const ProcessorFacts &Facts, MachineState *State) {
  State->RevisionState = MsrReading::NotRead;
  State->Revision = 0;
  if (!MicrocodeRevisionGated(Facts)) {
    return;
  }
  UINT64 Value = 0;
  BOOLEAN Read = true;
  if (Facts.Intel) {
    Read = WriteMsr(kRevisionWriteMsr, kRevisionWriteValue);
    UINT32 Eax = 0;
    AsmCpuid(CPUID_VERSION_INFO, &Eax, nullptr, nullptr, nullptr);
  }
  Read = Read && ReadMsr(MSR_IA32_BIOS_SIGN_ID, &Value);
  State->RevisionState = Read ? MsrReading::Read : MsrReading::Refused;
  State->Revision = !Read ? 0 : static_cast<UINT32>(Facts.Intel ? Value >> 32 : Value);
}

}  // namespace

ProcessorFacts FactsOf(const CpuidRegisters &Leaf0, const CpuidRegisters &Leaf1, UINT32 Leaf7Edx) {
  ProcessorFacts Facts = {};
  Facts.Intel = IsVendor(Leaf0, kIntel);
  Facts.AmdOrHygon = IsVendor(Leaf0, kAmd) || IsVendor(Leaf0, kHygon);
  if (Leaf0.Eax >= CPUID_VERSION_INFO) {
    Facts.Family = FamilyModelOf(Leaf1).Family;
    Facts.Apic = FieldValue(Leaf1, kApicFlag) != 0;
    Facts.VmxOrSmx = FieldValue(Leaf1, kVmxFlag) != 0 || FieldValue(Leaf1, kSmxFlag) != 0;
  }
  if (Leaf0.Eax >= CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS) {
    Facts.ArchCapabilities = (Leaf7Edx & kArchCapabilitiesFlag) != 0;
  }
  return Facts;
}

ProcessorFacts ReadProcessorFacts() {
  CpuidRegisters Leaf0 = {};
  AsmCpuid(CPUID_SIGNATURE, &Leaf0.Eax, &Leaf0.Ebx, &Leaf0.Ecx, &Leaf0.Edx);
  CpuidRegisters Leaf1 = {};
  if (Leaf0.Eax >= CPUID_VERSION_INFO) {
    AsmCpuid(CPUID_VERSION_INFO, &Leaf1.Eax, nullptr, &Leaf1.Ecx, &Leaf1.Edx);
  }
  UINT32 Leaf7Edx = 0;
  if (Leaf0.Eax >= CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS) {
    AsmCpuidEx(CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS, 0, nullptr, nullptr, nullptr, &Leaf7Edx);
  }
  return FactsOf(Leaf0, Leaf1, Leaf7Edx);
}

BOOLEAN MicrocodeRevisionGated(const ProcessorFacts &Facts) {
  return (Facts.Intel && Facts.Family >= 6) || (Facts.AmdOrHygon && Facts.Family >= 0x10);
}

void ReadMachineState(MachineState *State, EFI_STATUS Guard) {
  const ProcessorFacts Facts = ReadProcessorFacts();
  ReasonText Reason{State->MsrsReason};
  Reason.Put("");
  const CHAR8 *Unreachable = MsrsUnreachableReason();
  if (Guard != EFI_SUCCESS) {
    // Without the guard a refused access would stop the machine: the
    // revision, gated in, is as unknown as a refused one.
    State->RevisionState = MicrocodeRevisionGated(Facts) ? MsrReading::Refused : MsrReading::NotRead;
    State->Revision = 0;
    CHAR8 Name[kEfiStatusNameSize];
    NameEfiStatus(Guard, Name);
    Reason.Put("no #GP guard: ");
    Reason.Put(Name);
  } else {
    ReadMicrocodeRevision(Facts, State);
    if (Unreachable != nullptr) {
      Reason.Put(Unreachable);
    }
  }
  State->MsrsReachable = Guard == EFI_SUCCESS && Unreachable == nullptr;
  for (UINTN I = 0; I < kMachineStateMsrCount; ++I) {
    MsrValue &M = State->Msrs[I];
    M = {MsrReading::NotRead, 0};
    if (State->MsrsReachable && kMachineStateMsrs[I].Gate(Facts)) {
      M.State = ReadMsr(kMachineStateMsrs[I].Index, &M.Value) ? MsrReading::Read : MsrReading::Refused;
    }
  }
}

void PrintMachineState(const MachineState &State) {
  PrintMachineStateTitle();
  PrintMicrocodeRevisionLine(State.RevisionState, State.Revision);
  if (!State.MsrsReachable) {
    PrintMsrsUnreachableLine(State.MsrsReason);
    return;
  }
  for (UINTN I = 0; I < kMachineStateMsrCount; ++I) {
    const MsrReport &Row = kMachineStateMsrs[I];
    const MsrValue &M = State.Msrs[I];
    if (M.State == MsrReading::NotRead) {
      continue;
    }
    PrintMsrLine(Row.Name, Row.Index, M.State, M.Value);
    if (M.State == MsrReading::Read) {
      PrintFields(M.Value, Row.Fields, Row.FieldCount);
    }
  }
}

void ReadMachineStateGuarded(MachineState *State) {
  // The firmware's own #GP handling is back before anything is printed.
  const EFI_STATUS Guard = InstallMsrGuard();
  ReadMachineState(State, Guard);
  if (Guard == EFI_SUCCESS) {
    RemoveMsrGuard();
  }
}

void ReportMachineState(RunContext &Run) {
  ReadMachineStateGuarded(Run.Machine);
  PrintMachineState(*Run.Machine);
}
