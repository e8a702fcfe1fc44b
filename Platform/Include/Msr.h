// Model-specific registers: the RDMSR and WRMSR instructions in the images,
// the host's MSR seam elsewhere (Host/MsrSource.cpp), and a guard that lets
// an access the processor refuses with #GP cost a flag instead of the
// machine.
//
// The guard is a #GP handler registered through the firmware's CPU
// Architectural protocol. While an access runs under ReadMsr or WriteMsr,
// a #GP whose saved instruction pointer is that very instruction's label
// is skipped (the handler moves the pointer to the label past it) and the
// access reports false. Without the guard a refused access faults as it
// would anywhere, so callers make no access at all then.
#pragma once
#include "Uefi.h"

// The raw instructions. A skipped RDMSR reads 0.
UINT64 AsmReadMsr64(UINT32 Index);
void AsmWriteMsr64(UINT32 Index, UINT64 Value);

// The labels at each instruction and right past it, in the asm of
// AsmReadMsr64 and AsmWriteMsr64 (the host's fake processor has stand-ins
// of its own at which it raises its faked #GP). Named as the asm names
// them, with no prefix of the target's C names.
extern "C" const UINT8 kRdmsrAt[] __asm__("tarvik_rdmsr");
extern "C" const UINT8 kRdmsrEnd[] __asm__("tarvik_rdmsr_end");
extern "C" const UINT8 kWrmsrAt[] __asm__("tarvik_wrmsr");
extern "C" const UINT8 kWrmsrEnd[] __asm__("tarvik_wrmsr_end");

// Why this target reaches no MSR at all, or null where it does: the images
// always do (whether the guard lets them is the caller's to ask); the
// Linux tool only where /dev/cpu/N/msr opens.
const CHAR8 *MsrsUnreachableReason();

// Registers the #GP handler: EFI_SUCCESS, or the status that refused it
// (the firmware offers no CPU Architectural protocol: LocateProtocol's;
// another handler holds the vector: EFI_ALREADY_STARTED). Unless it
// succeeded, nothing is registered and nothing needs removing.
EFI_STATUS InstallMsrGuard();
// Removes the handler that InstallMsrGuard registered, if any.
void RemoveMsrGuard();

// One access; false when it raised #GP under the guard (Value then 0).
BOOLEAN ReadMsr(UINT32 Index, UINT64 *Value);
BOOLEAN WriteMsr(UINT32 Index, UINT64 Value);

// A #GP that the guard did not expect (anywhere but an armed access): the
// program cannot go on, so the processor stops there, as the firmware's
// own handler stops it.
[[noreturn]] void StopAfterUnexpectedFault();
