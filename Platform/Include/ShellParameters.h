// Shell Parameters protocol (UEFI Shell 2.0), on the image's own handle when
// the shell started it: the command line as the shell split it, Argv[0] the
// program as typed, each entry a NUL-terminated UCS-2 string, quotes and
// redirections already taken out.
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_SHELL_PARAMETERS_PROTOCOL_GUID = {
    0x752F3136, 0x4E16, 0x4FDC, {0xA2, 0x2A, 0xE5, 0xF4, 0x68, 0x12, 0xF4, 0xCA}};

struct EFI_SHELL_PARAMETERS_PROTOCOL {
  CHAR16 **Argv;
  UINTN Argc;
  VOID *StdIn;
  VOID *StdOut;
  VOID *StdErr;
};

static_assert(__builtin_offsetof(EFI_SHELL_PARAMETERS_PROTOCOL, Argc) == (kIs64Bit ? 8 : 4), "Argc");
