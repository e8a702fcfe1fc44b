// Device Path protocol: where a device or a file is, as a list of nodes,
// each a header and its data, up to an end node. The Loaded Image protocol's
// FilePath is one: for an image the firmware loaded over HTTP it holds the
// URI node with the URL the image came from.
#pragma once
#include "Uefi.h"

// On the image's handle: the whole device path the image was loaded from
// (the Loaded Image protocol's FilePath is only its part past the device).
constexpr EFI_GUID EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // the whole node's, this header included, little-endian
};

constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
constexpr UINT8 MSG_URI_DP = 24;  // data: the URL, 8-bit characters, no NUL
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;

static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "a node's header is 4 bytes");
