// Every report operation of the leaf walk, the two leaf limits that gate
// them, and the leaf numbers by their header names.
#pragma once
#include "Uefi.h"

// Highest basic leaf (EAX of leaf 0x00) and highest extended leaf (EAX of
// leaf 0x80000000), stored as the processor returns them by the reports of
// those two leaves and only read afterwards.
extern UINT32 MaxBasicLeaf;
extern UINT32 MaxExtendedLeaf;

// No sub-leaf walk queries a sub-leaf above this. Real processors end their
// walks long before it (a few caches, a few topology levels, a few EPC
// sections); a processor or hypervisor that never signals the end must not
// hang the program or flood the console.
constexpr UINT32 kMaxSubLeaf = 0x3F;

constexpr UINT32 CPUID_SIGNATURE = 0x00;
constexpr UINT32 CPUID_VERSION_INFO = 0x01;
constexpr UINT32 CPUID_CACHE_INFO = 0x02;
constexpr UINT32 CPUID_SERIAL_NUMBER = 0x03;
constexpr UINT32 CPUID_CACHE_PARAMS = 0x04;
constexpr UINT32 CPUID_MONITOR_MWAIT = 0x05;
constexpr UINT32 CPUID_THERMAL_POWER_MANAGEMENT = 0x06;
constexpr UINT32 CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS = 0x07;
constexpr UINT32 CPUID_DIRECT_CACHE_ACCESS_INFO = 0x09;
constexpr UINT32 CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING = 0x0A;
constexpr UINT32 CPUID_EXTENDED_TOPOLOGY = 0x0B;
constexpr UINT32 CPUID_EXTENDED_STATE = 0x0D;
constexpr UINT32 CPUID_INTEL_RDT_MONITORING = 0x0F;
constexpr UINT32 CPUID_INTEL_RDT_ALLOCATION = 0x10;
constexpr UINT32 CPUID_INTEL_SGX = 0x12;
constexpr UINT32 CPUID_INTEL_PROCESSOR_TRACE = 0x14;
constexpr UINT32 CPUID_TIME_STAMP_COUNTER = 0x15;
constexpr UINT32 CPUID_PROCESSOR_FREQUENCY = 0x16;
constexpr UINT32 CPUID_SOC_VENDOR = 0x17;
constexpr UINT32 CPUID_EXTENDED_FUNCTION = 0x80000000;
constexpr UINT32 CPUID_EXTENDED_CPU_SIG = 0x80000001;
constexpr UINT32 CPUID_BRAND_STRING1 = 0x80000002;
constexpr UINT32 CPUID_BRAND_STRING2 = 0x80000003;
constexpr UINT32 CPUID_BRAND_STRING3 = 0x80000004;
constexpr UINT32 CPUID_EXTENDED_CACHE_INFO = 0x80000006;
constexpr UINT32 CPUID_EXTENDED_TIME_STAMP_COUNTER = 0x80000007;
constexpr UINT32 CPUID_VIR_PHY_ADDRESS_SIZE = 0x80000008;

// Leaf limits (leaf 0x00 and leaf 0x80000000).
void ReportSignature();
void ReportExtendedFunction();

// Version information and feature flags (leaf 0x01), cache descriptors
// (leaf 0x02).
void ReportVersionInfo();
void ReportCacheInfo();

// Serial number, cache parameters, MONITOR/MWAIT, thermal and power
// (leaves 0x03 to 0x06).
void ReportSerialNumber();
void ReportCacheParams();
void ReportMonitorMwait();
void ReportThermalPowerManagement();

// Structured extended features, direct cache access and architectural
// performance monitoring (leaves 0x07, 0x09, 0x0A).
void ReportStructuredExtendedFeatureFlags();
void ReportDirectCacheAccessInfo();
void ReportArchitecturalPerformanceMonitoring();

// Extended topology (leaf 0x0B) and extended state (leaf 0x0D, whose report
// calls the two sub-leaf reports itself).
void ReportExtendedTopology();
void ReportExtendedState();
void ReportXsaveExtensions();
void ReportStateComponents();

// Resource director technology (leaves 0x0F and 0x10). The walk calls
// ReportRdtL3Monitoring itself; the two allocation sub-leaf reports are
// called by ReportIntelRdtAllocation.
void ReportIntelRdtMonitoring();
void ReportRdtL3Monitoring();
void ReportIntelRdtAllocation();
void ReportRdtL3Allocation();
void ReportRdtL2Allocation();

// SGX (leaf 0x12) and processor trace (leaf 0x14).
void ReportIntelSgx();
void ReportSgxEnclaveSupport();
void ReportSgxAttributes();
void ReportSgxEpcSections();
void ReportIntelProcessorTrace();
void ReportTraceEncodings(UINT32 MaximumSubLeaf);

// Time stamp counter, frequency and SoC vendor (leaves 0x15 to 0x17).
void ReportTimeStampCounter();
void ReportProcessorFrequency();
void ReportSocVendor();
void ReportSocBrandString();

// Extended leaves 0x80000001 to 0x80000008 (0x80000005 is not reported).
void ReportExtendedCpuSig();
void ReportBrandString();
void ReportExtendedCacheInfo();
void ReportExtendedTimeStampCounter();
void ReportVirPhyAddressSize();
