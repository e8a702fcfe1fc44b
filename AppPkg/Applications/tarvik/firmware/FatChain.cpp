// The FAT volume read through Block I/O: the boot sector's layout, bounded
// chains and folder look-ups, as the FAT file system's published layout
// gives them. No division: every size is a power of 2, so shifts serve, and
// the IA32 image needs no 64-bit division helper.
#include "FatChain.h"

#include "FirmwareContext.h"
#include "PoolBuffer.h"

namespace {

constexpr UINT32 kNoSector = ~0u;

UINT32 Little16(const UINT8 *At) { return At[0] | static_cast<UINT32>(At[1]) << 8; }
UINT32 Little32(const UINT8 *At) { return Little16(At) | Little16(At + 2) << 16; }

// The power of 2 that Value is, or -1 when it is none.
INT32 PowerOfTwo(UINT32 Value) {
  for (INT32 Shift = 0; Shift < 32; ++Shift) {
    if (Value == 1u << Shift) {
      return Shift;
    }
  }
  return -1;
}

EFI_STATUS ReadSector(FatVolume &Volume, UINT32 Sector) {
  if (Sector == Volume.Cached) {
    return EFI_SUCCESS;
  }
  // A FAT or folder sector beyond the volume: its layout is damaged.
  if (Sector >= Volume.Sectors) {
    return EFI_VOLUME_CORRUPTED;
  }
  EFI_BLOCK_IO_PROTOCOL *BlockIo = Volume.BlockIo;
  const EFI_LBA Lba = static_cast<EFI_LBA>(Sector) << Volume.BlockShift;
  if (Lba > BlockIo->Media->LastBlock) {
    return EFI_VOLUME_CORRUPTED;
  }
  Volume.Cached = kNoSector;
  const EFI_STATUS Status = BlockIo->ReadBlocks(
      BlockIo, BlockIo->Media->MediaId, Lba, static_cast<UINTN>(1) << Volume.SectorShift, Volume.Sector);
  if (Status == EFI_SUCCESS) {
    Volume.Cached = Sector;
  }
  return Status;
}

// One byte of the volume, at Offset bytes into sector Sector (Offset may
// pass the sector's end).
EFI_STATUS ReadByte(FatVolume &Volume, UINT32 Sector, UINT32 Offset, UINT8 &Byte) {
  const EFI_STATUS Status = ReadSector(Volume, Sector + (Offset >> Volume.SectorShift));
  if (Status == EFI_SUCCESS) {
    Byte = Volume.Sector[Offset & ((1u << Volume.SectorShift) - 1)];
  }
  return Status;
}

// The FAT's entry of Cluster. A FAT12 entry may straddle two sectors, so
// every entry is read byte by byte.
EFI_STATUS ReadFatEntry(FatVolume &Volume, UINT32 Cluster, UINT32 &Next) {
  const UINT32 Bytes = Volume.Bits == 12 ? 2 : Volume.Bits / 8;
  const UINT32 Offset = Volume.Bits == 12 ? Cluster + (Cluster >> 1) : Cluster * Bytes;
  UINT32 Value = 0;
  for (UINT32 I = 0; I < Bytes; ++I) {
    UINT8 Byte = 0;
    const EFI_STATUS Status = ReadByte(Volume, Volume.FatSector, Offset + I, Byte);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    Value |= static_cast<UINT32>(Byte) << (8 * I);
  }
  if (Volume.Bits == 12) {
    Value = (Cluster & 1) != 0 ? Value >> 4 : Value & 0xFFF;
  } else if (Volume.Bits == 32) {
    Value &= 0x0FFFFFFF;  // the top 4 bits are reserved
  }
  Next = Value;
  return EFI_SUCCESS;
}

// The entries from this value up end a chain.
UINT32 EndOfChain(const FatVolume &Volume) {
  return Volume.Bits == 12 ? 0xFF8 : Volume.Bits == 16 ? 0xFFF8 : 0x0FFFFFF8;
}

bool InVolume(const FatVolume &Volume, UINT32 Cluster) { return Cluster >= 2 && Cluster - 2 < Volume.Clusters; }

UINT32 ClusterSector(const FatVolume &Volume, UINT32 Cluster) {
  return Volume.DataSector + ((Cluster - 2) << Volume.ClusterShift);
}

// The longest name FindFatEntry looks for; a longer long name matches none.
constexpr UINT32 kLongestName = 64;

// What FindFatEntry looks at in each entry of a folder: the long name that
// the entries before a short entry spell, as far as it is kept.
struct EntryScan {
  const CHAR16 *Name;
  FatEntry &Entry;
  UINT32 &Free;
  bool Ended;  // past the entry that marks the folder's end
  CHAR16 Long[kLongestName + 1];
  bool LongKept;  // Long holds the long name of the entries since the last short one
  UINT8 LongSum;  // the short name's checksum that those entries carry
};

constexpr UINT8 kEndOfFolder = 0x00;
constexpr UINT8 kDeletedEntry = 0xE5;
constexpr UINT8 kLongNamePart = 0x0F;  // read-only, hidden, system and volume label
constexpr UINT8 kVolumeLabel = 0x08;
constexpr UINT8 kLastLongPart = 0x40;

// A long name part: 13 UCS-2 characters at these offsets, part N (from 1)
// holding characters 13 (N - 1) on.
void KeepLongPart(EntryScan &Scan, const UINT8 *Raw) {
  constexpr UINT8 kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  const UINT32 Part = Raw[0] & 0x1F;
  if ((Raw[0] & kLastLongPart) != 0) {
    for (CHAR16 &C : Scan.Long) {
      C = 0;
    }
    Scan.LongKept = Part != 0;
    Scan.LongSum = Raw[13];
  } else if (Raw[13] != Scan.LongSum) {
    Scan.LongKept = false;
  }
  if (!Scan.LongKept || Part == 0) {
    Scan.LongKept = false;
    return;
  }
  for (UINT32 I = 0; I < 13; ++I) {
    const UINT32 At = (Part - 1) * 13 + I;
    const CHAR16 C = static_cast<CHAR16>(Raw[kAt[I]] | Raw[kAt[I] + 1] << 8);
    if (At < kLongestName) {
      Scan.Long[At] = C == 0xFFFF ? 0 : C;
    } else if (C != 0 && C != 0xFFFF) {
      Scan.LongKept = false;  // too long to be any name looked for
      return;
    }
  }
}

UINT8 ShortNameSum(const UINT8 *Raw) {
  UINT8 Sum = 0;
  for (UINT32 I = 0; I < 11; ++I) {
    Sum = static_cast<UINT8>(((Sum & 1) << 7) + (Sum >> 1) + Raw[I]);
  }
  return Sum;
}

// The short name as a name: "TARVIK", "README.TXT".
void ShortName(const UINT8 *Raw, CHAR16 (&Name)[13]) {
  UINT32 Length = 0;
  for (UINT32 I = 0; I < 8 && Raw[I] != ' '; ++I) {
    Name[Length++] = I == 0 && Raw[0] == 0x05 ? 0xE5 : Raw[I];
  }
  if (Raw[8] != ' ') {
    Name[Length++] = u'.';
    for (UINT32 I = 8; I < 11 && Raw[I] != ' '; ++I) {
      Name[Length++] = Raw[I];
    }
  }
  Name[Length] = 0;
}

void ScanEntry(EntryScan &Scan, const UINT8 *Raw) {
  if (Scan.Ended || Raw[0] == kEndOfFolder) {
    Scan.Ended = true;
    ++Scan.Free;
    return;
  }
  if (Raw[0] == kDeletedEntry) {
    ++Scan.Free;
    Scan.LongKept = false;
    return;
  }
  const UINT8 Attributes = Raw[11];
  if ((Attributes & kLongNamePart) == kLongNamePart) {
    KeepLongPart(Scan, Raw);
    return;
  }
  const bool Long = Scan.LongKept && Scan.LongSum == ShortNameSum(Raw);
  Scan.LongKept = false;
  if (Scan.Entry.Found || (Attributes & kVolumeLabel) != 0) {
    return;
  }
  CHAR16 Short[13];
  ShortName(Raw, Short);
  if ((Long && SameFileName(Scan.Long, Scan.Name)) || SameFileName(Short, Scan.Name)) {
    Scan.Entry = {.Found = true,
                  .Attributes = Attributes,
                  .FirstCluster = Little16(Raw + 26) | Little16(Raw + 20) << 16,
                  .Size = Little32(Raw + 28)};
  }
}

// Scans Count sectors from First, entry by entry.
EFI_STATUS ScanSectors(FatVolume &Volume, UINT32 First, UINT32 Count, UINT32 Entries, EntryScan &Scan) {
  const UINT32 PerSector = (1u << Volume.SectorShift) / kFatEntryBytes;
  for (UINT32 S = 0; S < Count && Entries > 0; ++S) {
    const EFI_STATUS Status = ReadSector(Volume, First + S);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    for (UINT32 E = 0; E < PerSector && Entries > 0; ++E, --Entries) {
      ScanEntry(Scan, Volume.Sector + E * kFatEntryBytes);
    }
  }
  return EFI_SUCCESS;
}

// A bit for each cluster number up to the last, 2 to Clusters + 1.
UINTN SeenBytes(const FatVolume &Volume) { return ((static_cast<UINTN>(Volume.Clusters) + 2) >> 3) + 1; }

// Marks Cluster as visited; false when it was already.
bool FirstVisit(FatVolume &Volume, UINT32 Cluster) {
  UINT8 &Byte = Volume.Seen[Cluster >> 3];
  const UINT8 Bit = static_cast<UINT8>(1u << (Cluster & 7));
  const bool First = (Byte & Bit) == 0;
  Byte |= Bit;
  return First;
}

}  // namespace

bool SameFileName(const CHAR16 *A, const CHAR16 *B) {
  auto Lower = [](CHAR16 C) { return C >= u'A' && C <= u'Z' ? static_cast<CHAR16>(C + (u'a' - u'A')) : C; };
  for (; *A != 0 && Lower(*A) == Lower(*B); ++A, ++B) {
  }
  return *A == 0 && *B == 0;
}

EFI_STATUS OpenFatVolume(EFI_BLOCK_IO_PROTOCOL *BlockIo, FatVolume &Volume) {
  Volume = {};
  Volume.Cached = kNoSector;
  if (BlockIo == nullptr || BlockIo->Media == nullptr || BlockIo->ReadBlocks == nullptr) {
    return EFI_UNSUPPORTED;
  }
  const EFI_BLOCK_IO_MEDIA &Media = *BlockIo->Media;
  const INT32 BlockShift = PowerOfTwo(Media.BlockSize);
  if (!Media.MediaPresent) {
    return EFI_NO_MEDIA;
  }
  // The largest sector FAT knows is 4096 bytes.
  constexpr UINT32 kLargestSector = 4096;
  if (BlockShift < 9 || Media.BlockSize > kLargestSector) {
    return EFI_UNSUPPORTED;
  }
  const UINT32 Align = Media.IoAlign > 1 ? Media.IoAlign : 1;
  Volume.Pool = AllocatePoolMemory(kLargestSector + Align);
  if (Volume.Pool == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const UINTN Address = reinterpret_cast<UINTN>(Volume.Pool);
  Volume.Sector = static_cast<UINT8 *>(Volume.Pool) + (Align - Address % Align) % Align;
  Volume.BlockIo = BlockIo;

  // The boot sector, in one block: its fields lie in the first 512 bytes.
  EFI_STATUS Status = BlockIo->ReadBlocks(BlockIo, Media.MediaId, 0, Media.BlockSize, Volume.Sector);
  const UINT8 *Boot = Volume.Sector;
  const INT32 SectorShift = PowerOfTwo(Little16(Boot + 11));
  const INT32 ClusterShift = PowerOfTwo(Boot[13]);
  const UINT32 Reserved = Little16(Boot + 14);
  const UINT32 Fats = Boot[16];
  const UINT32 RootEntries = Little16(Boot + 17);
  const UINT32 Sectors = Little16(Boot + 19) != 0 ? Little16(Boot + 19) : Little32(Boot + 32);
  const UINT32 FatSectors = Little16(Boot + 22) != 0 ? Little16(Boot + 22) : Little32(Boot + 36);
  if (Status == EFI_SUCCESS &&
      (SectorShift < BlockShift || SectorShift > 12 || ClusterShift < 0 || ClusterShift > 7 || Reserved == 0 ||
       Fats == 0 || Fats > 4 || FatSectors == 0 || FatSectors > 0x00800000 || Boot[510] != 0x55 || Boot[511] != 0xAA)) {
    Status = EFI_UNSUPPORTED;
  }
  if (Status != EFI_SUCCESS) {
    CloseFatVolume(Volume);
    return Status;
  }
  Volume.SectorShift = static_cast<UINT32>(SectorShift);
  Volume.ClusterShift = static_cast<UINT32>(ClusterShift);
  Volume.BlockShift = static_cast<UINT32>(SectorShift - BlockShift);
  const UINT32 RootSectors = (RootEntries * kFatEntryBytes + (1u << SectorShift) - 1) >> SectorShift;
  const UINT64 Layout = Reserved + static_cast<UINT64>(Fats) * FatSectors + RootSectors;
  if (Layout >= Sectors) {
    CloseFatVolume(Volume);
    return EFI_UNSUPPORTED;
  }
  Volume.Sectors = Sectors;
  Volume.RootSector = Reserved + Fats * FatSectors;
  Volume.RootEntries = RootEntries;
  Volume.DataSector = static_cast<UINT32>(Layout);
  Volume.Clusters = (Sectors - Volume.DataSector) >> ClusterShift;
  // The type follows from the count of clusters alone.
  Volume.Bits = Volume.Clusters < 4085 ? 12 : Volume.Clusters < 65525 ? 16 : 32;
  Volume.FatSector = Reserved;
  const UINT32 SignatureAt = Volume.Bits == 32 ? 66 : 38;
  if (Boot[SignatureAt] == 0x29 || Boot[SignatureAt] == 0x28) {
    Volume.Serial = Little32(Boot + SignatureAt + 1);
  }
  if (Volume.Bits == 32) {
    Volume.RootCluster = Little32(Boot + 44);
    // Mirroring off: only the FAT that the flags name is in use.
    const UINT32 Flags = Little16(Boot + 40);
    if ((Flags & 0x80) != 0 && (Flags & 0x0F) < Fats) {
      Volume.FatSector += (Flags & 0x0F) * FatSectors;
    }
  } else if (RootEntries == 0) {
    CloseFatVolume(Volume);
    return EFI_UNSUPPORTED;
  }
  // The FAT must have an entry for every cluster.
  const UINT64 FatBytes = static_cast<UINT64>(FatSectors) << SectorShift;
  const UINT64 Needed = Volume.Bits == 12   ? (static_cast<UINT64>(Volume.Clusters + 2) * 3 + 1) >> 1
                        : Volume.Bits == 16 ? static_cast<UINT64>(Volume.Clusters + 2) * 2
                                            : static_cast<UINT64>(Volume.Clusters + 2) * 4;
  if (FatBytes < Needed) {
    CloseFatVolume(Volume);
    return EFI_UNSUPPORTED;
  }
  VOID *Seen = AllocatePoolMemory(SeenBytes(Volume));
  if (Seen == nullptr) {
    CloseFatVolume(Volume);
    return EFI_OUT_OF_RESOURCES;
  }
  Volume.Seen = static_cast<UINT8 *>(Seen);
  Volume.Cached = kNoSector;
  return EFI_SUCCESS;
}

void CloseFatVolume(FatVolume &Volume) {
  if (Volume.Pool != nullptr) {
    gBS->FreePool(Volume.Pool);
  }
  if (Volume.Seen != nullptr) {
    gBS->FreePool(Volume.Seen);
  }
  Volume = {};
  Volume.Cached = kNoSector;
}

UINT32 MaxFolderClusters(const FatVolume &Volume) {
  const UINT32 Shift = Volume.SectorShift + Volume.ClusterShift;
  constexpr UINT32 kFolderBytes = kMaxFolderEntries * kFatEntryBytes;
  return Shift >= 21 ? 1 : kFolderBytes >> Shift;
}

EFI_STATUS FollowFatChain(FatVolume &Volume, UINT32 First, UINT32 MaxClusters, UINT32 &Length) {
  Length = 0;
  UINT32 Cluster = First;
  const UINTN Bytes = SeenBytes(Volume);
  for (UINTN I = 0; I < Bytes; ++I) {
    Volume.Seen[I] = 0;
  }
  // Each cluster at most once: a chain that comes back to one loops.
  while (true) {
    if (!InVolume(Volume, Cluster) || Length >= MaxClusters || !FirstVisit(Volume, Cluster)) {
      return EFI_VOLUME_CORRUPTED;
    }
    ++Length;
    UINT32 Next = 0;
    const EFI_STATUS Status = ReadFatEntry(Volume, Cluster, Next);
    if (Status != EFI_SUCCESS) {
      return Status;
    }
    if (Next >= EndOfChain(Volume)) {
      return EFI_SUCCESS;
    }
    Cluster = Next;
  }
}

EFI_STATUS CheckFileChain(FatVolume &Volume, const FatEntry &Entry) {
  const UINT32 Shift = Volume.SectorShift + Volume.ClusterShift;
  const UINT32 Clusters = static_cast<UINT32>((static_cast<UINT64>(Entry.Size) + (1u << Shift) - 1) >> Shift);
  if (Clusters == 0) {
    return EFI_SUCCESS;
  }
  UINT32 Length = 0;
  const EFI_STATUS Status = FollowFatChain(Volume, Entry.FirstCluster, Clusters, Length);
  return Status == EFI_SUCCESS && Length != Clusters ? EFI_VOLUME_CORRUPTED : Status;
}

EFI_STATUS FindFatEntry(FatVolume &Volume, UINT32 Folder, const CHAR16 *Name, FatEntry &Entry, UINT32 &Free) {
  Entry = {};
  Free = 0;
  EntryScan Scan = {
      .Name = Name, .Entry = Entry, .Free = Free, .Ended = false, .Long = {}, .LongKept = false, .LongSum = 0};
  if (Folder == 0 && Volume.Bits != 32) {
    const UINT32 Sectors = (Volume.RootEntries * kFatEntryBytes + (1u << Volume.SectorShift) - 1) >> Volume.SectorShift;
    return ScanSectors(Volume, Volume.RootSector, Sectors, Volume.RootEntries, Scan);
  }
  const UINT32 First = Folder == 0 ? Volume.RootCluster : Folder;
  // The whole chain first, so that a damaged one is not read at all.
  UINT32 Length = 0;
  EFI_STATUS Status = FollowFatChain(Volume, First, MaxFolderClusters(Volume), Length);
  UINT32 Cluster = First;
  const UINT32 PerCluster = 1u << Volume.ClusterShift;
  for (UINT32 I = 0; Status == EFI_SUCCESS && I < Length; ++I) {
    Status = ScanSectors(Volume, ClusterSector(Volume, Cluster), PerCluster, kMaxFolderEntries, Scan);
    if (Status == EFI_SUCCESS && I + 1 < Length) {
      Status = ReadFatEntry(Volume, Cluster, Cluster);
    }
  }
  return Status;
}
