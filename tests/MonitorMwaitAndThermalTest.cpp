// Leaves 0x05 (MONITOR/MWAIT) and 0x06 (thermal and power management).
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace {

// Stores leaf 5 or leaf 6 in a fake processor, runs the report and compares the section with an
// exact list of lines. The register values also set bits that no field names, so a field read too
// wide or from the wrong position prints a wrong value. The register line shows those bits as
// stored, except for a register that is not fetched, which prints as zero.
const std::string kMwaitHeader = "CPUID_MONITOR_MWAIT (Leaf 00000005)";
const std::string kThermalHeader = "CPUID_THERMAL_POWER_MANAGEMENT (Leaf 00000006)";

TEST(MonitorMwaitTest, FieldsAndUnnamedBits) {
  DumpCpu Cpu = CpuWithLimits(5, 0x80000000);
  // Bits 31:16 of EAX and EBX and 31:2 of ECX belong to no field.
  Cpu.Set(5, 0xFFFF0040, 0xABCD1040, 0xFFFFFFFE, 0x87654321);
  // EDX holds one digit per C-state from the low end up, so 0x87654321 gives C0 = 1 to C7 = 8 and
  // a swapped or shifted field shows at once. EBX 0xABCD1040 must lose its upper half and print
  // 1040.
  const RunResult Run = RunOn(Cpu);
  const std::vector<std::string> Expected = {
      kMwaitHeader,
      "  EAX:FFFF0040  EBX:ABCD1040  ECX:FFFFFFFE  EDX:87654321",
      FieldLine("Eax", "SmallestMonitorLineSize", "40"),
      FieldLine("Ebx", "LargestMonitorLineSize", "1040"),
      FieldLine("Ecx", "ExtensionsSupported", "0"),
      FieldLine("Ecx", "InterruptAsBreak", "1"),
      FieldLine("Edx", "C0States", "1"),
      FieldLine("Edx", "C1States", "2"),
      FieldLine("Edx", "C2States", "3"),
      FieldLine("Edx", "C3States", "4"),
      FieldLine("Edx", "C4States", "5"),
      FieldLine("Edx", "C5States", "6"),
      FieldLine("Edx", "C6States", "7"),
      FieldLine("Edx", "C7States", "8"),
  };
  EXPECT_EQ(ReportLines(Run, kMwaitHeader), Expected);
}

TEST(ThermalPowerManagementTest, FieldsAndEdxNeverFetched) {
  DumpCpu Cpu = CpuWithLimits(6, 0x80000000);
  // EAX: bits 0, 2, 5, 7, 9, 11, 13 set, and the unnamed bits 3, 12, 14-31.
  // EBX: InterruptThresholds 2 with unnamed bits above. ECX: bits 0 and 3
  // clear, every unnamed bit set.
  Cpu.Set(6, 0xFFFFFAAD, 0xFFFFFFF2, 0xFFFFFFF6, 0xDEADBEEF);
  // Named and unnamed neighbours differ where they can: bit 3 is set and has no name while PLN at
  // bit 4 is clear, so reading PLN one bit too low would print 1. EDX is stored as 0xDEADBEEF but
  // must print as zero.
  const RunResult Run = RunOn(Cpu);
  const std::vector<std::string> Expected = {
      kThermalHeader,
      "  EAX:FFFFFAAD  EBX:FFFFFFF2  ECX:FFFFFFF6  EDX:00000000",
      FieldLine("Eax", "DigitalTemperatureSensor", "1"),
      FieldLine("Eax", "TurboBoostTechnology", "0"),
      FieldLine("Eax", "ARAT", "1"),
      FieldLine("Eax", "PLN", "0"),
      FieldLine("Eax", "ECMD", "1"),
      FieldLine("Eax", "PTM", "0"),
      FieldLine("Eax", "HWP", "1"),
      FieldLine("Eax", "HWP_Notification", "0"),
      FieldLine("Eax", "HWP_Activity_Window", "1"),
      FieldLine("Eax", "HWP_Energy_Performance_Preference", "0"),
      FieldLine("Eax", "HWP_Package_Level_Request", "1"),
      FieldLine("Eax", "HDC", "1"),
      FieldLine("Ebx", "InterruptThresholds", "2"),
      FieldLine("Ecx", "HardwareCoordinationFeedback", "0"),
      FieldLine("Ecx", "PerformanceEnergyBias", "0"),
  };
  EXPECT_EQ(ReportLines(Run, kThermalHeader), Expected);
}

}  // namespace
