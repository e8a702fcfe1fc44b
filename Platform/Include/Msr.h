// Model-specific registers: the RDMSR and WRMSR instructions in the images,
// the host's MSR seam elsewhere (Host/MsrSource.cpp), and a guard that lets
// an access the processor refuses with #GP cost a flag instead of the
// machine.
//
// The guard is a #GP handler registered through the firmware's CPU
// Architectural protocol. While an access runs under ReadMsr or WriteMsr,
// a #GP raised by that very instruction is skipped (the handler moves the
// saved instruction pointer past the two-byte RDMSR or WRMSR) and the
// access reports false. Without the guard a refused access faults as it
// would anywhere, so callers read only what their gates allow.
#pragma once
#include "Uefi.h"

// The raw instructions. A skipped RDMSR reads 0.
UINT64 AsmReadMsr64(UINT32 Index);
void AsmWriteMsr64(UINT32 Index, UINT64 Value);

// Whether this target reaches MSRs at all: the images always do; the Linux
// tool only where /dev/cpu/N/msr can be read.
BOOLEAN MsrsReachable();

// Registers the #GP handler; false when the firmware offers no CPU
// Architectural protocol or another handler holds the vector (then nothing
// is registered and nothing needs removing).
BOOLEAN InstallMsrGuard();
// Removes the handler that InstallMsrGuard registered, if any.
void RemoveMsrGuard();

// One access; false when it raised #GP under the guard (Value then 0).
BOOLEAN ReadMsr(UINT32 Index, UINT64 *Value);
BOOLEAN WriteMsr(UINT32 Index, UINT64 Value);

// A #GP that the guard did not expect (anywhere but an armed access): the
// program cannot go on, so the processor stops there, as the firmware's
// own handler stops it.
[[noreturn]] void StopAfterUnexpectedFault();
