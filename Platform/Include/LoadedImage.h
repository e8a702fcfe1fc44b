// Loaded Image protocol, on the image's own handle: the device the image was
// loaded from and the options it was started with.
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_LOADED_IMAGE_PROTOCOL {
  UINT32 Revision;
  EFI_HANDLE ParentHandle;
  EFI_SYSTEM_TABLE *SystemTable;
  // The handle of the device (volume) the image was read from.
  EFI_HANDLE DeviceHandle;
  VOID *FilePath;
  VOID *Reserved;
  // What the starter passed: the UEFI shell gives the whole command line
  // as UCS-2, program name first; a boot manager gives nothing, or its
  // boot option's optional data, which may be any bytes. Not necessarily
  // NUL-terminated or aligned.
  UINT32 LoadOptionsSize;
  VOID *LoadOptions;
  VOID *ImageBase;
  UINT64 ImageSize;
  EFI_MEMORY_TYPE ImageCodeType;
  EFI_MEMORY_TYPE ImageDataType;
  VOID *Unload;
};

static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, DeviceHandle) == (kIs64Bit ? 24 : 12), "DeviceHandle");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptionsSize) == (kIs64Bit ? 48 : 24),
              "LoadOptionsSize");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, LoadOptions) == (kIs64Bit ? 56 : 28), "LoadOptions");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, ImageSize) == (kIs64Bit ? 72 : 40), "ImageSize");
static_assert(__builtin_offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload) == (kIs64Bit ? 88 : 56), "Unload");
