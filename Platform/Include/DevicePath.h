// Device paths (UEFI specification, "Device Path Protocol"): a run of
// nodes, each a type, a sub-type and its length in bytes, up to the end
// node. Read here: the media file path nodes, whose text names the file an
// image was loaded from (the Loaded Image protocol's FilePath).
#pragma once
#include "Uefi.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];  // of the whole node, this header included; little-endian, unaligned
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4, "a node's header is 4 bytes");

constexpr UINT8 MEDIA_DEVICE_PATH = 0x04;
// Its node holds a NUL-terminated UCS-2 path name after the header; a path
// may be one node or one node per folder.
constexpr UINT8 MEDIA_FILEPATH_DP = 0x04;
constexpr UINT8 END_DEVICE_PATH_TYPE = 0x7F;
constexpr UINT8 END_ENTIRE_DEVICE_PATH_SUBTYPE = 0xFF;
