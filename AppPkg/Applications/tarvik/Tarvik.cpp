// Entry point, banner and the leaf walk.
#include "Tarvik.h"

#include "FirmwareContext.h"
#include "Print.h"
#include "Reports.h"

namespace {

using ReportOperation = void (*)();

// The walk, in report order. Each report tests its own gate; the walk calls
// every one unconditionally. Leaves 0x08, 0x0C, 0x0E, 0x11, 0x13 and
// 0x80000005 are never queried, and nothing above 0x17 or 0x80000008.
constexpr ReportOperation kLeafWalk[] = {
    ReportSignature,                           // 0x00, sets MaxBasicLeaf
    ReportVersionInfo,                         // 0x01
    ReportCacheInfo,                           // 0x02
    ReportSerialNumber,                        // 0x03, header printed before its gate
    ReportCacheParams,                         // 0x04
    ReportMonitorMwait,                        // 0x05
    ReportThermalPowerManagement,              // 0x06
    ReportStructuredExtendedFeatureFlags,      // 0x07
    ReportDirectCacheAccessInfo,               // 0x09
    ReportArchitecturalPerformanceMonitoring,  // 0x0A
    ReportExtendedTopology,                    // 0x0B
    ReportExtendedState,                       // 0x0D
    ReportIntelRdtMonitoring,                  // 0x0F sub-leaf 0
    ReportRdtL3Monitoring,                     // 0x0F sub-leaf 1, gated again by itself
    ReportIntelRdtAllocation,                  // 0x10
    ReportIntelSgx,                            // 0x12, also needs the SGX flag of 0x07
    ReportIntelProcessorTrace,                 // 0x14
    ReportTimeStampCounter,                    // 0x15
    ReportProcessorFrequency,                  // 0x16
    ReportSocVendor,                           // 0x17
    ReportExtendedFunction,                    // 0x80000000, sets MaxExtendedLeaf
    ReportExtendedCpuSig,                      // 0x80000001
    ReportBrandString,                         // 0x80000002 to 0x80000004, brand line ungated
    ReportExtendedCacheInfo,                   // 0x80000006
    ReportExtendedTimeStampCounter,            // 0x80000007
    ReportVirPhyAddressSize,                   // 0x80000008
};

}  // namespace

void RunLeafWalk() {
  for (ReportOperation Report : kLeafWalk) {
    Report();
  }
}

EFI_STATUS ApplicationMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  Print(u"UEFI TARVIK Version 0.5\n");
  RunLeafWalk();
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  return ApplicationMain(ImageHandle, SystemTable);
}
