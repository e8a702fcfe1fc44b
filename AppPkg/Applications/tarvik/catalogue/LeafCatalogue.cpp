// The leaf catalogue's rows and the field tables they print.
//
// To add a report: write its field table here, add its row at its place in
// walk order (ascending leaf, then ascending sub-leaf), and write its report
// operation in the file of its leaves. The checks at the end of this file
// fail the build for a row out of order, a sub-leaf past kMaxSubLeaf or a
// field that does not fit its register.
#include "LeafCatalogue.h"

#include "LeafNumbers.h"
#include "ReportOperations.h"

// Never defined: a catalogue row that calls it is not a constant, so the
// build fails.
void ExtraLinesPastTheirBits();

namespace {

// ---------------------------------------------------------------- field tables
//
// Rows are written as the processor vendor's documents write them: a single
// bit, or a range from the highest bit down to the lowest. A bit without a
// row shows in the register line only.

constexpr Field kSignatureFields[] = {
    Bits(Eax, "MaximumLeaf", 31, 0),
};

constexpr Field kVersionInfoFields[] = {
    kSteppingId,
    kModel,
    kFamilyId,
    Bits(Eax, "ProcessorType", 13, 12),
    kExtendedModelId,
    kExtendedFamilyId,

    Bits(Ebx, "BrandIndex", 7, 0),
    Bits(Ebx, "CacheLineSize", 15, 8),
    Bits(Ebx, "MaximumAddressableIdsForLogicalProcessors", 23, 16),
    Bits(Ebx, "InitialLocalApicId", 31, 24),

    // ECX bits 7 (enhanced SpeedStep), 16 and 31 get no field line; they show
    // in the register line only.
    Flag(Ecx, "SSE3", 0),
    Flag(Ecx, "PCLMULQDQ", 1),
    Flag(Ecx, "DTES64", 2),
    Flag(Ecx, "MONITOR", 3),
    Flag(Ecx, "DS_CPL", 4),
    kVmxFlag,
    kSmxFlag,
    Flag(Ecx, "TM2", 8),
    Flag(Ecx, "SSSE3", 9),
    Flag(Ecx, "CNXT_ID", 10),
    Flag(Ecx, "SDBG", 11),
    Flag(Ecx, "FMA", 12),
    Flag(Ecx, "CMPXCHG16B", 13),
    Flag(Ecx, "xTPR_Update_Control", 14),
    Flag(Ecx, "PDCM", 15),
    Flag(Ecx, "PCID", 17),
    Flag(Ecx, "DCA", 18),
    Flag(Ecx, "SSE4_1", 19),
    Flag(Ecx, "SSE4_2", 20),
    Flag(Ecx, "x2APIC", 21),
    Flag(Ecx, "MOVBE", 22),
    Flag(Ecx, "POPCNT", 23),
    Flag(Ecx, "TSC_Deadline", 24),
    Flag(Ecx, "AESNI", 25),
    Flag(Ecx, "XSAVE", 26),
    Flag(Ecx, "OSXSAVE", 27),
    Flag(Ecx, "AVX", 28),
    Flag(Ecx, "F16C", 29),
    Flag(Ecx, "RDRAND", 30),

    // EDX bits 10, 20 and 30 are reserved.
    Flag(Edx, "FPU", 0),
    Flag(Edx, "VME", 1),
    Flag(Edx, "DE", 2),
    Flag(Edx, "PSE", 3),
    Flag(Edx, "TSC", 4),
    Flag(Edx, "MSR", 5),
    Flag(Edx, "PAE", 6),
    Flag(Edx, "MCE", 7),
    Flag(Edx, "CX8", 8),
    kApicFlag,
    Flag(Edx, "SEP", 11),
    Flag(Edx, "MTRR", 12),
    Flag(Edx, "PGE", 13),
    Flag(Edx, "MCA", 14),
    Flag(Edx, "CMOV", 15),
    Flag(Edx, "PAT", 16),
    Flag(Edx, "PSE_36", 17),
    kPsnFlag,
    Flag(Edx, "CLFSH", 19),
    Flag(Edx, "DS", 21),
    Flag(Edx, "ACPI", 22),
    Flag(Edx, "MMX", 23),
    Flag(Edx, "FXSR", 24),
    Flag(Edx, "SSE", 25),
    Flag(Edx, "SSE2", 26),
    Flag(Edx, "SS", 27),
    Flag(Edx, "HTT", 28),
    Flag(Edx, "TM", 29),
    Flag(Edx, "PBE", 31),
};

// Counts the processor stores as "minus one" (ways, sets, IDs) print raw.
constexpr Field kCacheParamsFields[] = {
    kCacheType,
    Bits(Eax, "CacheLevel", 7, 5),
    Flag(Eax, "SelfInitializingCache", 8),
    Flag(Eax, "FullyAssociativeCache", 9),
    Bits(Eax, "MaximumAddressableIdsForLogicalProcessors", 25, 14),
    Bits(Eax, "MaximumAddressableIdsForProcessorCores", 31, 26),
    Bits(Ebx, "LineSize", 11, 0),
    Bits(Ebx, "LinePartitions", 21, 12),
    Bits(Ebx, "Ways", 31, 22),
    Bits(Ecx, "NumberOfSets", 31, 0),
    Flag(Edx, "Invalidate", 0),
    Flag(Edx, "CacheInclusiveness", 1),
    Flag(Edx, "ComplexCacheIndexing", 2),
};

// Each EDX nibble counts the MWAIT sub-states of one C-state.
constexpr Field kMonitorMwaitFields[] = {
    Bits(Eax, "SmallestMonitorLineSize", 15, 0),
    Bits(Ebx, "LargestMonitorLineSize", 15, 0),
    Flag(Ecx, "ExtensionsSupported", 0),
    Flag(Ecx, "InterruptAsBreak", 1),
    Bits(Edx, "C0States", 3, 0),
    Bits(Edx, "C1States", 7, 4),
    Bits(Edx, "C2States", 11, 8),
    Bits(Edx, "C3States", 15, 12),
    Bits(Edx, "C4States", 19, 16),
    Bits(Edx, "C5States", 23, 20),
    Bits(Edx, "C6States", 27, 24),
    Bits(Edx, "C7States", 31, 28),
};

constexpr Field kThermalPowerManagementFields[] = {
    Flag(Eax, "DigitalTemperatureSensor", 0),
    Flag(Eax, "TurboBoostTechnology", 1),
    Flag(Eax, "ARAT", 2),
    Flag(Eax, "PLN", 4),
    Flag(Eax, "ECMD", 5),
    Flag(Eax, "PTM", 6),
    Flag(Eax, "HWP", 7),
    Flag(Eax, "HWP_Notification", 8),
    Flag(Eax, "HWP_Activity_Window", 9),
    Flag(Eax, "HWP_Energy_Performance_Preference", 10),
    Flag(Eax, "HWP_Package_Level_Request", 11),
    Flag(Eax, "HDC", 13),
    Bits(Ebx, "InterruptThresholds", 3, 0),
    Flag(Ecx, "HardwareCoordinationFeedback", 0),
    Flag(Ecx, "PerformanceEnergyBias", 3),
};

// The same rows decode every sub-leaf. Bits without a row (EBX 16, 17, 21,
// 22, 26 to 28, 30, 31; ECX 1, 5 to 16, 23 to 29, 31) show only in the
// register line.
constexpr Field kStructuredExtendedFeatureFlagsFields[] = {
    Flag(Ebx, "FSGSBASE", 0),
    Flag(Ebx, "IA32_TSC_ADJUST", 1),
    kSgxFlag,
    Flag(Ebx, "BMI1", 3),
    Flag(Ebx, "HLE", 4),
    Flag(Ebx, "AVX2", 5),
    Flag(Ebx, "FDP_EXCPTN_ONLY", 6),
    Flag(Ebx, "SMEP", 7),
    Flag(Ebx, "BMI2", 8),
    Flag(Ebx, "EnhancedRepMovsbStosb", 9),
    Flag(Ebx, "INVPCID", 10),
    Flag(Ebx, "RTM", 11),
    Flag(Ebx, "RDT_M", 12),
    Flag(Ebx, "DeprecateFpuCsDs", 13),
    Flag(Ebx, "MPX", 14),
    Flag(Ebx, "RDT_A", 15),
    Flag(Ebx, "RDSEED", 18),
    Flag(Ebx, "ADX", 19),
    Flag(Ebx, "SMAP", 20),
    Flag(Ebx, "CLFLUSHOPT", 23),
    Flag(Ebx, "CLWB", 24),
    Flag(Ebx, "IntelProcessorTrace", 25),
    Flag(Ebx, "SHA", 29),
    Flag(Ecx, "PREFETCHWT1", 0),
    Flag(Ecx, "UMIP", 2),
    Flag(Ecx, "PKU", 3),
    Flag(Ecx, "OSPKE", 4),
    Bits(Ecx, "MAWAU", 21, 17),
    Flag(Ecx, "RDPID", 22),
    Flag(Ecx, "SGX_LC", 30),
};

// The EBX event flags print as the processor stores them (a set bit means
// the event is NOT available), and the EDX counters whatever the version in
// EAX says, although EDX is reserved before version 2.
constexpr Field kArchitecturalPerformanceMonitoringFields[] = {
    Bits(Eax, "ArchPerfMonVerID", 7, 0),
    Bits(Eax, "PerformanceMonitorCounters", 15, 8),
    Bits(Eax, "PerformanceMonitorCounterWidth", 23, 16),
    Bits(Eax, "EbxBitVectorLength", 31, 24),
    Flag(Ebx, "UnhaltedCoreCycles", 0),
    Flag(Ebx, "InstructionsRetired", 1),
    Flag(Ebx, "UnhaltedReferenceCycles", 2),
    Flag(Ebx, "LastLevelCacheReferences", 3),
    Flag(Ebx, "LastLevelCacheMisses", 4),
    Flag(Ebx, "BranchInstructionsRetired", 5),
    Flag(Ebx, "AllBranchMispredictRetired", 6),
    Bits(Edx, "FixedFunctionPerformanceCounters", 4, 0),
    Bits(Edx, "FixedFunctionPerformanceCounterWidth", 12, 5),
};

constexpr Field kExtendedTopologyFields[] = {
    kApicIdShift,
    Bits(Ebx, "LogicalProcessors", 15, 0),
    Bits(Ecx, "LevelNumber", 7, 0),
    Bits(Ecx, "LevelType", 15, 8),
    Bits(Edx, "x2APIC_ID", 31, 0),
};

constexpr Field kExtendedStateFields[] = {
    Flag(Eax, "x87", 0),
    Flag(Eax, "SSE", 1),
    Flag(Eax, "AVX", 2),
    Bits(Eax, "MPX", 4, 3),
    Bits(Eax, "AVX_512", 7, 5),
    Flag(Eax, "IA32_XSS", 8),
    Flag(Eax, "PKRU", 9),
    Bits(Ebx, "EnabledSaveStateSize", 31, 0),
    Bits(Ecx, "SupportedSaveStateSize", 31, 0),
    Bits(Edx, "XCR0_Supported_32_63", 31, 0),
};

constexpr Field kXsaveExtensionsFields[] = {
    Flag(Eax, "XSAVEOPT", 0),
    Flag(Eax, "XSAVEC", 1),
    Flag(Eax, "XGETBV", 2),
    Flag(Eax, "XSAVES", 3),
    Bits(Ebx, "EnabledSaveStateSize_XCR0_IA32_XSS", 31, 0),
    Bits(Ecx, "XCR0", 7, 0),
    Flag(Ecx, "PT", 8),
    Flag(Ecx, "XCR0_1", 9),
    Bits(Edx, "IA32_XSS_Supported_32_63", 31, 0),
};

constexpr Field kStateComponentFields[] = {
    Bits(Eax, "FeatureSaveStateSize", 31, 0),
    Bits(Ebx, "FeatureSaveStateOffset", 31, 0),
    Flag(Ecx, "XSS", 0),
    Flag(Ecx, "Compacted", 1),
};

constexpr Field kRdtMonitoringFields[] = {
    Bits(Ebx, "Maximum_RMID_Range", 31, 0),
    Flag(Edx, "L3CacheRDT_M", 1),
};

// Sub-leaf 1 names its ECX "Maximum_RMID_Range" too: the range of the L3
// resource, where sub-leaf 0 gives it for all resources in EBX.
constexpr Field kRdtL3MonitoringFields[] = {
    Bits(Ebx, "OccupancyConversionFactor", 31, 0),
    Bits(Ecx, "Maximum_RMID_Range", 31, 0),
    Flag(Edx, "L3CacheOccupancyMonitoring", 0),
    Flag(Edx, "L3CacheTotalBandwidthMonitoring", 1),
    Flag(Edx, "L3CacheLocalBandwidthMonitoring", 2),
};

constexpr Field kRdtAllocationFields[] = {
    Flag(Ebx, "L3CacheAllocation", 1),
    Flag(Ebx, "L2CacheAllocation", 2),
};

constexpr Field kRdtL3AllocationFields[] = {
    Bits(Eax, "CapacityLength", 4, 0),
    Bits(Ebx, "AllocationUnitBitMap", 31, 0),
    Flag(Ecx, "CosUpdatesInfrequent", 1),
    Flag(Ecx, "CodeDataPrioritization", 2),
    Bits(Edx, "HighestCosNumber", 15, 0),
};

constexpr Field kRdtL2AllocationFields[] = {
    Bits(Eax, "CapacityLength", 4, 0),
    Bits(Ebx, "AllocationUnitBitMap", 31, 0),
    Bits(Edx, "HighestCosNumber", 15, 0),
};

// EBX is shown in the register line only: its MISCSELECT bits have no names.
constexpr Field kSgxEnclaveSupportFields[] = {
    Flag(Eax, "SGX1", 0),
    Flag(Eax, "SGX2", 1),
    Bits(Edx, "MaxEnclaveSize_Not64", 7, 0),
    Bits(Edx, "MaxEnclaveSize_64", 15, 8),
};

// The base address and the size each come in two pieces, printed as they
// stand: bits 31:12 shifted down to a 20-bit number, and bits 51:32.
constexpr Field kSgxEpcSectionFields[] = {
    kSubLeafType,
    Bits(Eax, "LowAddressOfEpcSection", 31, 12),
    Bits(Ebx, "HighAddressOfEpcSection", 19, 0),
    Bits(Ecx, "EpcSection", 3, 0),
    Bits(Ecx, "LowSizeOfEpcSection", 31, 12),
    Bits(Edx, "HighSizeOfEpcSection", 19, 0),
};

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

// Every encodings sub-leaf gets this table, whatever its number.
constexpr Field kTraceEncodingsFields[] = {
    Bits(Eax, "ConfigurableAddressRanges", 2, 0),
    Bits(Eax, "MtcPeriodEncodings", 31, 16),
    Bits(Ebx, "CycleThresholdEncodings", 15, 0),
    Bits(Ebx, "PsbFrequencyEncodings", 31, 16),
};

// The frequencies are in MHz and printed in hexadecimal like every other
// field; bits 31:16 of each register are reserved.
constexpr Field kProcessorFrequencyFields[] = {
    Bits(Eax, "ProcessorBaseFrequency", 15, 0),
    Bits(Ebx, "MaximumFrequency", 15, 0),
    Bits(Ecx, "BusFrequency", 15, 0),
};

constexpr Field kSocVendorFields[] = {
    Bits(Eax, "MaxSOCID_Index", 31, 0),
    Bits(Ebx, "SocVendorId", 15, 0),
    Flag(Ebx, "IsVendorScheme", 16),
    Bits(Ecx, "ProjectID", 31, 0),
    Bits(Edx, "SteppingID", 31, 0),
};

constexpr Field kExtendedFunctionFields[] = {
    Bits(Eax, "MaximumExtendedFunction", 31, 0),
};

constexpr Field kExtendedCpuSigFields[] = {
    Flag(Ecx, "LAHF_SAHF", 0),
    Flag(Ecx, "LZCNT", 5),
    Flag(Ecx, "PREFETCHW", 8),
    Flag(Edx, "SYSCALL_SYSRET", 11),
    Flag(Edx, "NX", 20),
    Flag(Edx, "Page1GB", 26),
    Flag(Edx, "RDTSCP", 27),
    Flag(Edx, "LM", 29),
};

// Bits 11:8 of ECX are reserved.
constexpr Field kExtendedCacheInfoFields[] = {
    Bits(Ecx, "CacheLineSize", 7, 0),
    Bits(Ecx, "L2Associativity", 15, 12),
    Bits(Ecx, "CacheSize", 31, 16),
};

constexpr Field kExtendedTimeStampCounterFields[] = {
    Flag(Edx, "InvariantTsc", 8),
};

constexpr Field kVirPhyAddressSizeFields[] = {
    Bits(Eax, "PhysicalAddressBits", 7, 0),
    Bits(Eax, "LinearAddressBits", 15, 8),
};

// The further leaves' tables, one per run of sub-leaves that the field
// table gives the same rows, in its row order.
#include "FurtherLeafFields.inc"

// ---------------------------------------------------------------- rows

// A field table, or none.
struct FieldTable {
  const Field *Fields = nullptr;
  UINT8 Count = 0;
  constexpr FieldTable() = default;
  template <UINTN N>
  constexpr FieldTable(const Field (&Table)[N]) : Fields(Table), Count(static_cast<UINT8>(N)) {
    static_assert(N <= 0xFF);
  }
};
constexpr FieldTable kNoFields;

// What a row's report prints and asks beyond its header, register and
// field lines, and how its sub-leaves end (LeafReport's columns).
struct Extra {
  UINT8 Lines = 0;
  UINT8 Queries = 0;
  const Field *EndMark = nullptr;
  bool LimitInEax = false;
  bool HeaderAlone = false;
};

constexpr UINT8 CheckedExtraLines(UINT8 Lines) {
  if (Lines > kMaxExtraLines) {
    ExtraLinesPastTheirBits();
  }
  return Lines;
}

constexpr LeafReport Row(UINT32 Leaf, const CHAR8 *Name, UINT8 First, UINT8 Last, HeaderForm Form,
                         ReportOperation Report, FieldTable Table, Extra More) {
  return LeafReport{Name,
                    Table.Fields,
                    Report,
                    More.EndMark,
                    Leaf,
                    Table.Count,
                    First,
                    Last,
                    Form,
                    More.LimitInEax ? UINT8{1} : UINT8{0},
                    More.Queries,
                    CheckedExtraLines(More.Lines),
                    More.HeaderAlone ? UINT8{1} : UINT8{0}};
}

constexpr LeafReport LeafRow(UINT32 Leaf, const CHAR8 *Name, ReportOperation Report, FieldTable Table,
                             Extra More = {}) {
  return Row(Leaf, Name, 0, 0, HeaderForm::Leaf, Report, Table, More);
}

constexpr LeafReport SubLeafRows(UINT32 Leaf, const CHAR8 *Name, UINT8 First, UINT8 Last, ReportOperation Report,
                                 FieldTable Table, Extra More = {}) {
  return Row(Leaf, Name, First, Last, HeaderForm::SubLeaf, Report, Table, More);
}

// A further leaf's row. The gate of the hypervisor's leaf asks leaf 0x01
// for the hypervisor flag, that of a vendor range's leaf the range's first
// leaf.
template <UINTN N>
constexpr LeafReport FurtherLeafRow(const CHAR8 *Name, UINT32 Leaf, const Field (&Table)[N], UINT8 First, UINT8 Last,
                                    HeaderForm Form) {
  const bool GateQuery = (Leaf >= kFirstHypervisorLeaf && Leaf < CPUID_EXTENDED_FUNCTION) || VendorLeafRange(Leaf) != 0;
  return Row(
      Leaf, Name, First, Last, Form, ReportFurtherLeaf, Table, {.Queries = static_cast<UINT8>(GateQuery ? 1 : 0)});
}

// The names of the leaves that have more than one row.
constexpr CHAR8 kExtendedState[] = "CPUID_EXTENDED_STATE";
constexpr CHAR8 kIntelRdtMonitoring[] = "CPUID_INTEL_RDT_MONITORING";
constexpr CHAR8 kIntelRdtAllocation[] = "CPUID_INTEL_RDT_ALLOCATION";
constexpr CHAR8 kIntelSgx[] = "CPUID_INTEL_SGX";
constexpr CHAR8 kIntelProcessorTrace[] = "CPUID_INTEL_PROCESSOR_TRACE";
constexpr CHAR8 kSocVendor[] = "CPUID_SOC_VENDOR";

// The bound of the walks that end where the processor says.
constexpr UINT8 S = kMaxSubLeaf;

}  // namespace

// Sub-leaf walks end at the processor's own end mark or at kMaxSubLeaf,
// whichever comes first; the row's last sub-leaf is that bound. Leaves
// 0x08, 0x0C, 0x0E, 0x11 and 0x13 have no row and are never queried;
// without -l, neither is 0x80000005 nor anything above 0x17 or 0x80000008.
constexpr LeafReport kLeafCatalogue[] = {
    // The signature line follows the fields.
    LeafRow(CPUID_SIGNATURE, "CPUID_SIGNATURE", ReportSignature, kSignatureFields, {.Lines = 1}),
    // The family line stands between the register line and the fields.
    LeafRow(CPUID_VERSION_INFO, "CPUID_VERSION_INFO", ReportVersionInfo, kVersionInfoFields, {.Lines = 1}),
    // One line per known descriptor: 15 bytes are looked up (EAX's low byte
    // is the query count).
    LeafRow(CPUID_CACHE_INFO, "CPUID_CACHE_INFO", ReportCacheInfo, kNoFields, {.Lines = 15}),
    // Header, then the serial number line; gated on the PSN flag of 0x01.
    LeafRow(CPUID_SERIAL_NUMBER, "CPUID_SERIAL_NUMBER", ReportSerialNumber, kNoFields,
            {.Lines = 1, .Queries = 1, .HeaderAlone = true}),
    SubLeafRows(CPUID_CACHE_PARAMS, "CPUID_CACHE_PARAMS", 0, S, ReportCacheParams, kCacheParamsFields,
                {.EndMark = &kCacheType}),
    LeafRow(CPUID_MONITOR_MWAIT, "CPUID_MONITOR_MWAIT", ReportMonitorMwait, kMonitorMwaitFields),
    LeafRow(CPUID_THERMAL_POWER_MANAGEMENT, "CPUID_THERMAL_POWER_MANAGEMENT", ReportThermalPowerManagement,
            kThermalPowerManagementFields),
    // Up to the maximum in EAX of sub-leaf 0 (asked first); empty ones skipped.
    SubLeafRows(CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS, "CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS", 0, S,
                ReportStructuredExtendedFeatureFlags, kStructuredExtendedFeatureFlagsFields,
                {.Queries = 1, .LimitInEax = true}),
    LeafRow(CPUID_DIRECT_CACHE_ACCESS_INFO, "CPUID_DIRECT_CACHE_ACCESS_INFO", ReportDirectCacheAccessInfo, kNoFields),
    LeafRow(CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING, "CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING",
            ReportArchitecturalPerformanceMonitoring, kArchitecturalPerformanceMonitoringFields),
    SubLeafRows(CPUID_EXTENDED_TOPOLOGY, "CPUID_EXTENDED_TOPOLOGY", 0, S, ReportExtendedTopology,
                kExtendedTopologyFields, {.EndMark = &kApicIdShift}),
    // Sub-leaves 0 and 1, then each state component 2 to 31 that is not empty.
    SubLeafRows(CPUID_EXTENDED_STATE, kExtendedState, 0, 0, ReportExtendedState, kExtendedStateFields),
    SubLeafRows(CPUID_EXTENDED_STATE, kExtendedState, 1, 1, nullptr, kXsaveExtensionsFields),
    SubLeafRows(CPUID_EXTENDED_STATE, kExtendedState, 2, 31, nullptr, kStateComponentFields),
    // The walk calls both sub-leaves' reports.
    SubLeafRows(CPUID_INTEL_RDT_MONITORING, kIntelRdtMonitoring, 0, 0, ReportIntelRdtMonitoring, kRdtMonitoringFields),
    SubLeafRows(CPUID_INTEL_RDT_MONITORING, kIntelRdtMonitoring, 1, 1, ReportRdtL3Monitoring, kRdtL3MonitoringFields),
    SubLeafRows(CPUID_INTEL_RDT_ALLOCATION, kIntelRdtAllocation, 0, 0, ReportIntelRdtAllocation, kRdtAllocationFields),
    SubLeafRows(CPUID_INTEL_RDT_ALLOCATION, kIntelRdtAllocation, 1, 1, nullptr, kRdtL3AllocationFields),
    SubLeafRows(CPUID_INTEL_RDT_ALLOCATION, kIntelRdtAllocation, 2, 2, nullptr, kRdtL2AllocationFields),
    // Gated on the SGX flag of 0x07 as well; EPC sections from sub-leaf 2
    // until one of another type.
    SubLeafRows(CPUID_INTEL_SGX, kIntelSgx, 0, 0, ReportIntelSgx, kSgxEnclaveSupportFields, {.Queries = 1}),
    SubLeafRows(CPUID_INTEL_SGX, kIntelSgx, 1, 1, nullptr, kNoFields),
    SubLeafRows(CPUID_INTEL_SGX, kIntelSgx, 2, S, nullptr, kSgxEpcSectionFields),
    // Encodings in sub-leaves 1 up to the maximum in EAX of sub-leaf 0.
    SubLeafRows(CPUID_INTEL_PROCESSOR_TRACE, kIntelProcessorTrace, 0, 0, ReportIntelProcessorTrace,
                kProcessorTraceFields),
    SubLeafRows(CPUID_INTEL_PROCESSOR_TRACE, kIntelProcessorTrace, 1, S, nullptr, kTraceEncodingsFields),
    LeafRow(CPUID_TIME_STAMP_COUNTER, "CPUID_TIME_STAMP_COUNTER", ReportTimeStampCounter, kNoFields),
    LeafRow(CPUID_PROCESSOR_FREQUENCY, "CPUID_PROCESSOR_FREQUENCY", ReportProcessorFrequency,
            kProcessorFrequencyFields),
    // Sub-leaf 0 prints the not-supported line in place of its fields when
    // there is no brand string; sub-leaves 1 to 3 and the vendor brand
    // string line otherwise.
    SubLeafRows(CPUID_SOC_VENDOR, kSocVendor, 0, 0, ReportSocVendor, kSocVendorFields),
    SubLeafRows(CPUID_SOC_VENDOR, kSocVendor, 1, 3, nullptr, kNoFields, {.Lines = 1}),
    LeafRow(CPUID_EXTENDED_FUNCTION, "CPUID_EXTENDED_FUNCTION", ReportExtendedFunction, kExtendedFunctionFields),
    LeafRow(CPUID_EXTENDED_CPU_SIG, "CPUID_EXTENDED_CPU_SIG", ReportExtendedCpuSig, kExtendedCpuSigFields),
    // The brand string line follows the three leaves, whichever were asked.
    LeafRow(CPUID_BRAND_STRING1, "CPUID_BRAND_STRING1", ReportBrandString, kNoFields),
    LeafRow(CPUID_BRAND_STRING2, "CPUID_BRAND_STRING2", nullptr, kNoFields),
    LeafRow(CPUID_BRAND_STRING3, "CPUID_BRAND_STRING3", nullptr, kNoFields, {.Lines = 1}),
    LeafRow(CPUID_EXTENDED_CACHE_INFO, "CPUID_EXTENDED_CACHE_INFO", ReportExtendedCacheInfo, kExtendedCacheInfoFields),
    LeafRow(CPUID_EXTENDED_TIME_STAMP_COUNTER, "CPUID_EXTENDED_TIME_STAMP_COUNTER", ReportExtendedTimeStampCounter,
            kExtendedTimeStampCounterFields),
    LeafRow(CPUID_VIR_PHY_ADDRESS_SIZE, "CPUID_VIR_PHY_ADDRESS_SIZE", ReportVirPhyAddressSize,
            kVirPhyAddressSizeFields),
// The further leaves, printed with -l only: basic, hypervisor, extended.
#include "FurtherLeafRows.inc"
};
constexpr UINTN kLeafCatalogueRows = sizeof(kLeafCatalogue) / sizeof(kLeafCatalogue[0]);

namespace {

// Header names of the header line's form; walk order: ascending leaf, and within a leaf ascending sub-leaf ranges
// that do not overlap; one name and one header form per leaf; the first row
// has an operation, so that every row is printed by someone. The further
// leaves follow the walk's rows and start again from the lowest leaf.
constexpr bool IsWalkOrdered() {
  for (UINTN I = 0; I < kLeafCatalogueRows; ++I) {
    const LeafReport &Row = kLeafCatalogue[I];
    if (Row.FirstSubLeaf > Row.LastSubLeaf || Row.LastSubLeaf > kMaxSubLeaf) {
      return false;
    }
    if (!IsHeaderName(Row.Name) || (Row.Form == HeaderForm::Leaf && Row.LastSubLeaf != 0)) {
      return false;
    }
    if (I == 0) {
      if (Row.Report == nullptr) {
        return false;
      }
      continue;
    }
    const LeafReport &Before = kLeafCatalogue[I - 1];
    if (IsFurtherLeaf(Before) != IsFurtherLeaf(Row)) {
      if (!IsFurtherLeaf(Row)) {
        return false;
      }
      continue;
    }
    if (Row.Leaf < Before.Leaf) {
      return false;
    }
    if (Row.Leaf == Before.Leaf &&
        (Row.Name != Before.Name || Row.Form != Before.Form || Row.FirstSubLeaf <= Before.LastSubLeaf)) {
      return false;
    }
  }
  return true;
}
static_assert(IsWalkOrdered(), "catalogue rows out of walk order, or a name not of the header form");

// A further leaf is one the walk does not report; of the hypervisor's
// leaves only the first, whose gate is the hypervisor flag alone.
constexpr bool AreFurtherLeavesApart() {
  for (const LeafReport &Further : kLeafCatalogue) {
    if (!IsFurtherLeaf(Further)) {
      continue;
    }
    if (Further.Leaf > kFirstHypervisorLeaf && Further.Leaf < CPUID_EXTENDED_FUNCTION) {
      return false;
    }
    for (const LeafReport &Row : kLeafCatalogue) {
      if (!IsFurtherLeaf(Row) && Row.Leaf == Further.Leaf) {
        return false;
      }
    }
  }
  return true;
}
static_assert(AreFurtherLeavesApart(), "a further leaf that the walk reports, or a hypervisor leaf past the first");

constexpr bool AreValidTables() {
  for (const LeafReport &Row : kLeafCatalogue) {
    for (UINTN I = 0; I < Row.FieldCount; ++I) {
      if (!IsValidField(Row.Fields[I])) {
        return false;
      }
    }
  }
  return true;
}
static_assert(AreValidTables(), "a field that does not fit its register or the label column");

}  // namespace

namespace {

constexpr UINTN RowIndex(UINT32 Leaf, UINT32 SubLeaf) {
  UINTN I = 0;
  while (I < kLeafCatalogueRows && !(kLeafCatalogue[I].Leaf == Leaf && kLeafCatalogue[I].FirstSubLeaf <= SubLeaf &&
                                     SubLeaf <= kLeafCatalogue[I].LastSubLeaf)) {
    ++I;
  }
  return I;
}

}  // namespace

template <UINT32 Leaf, UINT32 SubLeaf>
const LeafReport &CatalogueRow() {
  constexpr UINTN Index = RowIndex(Leaf, SubLeaf);
  static_assert(Index < kLeafCatalogueRows, "no catalogue row prints this leaf and sub-leaf");
  return kLeafCatalogue[Index];
}

// The rows that reports print besides their own.
template const LeafReport &CatalogueRow<CPUID_EXTENDED_STATE, 1>();
template const LeafReport &CatalogueRow<CPUID_EXTENDED_STATE, 2>();
template const LeafReport &CatalogueRow<CPUID_INTEL_RDT_ALLOCATION, 1>();
template const LeafReport &CatalogueRow<CPUID_INTEL_RDT_ALLOCATION, 2>();
template const LeafReport &CatalogueRow<CPUID_INTEL_SGX, 1>();
template const LeafReport &CatalogueRow<CPUID_INTEL_SGX, 2>();
template const LeafReport &CatalogueRow<CPUID_INTEL_PROCESSOR_TRACE, 1>();
template const LeafReport &CatalogueRow<CPUID_SOC_VENDOR, 1>();
template const LeafReport &CatalogueRow<CPUID_BRAND_STRING1, 0>();
template const LeafReport &CatalogueRow<CPUID_BRAND_STRING2, 0>();
template const LeafReport &CatalogueRow<CPUID_BRAND_STRING3, 0>();

const CHAR8 *FieldTableVersion() { return kFieldTableVersion; }
