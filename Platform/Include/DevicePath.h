// Device paths (UEFI specification, "Device Path Protocol"): a run of
// nodes, each a type, a sub-type and its length in bytes, up to the end
// node. Read here: the media file path nodes, whose text names the file an
// image was loaded from (the Loaded Image protocol's FilePath), and the URI
// node, which holds the URL of an image the firmware loaded over HTTP.
#pragma once
#include "Uefi.h"

// On the image's handle: the whole device path the image was loaded from
// (the Loaded Image protocol's FilePath is only its part past the device).
constexpr EFI_GUID EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID = {
    0xBC62157E, 0x3E33, 0x4FEC, {0x99, 0x20, 0x2D, 0x3B, 0x36, 0xD7, 0x50, 0xDF}};

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // of the whole node, this header included; little-endian, unaligned
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "a node's header is 4 bytes");

constexpr UINT8 MESSAGING_DEVICE_PATH = 0x03;
// Its node holds the URL after the header, 8-bit characters, no NUL.
constexpr UINT8 MSG_URI_DP = 24;
constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
// Its node holds a NUL-terminated UCS-2 path name after the header; a path
// may be one node or one node per folder.
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
