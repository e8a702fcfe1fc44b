// The UEFI base types and the few tables this application touches.
//
// Written from the UEFI specification's published layouts. Only the members
// that are called are typed; every other slot before them is kept as a plain
// pointer so that the offsets stay right. The offsets are asserted below for
// both the 64-bit and the 32-bit image, so a layout slip fails the build.
#pragma once

static_assert(sizeof(char16_t) == 2, "CHAR16 must be a 16-bit UCS-2 unit");

#if defined(__x86_64__)
// UEFI calls use the Microsoft x64 convention; the attribute is redundant on
// the Windows-style EFI target and makes the host's fake firmware compatible.
#define EFIAPI __attribute__((ms_abi))
#else
// IA32 UEFI uses cdecl, the compiler's default.
#define EFIAPI
#endif

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef signed int INT32;
typedef char CHAR8;
typedef char16_t CHAR16;
typedef bool BOOLEAN;
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef void VOID;

static_assert(sizeof(UINT32) == 4 && sizeof(UINT64) == 8, "fixed-width types");
static_assert(sizeof(UINTN) == sizeof(void *), "UINTN is pointer sized");

typedef UINTN EFI_STATUS;
typedef VOID *EFI_HANDLE;

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_ERROR_BIT = static_cast<EFI_STATUS>(1) << (sizeof(UINTN) * 8 - 1);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EFI_ERROR_BIT | 9;

typedef enum {
  EfiReservedMemoryType,
  EfiLoaderCode,
  EfiLoaderData,
  EfiBootServicesCode,
  EfiBootServicesData,
  EfiRuntimeServicesCode,
  EfiRuntimeServicesData,
  EfiConventionalMemory,
  EfiUnusableMemory,
  EfiACPIReclaimMemory,
  EfiACPIMemoryNVS,
  EfiMemoryMappedIO,
  EfiMemoryMappedIOPortSpace,
  EfiPalCode,
  EfiPersistentMemory,
  EfiMaxMemoryType
} EFI_MEMORY_TYPE;

static_assert(EfiBootServicesData == 4, "pool type value fixed by UEFI");
static_assert(sizeof(EFI_MEMORY_TYPE) == 4, "enums are 32-bit in UEFI calls");

struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  VOID *Reset;
  EFI_TEXT_STRING OutputString;
  VOID *TestString;
  VOID *QueryMode;
  VOID *SetMode;
  VOID *SetAttribute;
  VOID *ClearScreen;
  VOID *SetCursorPosition;
  VOID *EnableCursor;
  VOID *Mode;
};

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);

struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  VOID *AllocatePages;
  VOID *FreePages;
  VOID *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // The remaining services are never called and not declared.
};

struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Kept only as a pointer; no runtime service is called.
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  VOID *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  VOID *ConfigurationTable;
};

// Offsets from the UEFI specification, for the 64-bit and the 32-bit ABI.
constexpr bool kIs64Bit = sizeof(VOID *) == 8;
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConOut) == (kIs64Bit ? 64 : 44), "ConOut");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == (kIs64Bit ? 88 : 56), "RuntimeServices");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == (kIs64Bit ? 96 : 60), "BootServices");
static_assert(__builtin_offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == (kIs64Bit ? 8 : 4), "OutputString");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == (kIs64Bit ? 64 : 44), "AllocatePool");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, FreePool) == (kIs64Bit ? 72 : 48), "FreePool");
