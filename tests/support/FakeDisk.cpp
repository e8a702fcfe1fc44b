/*
 * Builds a FAT volume as raw bytes and serves them through ReadBlocks. The constructor works out
 * the geometry first, because the other methods use it to turn a cluster or an entry index into a
 * byte offset. They write straight into Bytes_, so a change shows in the next read.
 * UsedRootEntries_ is the next free index of the root folder, shared by the constructor,
 * AddRootFolder and FillRoot, while AddFolderFile finds its place by scanning the folder.
 */
#include "FakeDisk.h"

#include <cstring>
#include <stdexcept>

namespace {
constexpr UINT32 kSector = 512;

void Put16(std::vector<UINT8> &B, size_t At, UINT32 V) {
  B[At] = static_cast<UINT8>(V);
  B[At + 1] = static_cast<UINT8>(V >> 8);
}
void Put32(std::vector<UINT8> &B, size_t At, UINT32 V) {
  Put16(B, At, V & 0xFFFF);
  Put16(B, At + 2, V >> 16);
}
}  // namespace

FakeDisk::FakeDisk(int Bits, UINT32 Serial, UINT32 RootEntries)
    : Bits_(Bits), RootEntries_(Bits == 32 ? 0 : RootEntries) {
  // Each type on a volume just large enough for it.
  Clusters_ = Bits == 12 ? 2000 : Bits == 16 ? 5000 : 70000;
  Reserved_ = Bits == 32 ? 32 : 1;
  // The table needs two entries more than there are clusters, since numbering starts at 2. A FAT12
  // entry takes one and a half bytes: 2002 * 3 / 2 + 1 = 3004 bytes, rounded up to 6 sectors.
  const UINT32 FatBytes = Bits == 12 ? (Clusters_ + 2) * 3 / 2 + 1 : (Clusters_ + 2) * static_cast<UINT32>(Bits) / 8;
  FatSectors_ = (FatBytes + kSector - 1) / kSector;
  const UINT32 RootSectors = RootEntries_ * 32 / kSector;
  DataSector_ = Reserved_ + 2 * FatSectors_ + RootSectors;
  const UINT32 Sectors = DataSector_ + Clusters_;
  Bytes_.assign(static_cast<size_t>(Sectors) * kSector, 0);

  std::vector<UINT8> &B = Bytes_;
  B[0] = 0xEB, B[1] = 0x3C, B[2] = 0x90;
  std::memcpy(&B[3], "MSWIN4.1", 8);
  Put16(B, 11, kSector);
  B[13] = 1;
  Put16(B, 14, Reserved_);
  B[16] = 2;
  Put16(B, 17, RootEntries_);
  // The 16-bit sector count holds volumes below 0x10000 sectors. The field not used stays 0, which
  // tells a reader to look at the other one.
  if (Sectors < 0x10000 && Bits != 32) {
    Put16(B, 19, Sectors);
  } else {
    Put32(B, 32, Sectors);
  }
  B[21] = 0xF8;
  // FAT32 has 28 more bytes of parameters before the extended boot signature, so the serial and
  // the label move with it.
  const size_t Signature = Bits == 32 ? 66 : 38;
  if (Bits == 32) {
    Put32(B, 36, FatSectors_);
    Put32(B, 44, RootCluster());
  } else {
    Put16(B, 22, FatSectors_);
  }
  B[Signature] = 0x29;
  Put32(B, Signature + 1, Serial);
  std::memcpy(&B[Signature + 5], "TARVIK     ", 11);
  B[510] = 0x55, B[511] = 0xAA;

  // Entry 0 repeats the media byte 0xF8 in its low bits. SetFatEntry cuts the value to the entry's
  // width, 0xFF8 on FAT12.
  SetFatEntry(0, 0x0FFFFFF8);
  SetFatEntry(1, kEndOfChain);
  if (Bits == 32) {
    SetFatEntry(RootCluster(), kEndOfChain);
  }
  PutEntry(RootEntryAt(UsedRootEntries_++), "TARVIK     ", 0x08, 0);

  Media_.MediaId = 1;
  Media_.MediaPresent = true;
  Media_.LogicalPartition = true;
  Media_.BlockSize = kSector;
  Media_.IoAlign = 4;
  Media_.LastBlock = Sectors - 1;
  BlockIo_.Protocol.Revision = 0x00010000;
  BlockIo_.Protocol.Media = &Media_;
  BlockIo_.Protocol.ReadBlocks = &FakeDisk::ReadBlocks;
  BlockIo_.Disk = this;
}

// Cluster 2 is the first of the data area. On a default FAT12 disk that is sector 1 + 2 * 6 + 32 =
// 45, byte 23040.
size_t FakeDisk::ClusterAt(UINT32 Cluster) const { return (static_cast<size_t>(DataSector_) + Cluster - 2) * kSector; }

// FAT32 keeps the root folder in a cluster of its own, 16 entries here; the other types have a
// fixed area right after the FATs. Both cases throw when full, so that entries don't spill into
// file data.
size_t FakeDisk::RootEntryAt(UINT32 Index) const {
  if (Bits_ == 32) {
    if (Index >= kSector / 32) {
      throw std::logic_error("the FAT32 root folder of the fake disk has one cluster");
    }
    return ClusterAt(RootCluster()) + Index * 32;
  }
  if (Index >= RootEntries_) {
    throw std::logic_error("the root folder is full");
  }
  return (static_cast<size_t>(Reserved_) + 2 * FatSectors_) * kSector + Index * 32;
}

// Name must hold at least 11 characters. The cluster number is split, its high half at byte 20 and
// its low half at 26.
void FakeDisk::PutEntry(size_t At, const std::string &Name, UINT8 Attributes, UINT32 Cluster) {
  std::memcpy(&Bytes_[At], Name.data(), 11);
  Bytes_[At + 11] = Attributes;
  Put16(Bytes_, At + 20, Cluster >> 16);
  Put16(Bytes_, At + 26, Cluster & 0xFFFF);
}

void FakeDisk::SetFatEntry(UINT32 Cluster, UINT32 Value) {
  for (UINT32 Copy = 0; Copy < 2; ++Copy) {
    const size_t Fat = (static_cast<size_t>(Reserved_) + Copy * FatSectors_) * kSector;
    if (Bits_ == 12) {
      // Two FAT12 entries share three bytes. Cluster 3 starts at byte 3 + 1 = 4 and, being odd,
      // takes the upper 12 bits of the pair; cluster 2 starts at byte 3 and takes the lower 12.
      // The remaining nibble belongs to the neighbour and is kept.
      const size_t At = Fat + Cluster + Cluster / 2;
      UINT32 Pair = Bytes_[At] | static_cast<UINT32>(Bytes_[At + 1]) << 8;
      Pair = (Cluster & 1) != 0 ? (Pair & 0x000F) | (Value & 0xFFF) << 4 : (Pair & 0xF000) | (Value & 0xFFF);
      Put16(Bytes_, At, Pair);
    } else if (Bits_ == 16) {
      Put16(Bytes_, Fat + Cluster * 2, Value & 0xFFFF);
    } else {
      Put32(Bytes_, Fat + Cluster * 4, Value & 0x0FFFFFFF);
    }
  }
}

void FakeDisk::AddRootFolder(const std::string &Name, const std::vector<UINT32> &Chain,
                             const std::u16string &LongName) {
  const UINT32 First = Chain.empty() ? 0 : Chain.front();
  PutLongName(Name, LongName, [this]() { return RootEntryAt(UsedRootEntries_++); });
  PutEntry(RootEntryAt(UsedRootEntries_++), Name, 0x10, First);
  for (size_t I = 0; I < Chain.size(); ++I) {
    SetFatEntry(Chain[I], I + 1 < Chain.size() ? Chain[I + 1] : kEndOfChain);
  }
  // A first cluster outside the data area gets no dot entries, as there is no place for them. The
  // ".." entry holds cluster 0, which in FAT stands for the root folder.
  if (First >= 2 && First < Clusters_ + 2) {
    PutEntry(ClusterAt(First), ".          ", 0x10, First);
    PutEntry(ClusterAt(First) + 32, "..         ", 0x10, 0);
  }
}

void FakeDisk::PutLongName(const std::string &Name, const std::u16string &LongName,
                           const std::function<size_t()> &NextEntry) {
  if (LongName.empty()) {
    return;
  }
  UINT8 Sum = 0;
  for (char C : Name) {
    // The checksum of the short name, rotated right by one bit before each character is added. It
    // ties the long-name entries to the short entry after them.
    Sum = static_cast<UINT8>(((Sum & 1) << 7) + (Sum >> 1) + static_cast<UINT8>(C));
  }
  constexpr size_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // Each entry carries 13 characters, so a name of 14 takes two: part 2 flagged 0x42, then part 1.
  const size_t Parts = (LongName.size() + 12) / 13;
  // The last part first, flagged as the last.
  for (size_t Part = Parts; Part >= 1; --Part) {
    const size_t At = NextEntry();
    Bytes_[At] = static_cast<UINT8>(Part | (Part == Parts ? 0x40 : 0));
    Bytes_[At + 11] = 0x0F;
    Bytes_[At + 13] = Sum;
    for (size_t I = 0; I < 13; ++I) {
      const size_t Char = (Part - 1) * 13 + I;
      // A 0 ends the name and 0xFFFF fills the rest of the entry. A name of exactly 13 characters
      // fills its entry and gets neither.
      const UINT32 C = Char < LongName.size() ? LongName[Char] : Char == LongName.size() ? 0 : 0xFFFF;
      Put16(Bytes_, At + kAt[I], C);
    }
  }
}

void FakeDisk::AddFolderFile(UINT32 Folder, const std::string &Name, const std::vector<UINT32> &Chain, UINT32 Size,
                             const std::u16string &LongName) {
  size_t At = ClusterAt(Folder);
  // A first byte of 0 marks a free entry. At is captured by reference, so after the last call it
  // still points at the file's own entry, where the size goes. PutLongName fills the entry it is
  // given before asking for another, so the scan moves on.
  const auto Free = [&]() {
    while (Bytes_[At] != 0) {
      At += 32;
    }
    return At;
  };
  PutLongName(Name, LongName, Free);
  PutEntry(Free(), Name, 0x20, Chain.empty() ? 0 : Chain.front());
  Put32(Bytes_, At + 28, Size);
  for (size_t I = 0; I < Chain.size(); ++I) {
    SetFatEntry(Chain[I], I + 1 < Chain.size() ? Chain[I + 1] : kEndOfChain);
  }
}

void FakeDisk::FillRoot(UINT32 Leave) {
  // With 512 entries, the label in place and Leave 2, the limit is 510: indexes 1 to 509 are
  // filled and two stay free.
  const UINT32 Limit = (Bits_ == 32 ? kSector / 32 : RootEntries_) - Leave;
  for (UINT32 N = UsedRootEntries_; N < Limit; ++N) {
    char Name[12];
    std::snprintf(Name, sizeof Name, "ROOT%04u TXT", N % 10000);
    PutEntry(RootEntryAt(UsedRootEntries_++), Name, 0x20, 0);
  }
}

EFI_STATUS EFIAPI FakeDisk::ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                       VOID *Buffer) {
  // The cast works because Protocol is the first member of Storage.
  FakeDisk &D = *reinterpret_cast<Storage *>(This)->Disk;
  // Counted before the checks, so refused reads show in Reads() too.
  ++D.Reads_;
  if (D.ReadStatus_ != EFI_SUCCESS) {
    return D.ReadStatus_;
  }
  if (MediaId != D.Media_.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (BufferSize % kSector != 0 || reinterpret_cast<UINTN>(Buffer) % D.Media_.IoAlign != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (Lba * kSector + BufferSize > D.Bytes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Buffer, &D.Bytes_[Lba * kSector], BufferSize);
  return EFI_SUCCESS;
}
