// Block I/O protocol: a device, or one partition of it, as numbered blocks.
// The stick's own FAT check reads the volume's sectors through it, beside the
// firmware's FAT driver, which sits on the same handle.
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_BLOCK_IO_PROTOCOL_GUID = {
    0x964E5B21, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

typedef UINT64 EFI_LBA;

// The medium as the device sees it now; MediaId changes when it is swapped.
// Revision 2 and 3 add members after LastBlock, which are not read.
struct EFI_BLOCK_IO_MEDIA {
  UINT32 MediaId;
  BOOLEAN RemovableMedia;
  BOOLEAN MediaPresent;
  BOOLEAN LogicalPartition;
  BOOLEAN ReadOnly;
  BOOLEAN WriteCaching;
  UINT32 BlockSize;
  // A buffer handed to ReadBlocks is aligned to this many bytes (0 or 1:
  // any address).
  UINT32 IoAlign;
  EFI_LBA LastBlock;
};

struct EFI_BLOCK_IO_PROTOCOL;
// BufferSize is a whole number of blocks.
typedef EFI_STATUS(EFIAPI *EFI_BLOCK_READ)(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                           VOID *Buffer);

struct EFI_BLOCK_IO_PROTOCOL {
  UINT64 Revision;
  EFI_BLOCK_IO_MEDIA *Media;
  VOID *Reset;
  EFI_BLOCK_READ ReadBlocks;
  VOID *WriteBlocks;
  VOID *FlushBlocks;
};

static_assert(sizeof(BOOLEAN) == 1, "BOOLEAN is one byte");
static_assert(__builtin_offsetof(EFI_BLOCK_IO_MEDIA, BlockSize) == 12, "BlockSize");
static_assert(__builtin_offsetof(EFI_BLOCK_IO_MEDIA, IoAlign) == 16, "IoAlign");
static_assert(__builtin_offsetof(EFI_BLOCK_IO_MEDIA, LastBlock) == 24, "LastBlock");
static_assert(__builtin_offsetof(EFI_BLOCK_IO_PROTOCOL, Media) == 8, "Media");
static_assert(__builtin_offsetof(EFI_BLOCK_IO_PROTOCOL, ReadBlocks) == (kIs64Bit ? 24 : 16), "ReadBlocks");
static_assert(sizeof(EFI_BLOCK_IO_PROTOCOL) == (kIs64Bit ? 48 : 32), "Block I/O protocol");
