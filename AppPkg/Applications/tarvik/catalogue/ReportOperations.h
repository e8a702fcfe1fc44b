// The report operations that the catalogue's rows name, each defined in
// the report file of its leaves (report/).
#pragma once

struct LeafReport;
struct RunContext;

// The report operations of the catalogue's rows (LeafCatalogue.h), each
// given its row; a report that prints several rows finds the others right
// after its own.

// Leaf limits (leaf 0x00 and leaf 0x80000000).
void ReportSignature(const LeafReport &Row, RunContext &Run);
void ReportExtendedFunction(const LeafReport &Row, RunContext &Run);

// Version information and feature flags (leaf 0x01), cache descriptors
// (leaf 0x02).
void ReportVersionInfo(const LeafReport &Row, RunContext &Run);
void ReportCacheInfo(const LeafReport &Row, RunContext &Run);

// Serial number, cache parameters, MONITOR/MWAIT, thermal and power
// (leaves 0x03 to 0x06).
void ReportSerialNumber(const LeafReport &Row, RunContext &Run);
void ReportCacheParams(const LeafReport &Row, RunContext &Run);
void ReportMonitorMwait(const LeafReport &Row, RunContext &Run);
void ReportThermalPowerManagement(const LeafReport &Row, RunContext &Run);

// Structured extended features, direct cache access and architectural
// performance monitoring (leaves 0x07, 0x09, 0x0A).
void ReportStructuredExtendedFeatureFlags(const LeafReport &Row, RunContext &Run);
void ReportDirectCacheAccessInfo(const LeafReport &Row, RunContext &Run);
void ReportArchitecturalPerformanceMonitoring(const LeafReport &Row, RunContext &Run);

// Extended topology (leaf 0x0B) and extended state (leaf 0x0D, all three
// rows).
void ReportExtendedTopology(const LeafReport &Row, RunContext &Run);
void ReportExtendedState(const LeafReport &Row, RunContext &Run);

// Resource director technology (leaves 0x0F and 0x10): the walk calls both
// monitoring reports; the allocation report prints all three of its rows.
void ReportIntelRdtMonitoring(const LeafReport &Row, RunContext &Run);
void ReportRdtL3Monitoring(const LeafReport &Row, RunContext &Run);
void ReportIntelRdtAllocation(const LeafReport &Row, RunContext &Run);

// SGX (leaf 0x12, all three rows) and processor trace (leaf 0x14, both).
void ReportIntelSgx(const LeafReport &Row, RunContext &Run);
void ReportIntelProcessorTrace(const LeafReport &Row, RunContext &Run);

// Time stamp counter, frequency and SoC vendor (leaves 0x15 to 0x17).
void ReportTimeStampCounter(const LeafReport &Row, RunContext &Run);
void ReportProcessorFrequency(const LeafReport &Row, RunContext &Run);
void ReportSocVendor(const LeafReport &Row, RunContext &Run);

// Extended leaves 0x80000001 to 0x80000008 (0x80000005 is not reported);
// the brand string report prints the rows of all three of its leaves.
void ReportExtendedCpuSig(const LeafReport &Row, RunContext &Run);
void ReportBrandString(const LeafReport &Row, RunContext &Run);
void ReportExtendedCacheInfo(const LeafReport &Row, RunContext &Run);
void ReportExtendedTimeStampCounter(const LeafReport &Row, RunContext &Run);
void ReportVirPhyAddressSize(const LeafReport &Row, RunContext &Run);
