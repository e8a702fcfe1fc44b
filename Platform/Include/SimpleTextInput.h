// Simple Text Input protocol: the console's keys, for a wait that a key ends.
#pragma once
#include "Uefi.h"

struct EFI_INPUT_KEY {
  UINT16 ScanCode;
  CHAR16 UnicodeChar;
};

// EFI_NOT_READY when no key is waiting.
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
  VOID *Reset;
  EFI_INPUT_READ_KEY ReadKeyStroke;
  // Signalled while a key is waiting to be read.
  EFI_EVENT WaitForKey;
};

static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, ReadKeyStroke) == (kIs64Bit ? 8 : 4), "ReadKeyStroke");
static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL, WaitForKey) == (kIs64Bit ? 16 : 8), "WaitForKey");
