// The guard around MSR accesses: its #GP handler and the accesses armed for
// it. The same code on every target; the host's fake processor calls the
// handler with a context of its own when it fakes a #GP.
#include "CpuArch.h"
#include "FirmwareContext.h"
#include "Msr.h"

namespace {

EFI_CPU_ARCH_PROTOCOL *gGuardingCpu = nullptr;
// Set just before an access and cleared right after it: a #GP between the
// two is that access's. Volatile, so that the stores stay where they are
// around the instruction (whose asm also clobbers memory).
volatile BOOLEAN gAccessArmed = false;
volatile BOOLEAN gAccessFaulted = false;

// RDMSR is 0F 32, WRMSR 0F 30; neither takes a prefix here.
constexpr UINT8 kTwoByteOpcode = 0x0F;
constexpr UINT8 kRdmsr = 0x32;
constexpr UINT8 kWrmsr = 0x30;
constexpr UINTN kMsrInstructionLength = 2;

// Moves the saved instruction pointer (Rip or Eip, as the image's mode
// saves it) past an armed access that faulted; false for any other #GP.
template <typename SavedPointer>
BOOLEAN SkipArmedAccess(SavedPointer &Ip) {
  // The context saves the address as a number; the instruction's bytes are
  // read through a pointer that holds the same bits.
  const UINTN Address = static_cast<UINTN>(Ip);
  const UINT8 *Code = nullptr;
  static_assert(sizeof(Code) == sizeof(Address), "an address fills a pointer");
  __builtin_memcpy(&Code, &Address, sizeof(Code));
  if (!gAccessArmed || Code[0] != kTwoByteOpcode || (Code[1] != kRdmsr && Code[1] != kWrmsr)) {
    return false;
  }
  gAccessFaulted = true;
  gAccessArmed = false;
  Ip += kMsrInstructionLength;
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

BOOLEAN InstallMsrGuard() {
  EFI_CPU_ARCH_PROTOCOL *Cpu = nullptr;
  if (gBS == nullptr ||
      gBS->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr, reinterpret_cast<VOID **>(&Cpu)) != EFI_SUCCESS ||
      Cpu == nullptr) {
    return false;
  }
  if (Cpu->RegisterInterruptHandler(Cpu, EXCEPT_IA32_GP_FAULT, SkipRefusedMsrAccess) != EFI_SUCCESS) {
    return false;
  }
  gGuardingCpu = Cpu;
  return true;
}

void RemoveMsrGuard() {
  if (gGuardingCpu != nullptr) {
    gGuardingCpu->RegisterInterruptHandler(gGuardingCpu, EXCEPT_IA32_GP_FAULT, nullptr);
    gGuardingCpu = nullptr;
  }
}

BOOLEAN ReadMsr(UINT32 Index, UINT64 *Value) {
  gAccessFaulted = false;
  gAccessArmed = true;
  const UINT64 Read = AsmReadMsr64(Index);
  gAccessArmed = false;
  const BOOLEAN Faulted = gAccessFaulted;
  *Value = Faulted ? 0 : Read;
  return !Faulted;
}

BOOLEAN WriteMsr(UINT32 Index, UINT64 Value) {
  gAccessFaulted = false;
  gAccessArmed = true;
  AsmWriteMsr64(Index, Value);
  gAccessArmed = false;
  return !gAccessFaulted;
}
