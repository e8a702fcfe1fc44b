// Simple Network protocol: a network device's driver offers it on the
// device's handle. Only its presence is asked for (a machine with a network
// device whose firmware has no HTTP protocol), so no member is declared.
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_SIMPLE_NETWORK_PROTOCOL_GUID = {
    0xA19832B9, 0xAC25, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
