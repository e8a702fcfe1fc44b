// The MP Services protocol (PI specification, volume 2): the firmware's
// services for the other logical processors of the machine. Declared here:
// the members that are called, every slot in its place.
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_MP_SERVICES_PROTOCOL_GUID = {
    0x3FDDA605, 0xA76E, 0x4F46, {0xAD, 0x29, 0x12, 0xF4, 0x53, 0x1B, 0x3D, 0x08}};

// Bits of EFI_PROCESSOR_INFORMATION.StatusFlag.
constexpr UINT32 PROCESSOR_AS_BSP_BIT = 0x00000001;
constexpr UINT32 PROCESSOR_ENABLED_BIT = 0x00000002;
constexpr UINT32 PROCESSOR_HEALTH_STATUS_BIT = 0x00000004;

struct EFI_CPU_PHYSICAL_LOCATION {
  UINT32 Package;
  UINT32 Core;
  UINT32 Thread;
};

// Later revisions of the PI specification append the extended location
// (package, module, tile, die, core, thread), which a firmware may fill: the
// buffer holds room for it so that such a firmware writes inside it.
struct EFI_PROCESSOR_INFORMATION {
  UINT64 ProcessorId;  // the processor's APIC ID
  UINT32 StatusFlag;
  EFI_CPU_PHYSICAL_LOCATION Location;
  UINT32 ExtendedLocation[6];
};

struct EFI_MP_SERVICES_PROTOCOL;

typedef VOID(EFIAPI *EFI_AP_PROCEDURE)(VOID *ProcedureArgument);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS)(EFI_MP_SERVICES_PROTOCOL *This,
                                                                     UINTN *NumberOfProcessors,
                                                                     UINTN *NumberOfEnabledProcessors);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_GET_PROCESSOR_INFO)(EFI_MP_SERVICES_PROTOCOL *This, UINTN ProcessorNumber,
                                                               EFI_PROCESSOR_INFORMATION *ProcessorInfoBuffer);
// With WaitEvent null the call blocks until the procedure returned on that
// processor or the timeout (in microseconds, 0 for none) passed; then the
// procedure is ended there and EFI_TIMEOUT returned.
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_STARTUP_THIS_AP)(EFI_MP_SERVICES_PROTOCOL *This, EFI_AP_PROCEDURE Procedure,
                                                            UINTN ProcessorNumber, EFI_EVENT WaitEvent,
                                                            UINTN TimeoutInMicroseconds, VOID *ProcedureArgument,
                                                            BOOLEAN *Finished);
typedef EFI_STATUS(EFIAPI *EFI_MP_SERVICES_WHOAMI)(EFI_MP_SERVICES_PROTOCOL *This, UINTN *ProcessorNumber);

struct EFI_MP_SERVICES_PROTOCOL {
  EFI_MP_SERVICES_GET_NUMBER_OF_PROCESSORS GetNumberOfProcessors;
  EFI_MP_SERVICES_GET_PROCESSOR_INFO GetProcessorInfo;
  VOID *StartupAllAPs;
  EFI_MP_SERVICES_STARTUP_THIS_AP StartupThisAP;
  VOID *SwitchBSP;
  VOID *EnableDisableAP;
  EFI_MP_SERVICES_WHOAMI WhoAmI;
};

static_assert(__builtin_offsetof(EFI_PROCESSOR_INFORMATION, StatusFlag) == 8, "StatusFlag");
static_assert(__builtin_offsetof(EFI_PROCESSOR_INFORMATION, Location) == 12, "Location");
static_assert(sizeof(EFI_PROCESSOR_INFORMATION) == 48, "processor information with the extended location");
static_assert(__builtin_offsetof(EFI_MP_SERVICES_PROTOCOL, GetProcessorInfo) == (kIs64Bit ? 8 : 4), "GetProcessorInfo");
static_assert(__builtin_offsetof(EFI_MP_SERVICES_PROTOCOL, StartupThisAP) == (kIs64Bit ? 24 : 12), "StartupThisAP");
static_assert(__builtin_offsetof(EFI_MP_SERVICES_PROTOCOL, WhoAmI) == (kIs64Bit ? 48 : 24), "WhoAmI");
