// The stick's own reading of its FAT volume, through the Block I/O protocol
// of the handle the firmware's FAT driver sits on, so that a damaged volume
// is seen before that driver walks it: a driver that follows a looping
// cluster chain never returns. Every walk here is bounded: a chain follows
// each cluster at most once and stays within the volume, a folder is read
// to at most kMaxFolderEntries entries.
//
// To check a file before the firmware's driver reads it: FindFatEntry in its
// folder, then CheckFileChain on the entry.
#pragma once
#include "BlockIo.h"

// A FAT folder holds at most 65536 entries of 32 bytes.
constexpr UINT32 kMaxFolderEntries = 65536;
constexpr UINT32 kFatEntryBytes = 32;

// A FAT volume as its boot sector describes it, and a one-sector cache.
struct FatVolume {
  EFI_BLOCK_IO_PROTOCOL *BlockIo;
  UINT32 Bits;          // 12, 16 or 32
  UINT32 Serial;        // the volume serial number (0 when the boot sector has none)
  UINT32 SectorShift;   // bytes per sector, as a power of 2
  UINT32 ClusterShift;  // sectors per cluster, as a power of 2
  UINT32 BlockShift;    // the device's blocks per sector, as a power of 2
  UINT32 FatSector;     // the first sector of the FAT in use
  UINT32 RootSector;    // FAT12/16: the first sector of the fixed root folder
  UINT32 RootEntries;   // FAT12/16: its entries
  UINT32 RootCluster;   // FAT32: the root folder's first cluster
  UINT32 DataSector;    // the first sector of cluster 2
  UINT32 Clusters;      // data clusters: numbers 2 to Clusters + 1
  UINT32 Sectors;       // the whole volume's
  UINT8 *Sector;        // the cached sector, aligned as the device asks
  UINT32 Cached;        // its number; kNoSector when none is
  VOID *Pool;
  UINT8 *Seen;  // a bit per cluster: visited by the chain being followed
};

// Reads the boot sector: EFI_UNSUPPORTED for a volume that is not FAT (or a
// device whose blocks are larger than its sectors), the device's status when
// it cannot be read, EFI_OUT_OF_RESOURCES without a pool for a sector and a
// bit per cluster. On success CloseFatVolume frees what it holds.
EFI_STATUS OpenFatVolume(EFI_BLOCK_IO_PROTOCOL *BlockIo, FatVolume &Volume);
void CloseFatVolume(FatVolume &Volume);

// Follows the chain from First: EFI_VOLUME_CORRUPTED when it loops, leaves
// the volume, ends early (at a free or bad cluster) or runs past
// MaxClusters, which bounds it; Length is the count of its clusters.
EFI_STATUS FollowFatChain(FatVolume &Volume, UINT32 First, UINT32 MaxClusters, UINT32 &Length);

// The most clusters a folder can take.
UINT32 MaxFolderClusters(const FatVolume &Volume);

// One entry of a folder.
struct FatEntry {
  bool Found;
  UINT8 Attributes;
  UINT32 FirstCluster;
  UINT32 Size;
};
constexpr UINT8 kFatDirectory = 0x10;

// FAT matches names without regard to the case of ASCII letters.
bool SameFileName(const CHAR16 *A, const CHAR16 *B);

// A file's own chain, as long as its size in clusters: EFI_VOLUME_CORRUPTED
// when it loops, leaves the volume or is longer or shorter than the size
// says. An empty file has no cluster.
EFI_STATUS CheckFileChain(FatVolume &Volume, const FatEntry &Entry);

// Looks for the entry called Name ("tarvik", "options.txt"), by its long
// name or its short one, without regard to case, as a FAT driver finds it,
// in the folder whose first cluster is Folder, 0 for the root folder; Free
// counts the folder's free entries. A folder whose chain is damaged is
// EFI_VOLUME_CORRUPTED.
EFI_STATUS FindFatEntry(FatVolume &Volume, UINT32 Folder, const CHAR16 *Name, FatEntry &Entry, UINT32 &Free);
