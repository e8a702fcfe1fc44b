// The CPU Architectural protocol (PI specification, volume 2), used here to
// register a handler for one exception vector, and the system context that
// the firmware hands such a handler (the processor's state at the
// exception, which the firmware restores, changes included, when the
// handler returns). Declared here: the members that are called, every slot
// in its place.
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_CPU_ARCH_PROTOCOL_GUID = {
    0x26BACCB1, 0x6F42, 0x11D4, {0xBC, 0xE7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

typedef INTN EFI_EXCEPTION_TYPE;
constexpr EFI_EXCEPTION_TYPE EXCEPT_IA32_GP_FAULT = 13;

// The FXSAVE image: 512 bytes in either mode. Nothing in it is read here.
struct EFI_FX_SAVE_STATE {
  UINT8 Bytes[512];
};

struct EFI_SYSTEM_CONTEXT_IA32 {
  UINT32 ExceptionData;
  EFI_FX_SAVE_STATE FxSaveState;
  UINT32 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT32 Cr0, Cr1, Cr2, Cr3, Cr4;
  UINT32 Eflags;
  UINT32 Ldtr, Tr;
  UINT32 Gdtr[2], Idtr[2];
  UINT32 Eip;
  UINT32 Gs, Fs, Es, Ds, Cs, Ss;
  UINT32 Edi, Esi, Ebp, Esp, Ebx, Edx, Ecx, Eax;
};

struct EFI_SYSTEM_CONTEXT_X64 {
  UINT64 ExceptionData;
  EFI_FX_SAVE_STATE FxSaveState;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};

// Both layouts are fixed-width, so both are checked in every build.
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_IA32, FxSaveState) == 4, "IA32 FxSaveState");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_IA32, Dr0) == 516, "IA32 Dr0");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_IA32, Eflags) == 560, "IA32 Eflags");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_IA32, Eip) == 588, "IA32 Eip");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_IA32, Edx) == 636, "IA32 Edx");
static_assert(sizeof(EFI_SYSTEM_CONTEXT_IA32) == 648, "IA32 system context");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_X64, FxSaveState) == 8, "X64 FxSaveState");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_X64, Dr0) == 520, "X64 Dr0");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_X64, Rflags) == 616, "X64 Rflags");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_X64, Rip) == 672, "X64 Rip");
static_assert(__builtin_offsetof(EFI_SYSTEM_CONTEXT_X64, Rdx) == 768, "X64 Rdx");
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856, "X64 system context");

// Passed by value: one pointer, to the context of the image's own mode.
union EFI_SYSTEM_CONTEXT {
  VOID *SystemContextEbc;
  EFI_SYSTEM_CONTEXT_IA32 *SystemContextIa32;
  EFI_SYSTEM_CONTEXT_X64 *SystemContextX64;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT) == sizeof(VOID *), "the context is passed as one pointer");

typedef VOID(EFIAPI *EFI_CPU_INTERRUPT_HANDLER)(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_CPU_ARCH_PROTOCOL;

// A null handler removes the one registered; registering over a handler
// already there answers EFI_ALREADY_STARTED and leaves it in place.
typedef EFI_STATUS(EFIAPI *EFI_CPU_REGISTER_INTERRUPT_HANDLER)(EFI_CPU_ARCH_PROTOCOL *This,
                                                               EFI_EXCEPTION_TYPE InterruptType,
                                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);

struct EFI_CPU_ARCH_PROTOCOL {
  VOID *FlushDataCache;
  VOID *EnableInterrupt;
  VOID *DisableInterrupt;
  VOID *GetInterruptState;
  VOID *Init;
  EFI_CPU_REGISTER_INTERRUPT_HANDLER RegisterInterruptHandler;
  VOID *GetTimerValue;
  VOID *SetMemoryAttributes;
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};

static_assert(__builtin_offsetof(EFI_CPU_ARCH_PROTOCOL, RegisterInterruptHandler) == (kIs64Bit ? 40 : 20),
              "RegisterInterruptHandler");
static_assert(__builtin_offsetof(EFI_CPU_ARCH_PROTOCOL, NumberOfTimers) == (kIs64Bit ? 64 : 32), "NumberOfTimers");
