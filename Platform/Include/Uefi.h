// The UEFI base types, status codes, the system table and the boot services.
// Each protocol that is called has a header of its own (SimpleTextOutput.h,
// SimpleTextInput.h, LoadedImage.h, SimpleFileSystem.h, MpService.h,
// ShellParameters.h, ShellInterface.h, and for the network SimpleNetwork.h,
// ServiceBinding.h, Ip4Config2.h, Http.h).
//
// Written from the UEFI specification's published layouts. Only the members
// that are called are typed; every other slot is kept as a plain pointer so
// that the offsets stay right. The offsets are asserted below for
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
typedef signed short INT16;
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
typedef VOID *EFI_EVENT;
typedef UINTN EFI_TPL;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16, "a GUID is 16 bytes");

// Error codes set the top bit; warnings (positive, non-zero) are successes.
constexpr EFI_STATUS EFI_ERROR_BIT = static_cast<EFI_STATUS>(1) << (sizeof(UINTN) * 8 - 1);
constexpr EFI_STATUS EfiErrorCode(UINTN Code) { return EFI_ERROR_BIT | Code; }
constexpr bool EFI_ERROR(EFI_STATUS Status) { return (Status & EFI_ERROR_BIT) != 0; }

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = EfiErrorCode(2);
constexpr EFI_STATUS EFI_UNSUPPORTED = EfiErrorCode(3);
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = EfiErrorCode(5);
constexpr EFI_STATUS EFI_NOT_READY = EfiErrorCode(6);
constexpr EFI_STATUS EFI_DEVICE_ERROR = EfiErrorCode(7);
constexpr EFI_STATUS EFI_WRITE_PROTECTED = EfiErrorCode(8);
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = EfiErrorCode(9);
constexpr EFI_STATUS EFI_VOLUME_CORRUPTED = EfiErrorCode(10);
constexpr EFI_STATUS EFI_VOLUME_FULL = EfiErrorCode(11);
constexpr EFI_STATUS EFI_NO_MEDIA = EfiErrorCode(12);
constexpr EFI_STATUS EFI_MEDIA_CHANGED = EfiErrorCode(13);
constexpr EFI_STATUS EFI_NOT_FOUND = EfiErrorCode(14);
constexpr EFI_STATUS EFI_ACCESS_DENIED = EfiErrorCode(15);
constexpr EFI_STATUS EFI_NO_RESPONSE = EfiErrorCode(16);
constexpr EFI_STATUS EFI_NO_MAPPING = EfiErrorCode(17);
constexpr EFI_STATUS EFI_TIMEOUT = EfiErrorCode(18);
constexpr EFI_STATUS EFI_NOT_STARTED = EfiErrorCode(19);
constexpr EFI_STATUS EFI_ALREADY_STARTED = EfiErrorCode(20);
constexpr EFI_STATUS EFI_ABORTED = EfiErrorCode(21);
constexpr EFI_STATUS EFI_ICMP_ERROR = EfiErrorCode(22);
constexpr EFI_STATUS EFI_PROTOCOL_ERROR = EfiErrorCode(24);
constexpr EFI_STATUS EFI_SECURITY_VIOLATION = EfiErrorCode(26);
constexpr EFI_STATUS EFI_HTTP_ERROR = EfiErrorCode(35);
// The network's errors (the TCP and HTTP protocols return them).
constexpr EFI_STATUS EFI_NETWORK_UNREACHABLE = EfiErrorCode(100);
constexpr EFI_STATUS EFI_HOST_UNREACHABLE = EfiErrorCode(101);
constexpr EFI_STATUS EFI_PROTOCOL_UNREACHABLE = EfiErrorCode(102);
constexpr EFI_STATUS EFI_PORT_UNREACHABLE = EfiErrorCode(103);
constexpr EFI_STATUS EFI_CONNECTION_FIN = EfiErrorCode(104);
constexpr EFI_STATUS EFI_CONNECTION_RESET = EfiErrorCode(105);
constexpr EFI_STATUS EFI_CONNECTION_REFUSED = EfiErrorCode(106);
constexpr EFI_STATUS EFI_WARN_DELETE_FAILURE = 2;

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

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FREE_POOL)(VOID *Buffer);

// Event types and timer kinds of CreateEvent and SetTimer.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;
constexpr EFI_TPL TPL_CALLBACK = 8;
typedef VOID(EFIAPI *EFI_EVENT_NOTIFY)(EFI_EVENT Event, VOID *Context);
typedef enum { TimerCancel, TimerPeriodic, TimerRelative } EFI_TIMER_DELAY;
static_assert(sizeof(EFI_TIMER_DELAY) == 4, "enums are 32-bit in UEFI calls");

typedef EFI_STATUS(EFIAPI *EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                             VOID *NotifyContext, EFI_EVENT *Event);
// TriggerTime counts units of 100 ns.
typedef EFI_STATUS(EFIAPI *EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
typedef EFI_STATUS(EFIAPI *EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
typedef EFI_STATUS(EFIAPI *EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS(EFIAPI *EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
typedef EFI_STATUS(EFIAPI *EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_PROTOCOL)(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
// EFI_SUCCESS once the event was signalled (and clears it), EFI_NOT_READY before.
typedef EFI_STATUS(EFIAPI *EFI_CHECK_EVENT)(EFI_EVENT Event);
typedef enum { AllHandles, ByRegisterNotify, ByProtocol } EFI_LOCATE_SEARCH_TYPE;
static_assert(sizeof(EFI_LOCATE_SEARCH_TYPE) == 4, "enums are 32-bit in UEFI calls");
// Buffer is pool memory that the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_LOCATE_HANDLE_BUFFER)(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                     VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
typedef EFI_STATUS(EFIAPI *EFI_CONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                                   VOID *RemainingDevicePath, BOOLEAN Recursive);
// Timeout in seconds, 0 disarms; codes 0 to 0xFFFF are the firmware's own.
// WatchdogData: a NUL-terminated text, then optional binary data, DataSize
// bytes in all, which the firmware may log when the watchdog fires.
typedef EFI_STATUS(EFIAPI *EFI_SET_WATCHDOG_TIMER)(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                   const CHAR16 *WatchdogData);

// Every slot in the UEFI specification's order. A service that is called has
// its type; the others are plain pointers that only hold their place.
struct EFI_BOOT_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Task priority
  VOID *RaiseTPL;
  VOID *RestoreTPL;
  // Memory
  VOID *AllocatePages;
  VOID *FreePages;
  VOID *GetMemoryMap;
  EFI_ALLOCATE_POOL AllocatePool;
  EFI_FREE_POOL FreePool;
  // Events and timers
  EFI_CREATE_EVENT CreateEvent;
  EFI_SET_TIMER SetTimer;
  EFI_WAIT_FOR_EVENT WaitForEvent;
  VOID *SignalEvent;
  EFI_CLOSE_EVENT CloseEvent;
  EFI_CHECK_EVENT CheckEvent;
  // Protocol handlers
  VOID *InstallProtocolInterface;
  VOID *ReinstallProtocolInterface;
  VOID *UninstallProtocolInterface;
  EFI_HANDLE_PROTOCOL HandleProtocol;
  VOID *Reserved;
  VOID *RegisterProtocolNotify;
  VOID *LocateHandle;
  VOID *LocateDevicePath;
  VOID *InstallConfigurationTable;
  // Images
  VOID *LoadImage;
  VOID *StartImage;
  VOID *Exit;
  VOID *UnloadImage;
  VOID *ExitBootServices;
  // Miscellaneous
  VOID *GetNextMonotonicCount;
  EFI_STALL Stall;
  EFI_SET_WATCHDOG_TIMER SetWatchdogTimer;
  // Driver support
  EFI_CONNECT_CONTROLLER ConnectController;
  VOID *DisconnectController;
  // Open and close protocol
  VOID *OpenProtocol;
  VOID *CloseProtocol;
  VOID *OpenProtocolInformation;
  // Library
  VOID *ProtocolsPerHandle;
  EFI_LOCATE_HANDLE_BUFFER LocateHandleBuffer;
  EFI_LOCATE_PROTOCOL LocateProtocol;
  VOID *InstallMultipleProtocolInterfaces;
  VOID *UninstallMultipleProtocolInterfaces;
  // CRC and memory
  VOID *CalculateCrc32;
  VOID *CopyMem;
  VOID *SetMem;
  VOID *CreateEventEx;
};

// A date and time as the firmware's clock keeps it.
struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  INT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};

// Capabilities is an EFI_TIME_CAPABILITIES, which may be null.
typedef EFI_STATUS(EFIAPI *EFI_GET_TIME)(EFI_TIME *Time, VOID *Capabilities);

// Variable attributes: kept across resets (NV), seen before and after
// ExitBootServices.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

// Attributes may be null. A DataSize of 0 in SetVariable deletes the
// variable.
typedef EFI_STATUS(EFIAPI *EFI_GET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 *Attributes,
                                             UINTN *DataSize, VOID *Data);
typedef EFI_STATUS(EFIAPI *EFI_SET_VARIABLE)(const CHAR16 *VariableName, const EFI_GUID *VendorGuid, UINT32 Attributes,
                                             UINTN DataSize, const VOID *Data);

// Every slot in the UEFI specification's order, the called ones typed.
struct EFI_RUNTIME_SERVICES {
  EFI_TABLE_HEADER Hdr;
  // Time
  EFI_GET_TIME GetTime;
  VOID *SetTime;
  VOID *GetWakeupTime;
  VOID *SetWakeupTime;
  // Virtual memory
  VOID *SetVirtualAddressMap;
  VOID *ConvertPointer;
  // Variables
  EFI_GET_VARIABLE GetVariable;
  VOID *GetNextVariableName;
  EFI_SET_VARIABLE SetVariable;
  // Miscellaneous
  VOID *GetNextHighMonotonicCount;
  VOID *ResetSystem;
  // Capsules
  VOID *UpdateCapsule;
  VOID *QueryCapsuleCapabilities;
  // Variable information
  VOID *QueryVariableInfo;
};

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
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
// The byte offset of the Nth pointer-sized slot after a table header.
constexpr UINTN TableSlot(UINTN N) { return sizeof(EFI_TABLE_HEADER) + N * sizeof(VOID *); }
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "table header");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConIn) == (kIs64Bit ? 48 : 36), "ConIn");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, ConOut) == (kIs64Bit ? 64 : 44), "ConOut");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == (kIs64Bit ? 88 : 56), "RuntimeServices");
static_assert(__builtin_offsetof(EFI_SYSTEM_TABLE, BootServices) == (kIs64Bit ? 96 : 60), "BootServices");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, AllocatePool) == (kIs64Bit ? 64 : 44), "AllocatePool");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, FreePool) == (kIs64Bit ? 72 : 48), "FreePool");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CreateEvent) == TableSlot(7), "CreateEvent");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, SetTimer) == TableSlot(8), "SetTimer");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, WaitForEvent) == TableSlot(9), "WaitForEvent");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CloseEvent) == TableSlot(11), "CloseEvent");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, CheckEvent) == TableSlot(12), "CheckEvent");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, ConnectController) == TableSlot(30), "ConnectController");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer) == TableSlot(36), "LocateHandleBuffer");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, HandleProtocol) == (kIs64Bit ? 0x98 : 0x58), "HandleProtocol");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, Stall) == (kIs64Bit ? 0xF8 : 0x88), "Stall");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, OpenProtocol) == (kIs64Bit ? 0x118 : 0x98), "OpenProtocol");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, LocateProtocol) == (kIs64Bit ? 0x140 : 0xAC), "LocateProtocol");
static_assert(__builtin_offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer) == (kIs64Bit ? 0x100 : 0x8C), "SetWatchdogTimer");
static_assert(sizeof(EFI_BOOT_SERVICES) == TableSlot(44), "44 boot services");
static_assert(sizeof(EFI_TIME) == 16, "EFI_TIME");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetTime) == TableSlot(0), "GetTime");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, GetVariable) == (kIs64Bit ? 0x48 : 0x30), "GetVariable");
static_assert(__builtin_offsetof(EFI_RUNTIME_SERVICES, SetVariable) == (kIs64Bit ? 0x58 : 0x38), "SetVariable");
static_assert(sizeof(EFI_RUNTIME_SERVICES) == TableSlot(14), "14 runtime services");
