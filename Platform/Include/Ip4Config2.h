// IP4 Config2 protocol, on a network device's handle: how its IPv4 address
// is had (the policy: static or DHCP) and what it is now (the interface
// information: the device's MAC address and the station address).
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_IP4_CONFIG2_PROTOCOL_GUID = {
    0x5B446ED1, 0xE30B, 0x4FAA, {0x87, 0x1A, 0x36, 0x54, 0xEC, 0xA3, 0x60, 0x80}};

struct EFI_IPv4_ADDRESS {
  UINT8 Addr[4];
};

struct EFI_MAC_ADDRESS {
  UINT8 Addr[32];
};

typedef enum {
  Ip4Config2DataTypeInterfaceInfo,
  Ip4Config2DataTypePolicy,
  Ip4Config2DataTypeManualAddress,
  Ip4Config2DataTypeGateway,
  Ip4Config2DataTypeDnsServer,
  Ip4Config2DataTypeMaximum
} EFI_IP4_CONFIG2_DATA_TYPE;

typedef enum { Ip4Config2PolicyStatic, Ip4Config2PolicyDhcp, Ip4Config2PolicyMax } EFI_IP4_CONFIG2_POLICY;

// The station address reads 0.0.0.0 until DHCP has given one.
struct EFI_IP4_CONFIG2_INTERFACE_INFO {
  CHAR16 Name[32];
  UINT8 IfType;
  UINT32 HwAddressSize;
  EFI_MAC_ADDRESS HwAddress;
  EFI_IPv4_ADDRESS StationAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 RouteTableSize;
  VOID *RouteTable;
};

struct EFI_IP4_CONFIG2_PROTOCOL;

// Setting the DHCP policy starts DHCP; EFI_NOT_READY says the setting goes on
// in the background.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_SET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                     UINTN DataSize, VOID *Data);
// EFI_BUFFER_TOO_SMALL with *DataSize the size needed.
typedef EFI_STATUS(EFIAPI *EFI_IP4_CONFIG2_GET_DATA)(EFI_IP4_CONFIG2_PROTOCOL *This, EFI_IP4_CONFIG2_DATA_TYPE DataType,
                                                     UINTN *DataSize, VOID *Data);

struct EFI_IP4_CONFIG2_PROTOCOL {
  EFI_IP4_CONFIG2_SET_DATA SetData;
  EFI_IP4_CONFIG2_GET_DATA GetData;
  VOID *RegisterDataNotify;
  VOID *UnregisterDataNotify;
};

static_assert(sizeof(EFI_IP4_CONFIG2_DATA_TYPE) == 4 && sizeof(EFI_IP4_CONFIG2_POLICY) == 4, "32-bit enums");
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, IfType) == 64, "IfType");
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddressSize) == 68, "HwAddressSize");
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, HwAddress) == 72, "HwAddress");
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, StationAddress) == 104, "StationAddress");
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTableSize) == 112, "RouteTableSize");
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_INTERFACE_INFO, RouteTable) == (kIs64Bit ? 120 : 116), "RouteTable");
static_assert(sizeof(EFI_IP4_CONFIG2_INTERFACE_INFO) == (kIs64Bit ? 128 : 120), "interface information");
static_assert(__builtin_offsetof(EFI_IP4_CONFIG2_PROTOCOL, GetData) == sizeof(VOID *), "GetData");
