// Shell Interface protocol, what a Shell 1.0 installs on the image's handle
// in place of Shell Parameters: Argv and Argc mean the same (Argv[0] the
// program, the shell's split words after it).
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_SHELL_INTERFACE_PROTOCOL_GUID = {
    0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_SHELL_INTERFACE_PROTOCOL {
  EFI_HANDLE ImageHandle;
  VOID *Info;
  CHAR16 **Argv;
  UINTN Argc;
  CHAR16 **RedirArgv;
  UINTN RedirArgc;
  VOID *StdIn;
  VOID *StdOut;
  VOID *StdErr;
  VOID *ArgInfo;
  BOOLEAN EchoOn;
};

static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE_PROTOCOL, Argv) == (kIs64Bit ? 16 : 8), "Argv");
static_assert(__builtin_offsetof(EFI_SHELL_INTERFACE_PROTOCOL, Argc) == (kIs64Bit ? 24 : 12), "Argc");
