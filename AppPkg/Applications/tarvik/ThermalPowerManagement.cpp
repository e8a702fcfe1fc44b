// Leaf 0x06: thermal sensor, turbo, HWP and energy-bias capabilities.
#include "ReportLines.h"
#include "Reports.h"

namespace {

// EAX bits 3, 12 and 14 to 31 have no row here, so they show in the register line alone. Bits
// takes the high bit before the low one: 3, 0 covers the low four bits of EBX.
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
static_assert(AreValidFields(kThermalPowerManagementFields));

}  // namespace

void ReportThermalPowerManagement() {
  // Intel processors answer a basic leaf above their maximum with the data of the highest one,
  // which these rows would decode under the wrong names.
  if (MaxBasicLeaf < CPUID_THERMAL_POWER_MANAGEMENT) {
    return;
  }
  // EDX holds nothing this report decodes, so it is left unfetched.
  CpuidRegisters Registers = {};
  // With EDX unfetched, the zero from the initialiser is what the register line shows for it,
  // whatever the processor returned.
  AsmCpuid(CPUID_THERMAL_POWER_MANAGEMENT, &Registers.Eax, &Registers.Ebx, &Registers.Ecx, nullptr);
  Print(u"CPUID_THERMAL_POWER_MANAGEMENT (Leaf %08x)\n", CPUID_THERMAL_POWER_MANAGEMENT);
  PrintRegisterLine(Registers);
  PrintFields(Registers, kThermalPowerManagementFields);
}
