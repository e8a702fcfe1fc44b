// The guard around MSR accesses: its #GP handler and the accesses armed for
// it. The same code on every target; the host's fake processor calls the
// handler with a context of its own when it fakes a #GP.
#include "CpuArch.h"
#include "FirmwareContext.h"
#include "Msr.h"

namespace {

EFI_CPU_ARCH_PROTOCOL *gGuardingCpu = nullptr;
// The label of the instruction armed: set just before an access and
// cleared right after it, so a #GP between the two at that label is that
// access's. Volatile, so that the stores stay where they are around the
// instruction (whose asm also clobbers memory).
const UINT8 *volatile gArmedAt = nullptr;
volatile BOOLEAN gAccessFaulted = false;

// An address as the saved context holds it.
UINTN AddressOf(const UINT8 *Label) {
  UINTN Address = 0;
  static_assert(sizeof(Label) == sizeof(Address), "a pointer fills an address");
  __builtin_memcpy(&Address, &Label, sizeof(Address));
  return Address;
}

// Moves the saved instruction pointer (Rip or Eip, as the image's mode
// saves it) past the armed access that faulted, to the label after its
// instruction; false for any other #GP. The instruction is known by its
// address alone: the same bytes anywhere else are another fault.
template <typename SavedPointer>
BOOLEAN SkipArmedAccess(SavedPointer &Ip) {
  const UINT8 *Armed = gArmedAt;
  if (Armed == nullptr || static_cast<UINTN>(Ip) != AddressOf(Armed)) {
    return false;
  }
  gAccessFaulted = true;
  gArmedAt = nullptr;
  Ip = static_cast<SavedPointer>(AddressOf(Armed == kRdmsrAt ? kRdmsrEnd : kWrmsrEnd));
  return true;
}

VOID EFIAPI SkipRefusedMsrAccess(EFI_EXCEPTION_TYPE /*InterruptType*/, EFI_SYSTEM_CONTEXT Context) {
  BOOLEAN Skipped = false;
  if constexpr (kIs64Bit) {
    Skipped = SkipArmedAccess(Context.SystemContextX64->Rip);
  } else {
    Skipped = SkipArmedAccess(Context.SystemContextIa32->Eip);
  }
  if (!Skipped) {
    StopAfterUnexpectedFault();
  }
}

}  // namespace

EFI_STATUS InstallMsrGuard() {
  if (gBS == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Cpu));
  if (Status == EFI_SUCCESS && Cpu == nullptr) {
    Status = EFI_NOT_FOUND;
  }
  if (Status == EFI_SUCCESS) {
    Status = Cpu->RegisterInterruptHandler(Cpu, EXCEPT_IA32_GP_FAULT, SkipRefusedMsrAccess);
  }
  if (Status == EFI_SUCCESS) {
    gGuardingCpu = Cpu;
  }
  return Status;
}

void RemoveMsrGuard() {
  if (gGuardingCpu != nullptr) {
    gGuardingCpu->RegisterInterruptHandler(gGuardingCpu, EXCEPT_IA32_GP_FAULT, nullptr);
    gGuardingCpu = nullptr;
  }
}

BOOLEAN ReadMsr(UINT32 Index, UINT64 *Value) {
  gAccessFaulted = false;
  gArmedAt = kRdmsrAt;
  const UINT64 Read = AsmReadMsr64(Index);
  gArmedAt = nullptr;
  const BOOLEAN Faulted = gAccessFaulted;
  *Value = Faulted ? 0 : Read;
  return !Faulted;
}

BOOLEAN WriteMsr(UINT32 Index, UINT64 Value) {
  gAccessFaulted = false;
  gArmedAt = kWrmsrAt;
  AsmWriteMsr64(Index, Value);
  gArmedAt = nullptr;
  return !gAccessFaulted;
}
