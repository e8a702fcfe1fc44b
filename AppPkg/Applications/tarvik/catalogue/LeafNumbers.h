// The leaf numbers by their header names, the ranges they fall in, and the
// bound of every sub-leaf walk: what the catalogue's rows and the reports
// name a leaf by.
#pragma once
#include "Uefi.h"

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
// The hypervisor's leaves start here; leaf 0x01 says whether there are any.
constexpr UINT32 kFirstHypervisorLeaf = 0x40000000;
constexpr UINT32 CPUID_EXTENDED_FUNCTION = 0x80000000;
// Two ranges of other vendors (Transmeta's, Centaur's), each declared by its
// first leaf. Other processors answer these leaves with garbage (an Intel
// part echoes its highest basic leaf), so a leaf there is real only when
// the range's first leaf answers an EAX with the range's upper 24 bits and
// the leaf is not above that EAX.
constexpr UINT32 kTransmetaLeaves = 0x80860000;
constexpr UINT32 kCentaurLeaves = 0xC0000000;
// The first leaf of the vendor range that holds Leaf, or 0 for none.
constexpr UINT32 VendorLeafRange(UINT32 Leaf) {
  const UINT32 First = Leaf & 0xFFFF0000;
  return First == kTransmetaLeaves || First == kCentaurLeaves ? First : 0;
}
constexpr bool IsInVendorRange(UINT32 Leaf, UINT32 FirstLeafEax) {
  const UINT32 First = VendorLeafRange(Leaf);
  return First != 0 && (FirstLeafEax & 0xFFFFFF00) == First && Leaf <= FirstLeafEax;
}
constexpr UINT32 CPUID_EXTENDED_CPU_SIG = 0x80000001;
constexpr UINT32 CPUID_BRAND_STRING1 = 0x80000002;
constexpr UINT32 CPUID_BRAND_STRING2 = 0x80000003;
constexpr UINT32 CPUID_BRAND_STRING3 = 0x80000004;
constexpr UINT32 CPUID_EXTENDED_CACHE_INFO = 0x80000006;
constexpr UINT32 CPUID_EXTENDED_TIME_STAMP_COUNTER = 0x80000007;
constexpr UINT32 CPUID_VIR_PHY_ADDRESS_SIZE = 0x80000008;
