// The UEFI shell's arguments, on the image's own handle: the Shell
// Parameters protocol (UEFI Shell 2.0) and the older Shell Interface
// protocol (Shell 1.0). Both hold the command line as the shell split it:
// Argv[0] is the program as typed, each entry a NUL-terminated UCS-2 string,
// quotes and redirections already taken out.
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
