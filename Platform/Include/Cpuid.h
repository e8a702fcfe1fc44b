// One CPUID query. Each output is stored through its pointer; a null pointer
// skips that register. AsmCpuid leaves the ECX input unset, so it serves only
// leaves without sub-leaves; AsmCpuidEx sets ECX to the sub-leaf. Both return
// the leaf.
#pragma once
#include "Uefi.h"

UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT32 AsmCpuidEx(UINT32 Index, UINT32 SubIndex, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
