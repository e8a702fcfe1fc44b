/*
 * Holds the constant table of CPUID bits that differ between logical processors of one kind, with
 * its row count. A mask covers just the identifying bits: 0xFF000000 on leaf 0x01's EBX takes bits
 * 31:24 and leaves 23:0 to be compared.
 */
#include "IdentityFields.h"

#include "LeafNumbers.h"

// Rows of the further leaves (-l) come after the walk's own.
constexpr IdentityField kIdentityFields[] = {
    {CPUID_VERSION_INFO, kEverySubLeaf, Ebx, 0xFF000000, "the initial APIC ID"},
    {CPUID_SERIAL_NUMBER, kEverySubLeaf, Ecx, 0xFFFFFFFF, "the serial number, low half"},
    {CPUID_SERIAL_NUMBER, kEverySubLeaf, Edx, 0xFFFFFFFF, "the serial number, middle part"},
    {CPUID_THERMAL_POWER_MANAGEMENT,
     kEverySubLeaf,
     Edx,
     0xFFFF0000,
     "the processor's row of the hardware feedback table"},
    {CPUID_EXTENDED_TOPOLOGY, kEverySubLeaf, Edx, 0xFFFFFFFF, "the x2APIC ID"},
    {0x1F, kEverySubLeaf, Edx, 0xFFFFFFFF, "the x2APIC ID"},
    {0x8000001E, kEverySubLeaf, Eax, 0xFFFFFFFF, "the extended APIC ID"},
    {0x8000001E, kEverySubLeaf, Ebx, 0x000000FF, "the core"},
    {0x8000001E, kEverySubLeaf, Ecx, 0x000000FF, "the node"},
    {0x80000026, kEverySubLeaf, Edx, 0xFFFFFFFF, "the x2APIC ID"},
};
// Counted here, where the rows are visible, since sizeof cannot work on the header's unsized
// array. The header's extern declaration gives it external linkage; constexpr alone would keep it
// local.
constexpr UINTN kIdentityFieldCount = sizeof(kIdentityFields) / sizeof(kIdentityFields[0]);
