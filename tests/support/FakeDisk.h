// A FAT volume's sectors behind the Block I/O protocol, on the handle of the
// tests' FakeVolume: what the stick's own FAT check reads before the file
// system is used. A fresh disk holds a FAT12, FAT16 or FAT32 volume with 512-
// byte sectors, one sector per cluster and two FATs, whose root folder holds
// only the volume label "TARVIK"; a test adds folders with the cluster chains
// it wants, sound or damaged. The file system's own view (FakeVolume) is kept
// apart: a test makes the two agree where it matters.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "BlockIo.h"
#include "TestFirmware.h"

class FakeDisk {
 public:
  explicit FakeDisk(int Bits, UINT32 Serial = 0x7A4B1C2D, UINT32 RootEntries = 512);
  FakeDisk(const FakeDisk &) = delete;
  FakeDisk &operator=(const FakeDisk &) = delete;

  EFI_BLOCK_IO_PROTOCOL *Protocol() { return &BlockIo_.Protocol; }
  // On the handle of the volume the image was loaded from (attach the
  // FakeVolume first).
  void AttachTo(TestFirmware &Firmware) { Firmware.AttachBlockIo(Protocol()); }

  // A folder entry of the root folder (Name as FAT stores it, 11 characters),
  // whose chain is Chain: each cluster's FAT entry points at the next, the
  // last ends the chain. Its first cluster holds "." and "..". With a long
  // name, its long-name entry comes first, as FAT drivers write it.
  void AddRootFolder(const std::string &Name, const std::vector<UINT32> &Chain, const std::u16string &LongName = u"");
  // A file entry in the folder whose first cluster is Folder (Name as FAT
  // stores it), Size bytes, its chain Chain; a long name as for a folder.
  void AddFolderFile(UINT32 Folder, const std::string &Name, const std::vector<UINT32> &Chain, UINT32 Size,
                     const std::u16string &LongName = u"");
  // A FAT entry, in both FATs.
  void SetFatEntry(UINT32 Cluster, UINT32 Value);
  // Entries in the root folder until only Leave are free.
  void FillRoot(UINT32 Leave = 0);
  UINT32 RootCluster() const { return 2; }  // FAT32
  UINT32 Clusters() const { return Clusters_; }
  static constexpr UINT32 kEndOfChain = 0x0FFFFFFF;

  const std::vector<UINT8> &Bytes() const { return Bytes_; }
  size_t Reads() const { return Reads_; }
  // ReadBlocks fails with this status from now on (EFI_SUCCESS: it works).
  void FailReads(EFI_STATUS Status) { ReadStatus_ = Status; }

 private:
  static EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize,
                                      VOID *Buffer);
  void PutEntry(size_t At, const std::string &Name, UINT8 Attributes, UINT32 Cluster);
  // The long-name entries of Name before it, each where NextEntry says.
  void PutLongName(const std::string &Name, const std::u16string &LongName, const std::function<size_t()> &NextEntry);
  size_t RootEntryAt(UINT32 Index) const;
  size_t ClusterAt(UINT32 Cluster) const;

  struct Storage {
    EFI_BLOCK_IO_PROTOCOL Protocol;
    FakeDisk *Disk;
  };
  Storage BlockIo_{};
  EFI_BLOCK_IO_MEDIA Media_{};
  int Bits_;
  UINT32 RootEntries_;
  UINT32 Clusters_ = 0;
  UINT32 Reserved_ = 0;
  UINT32 FatSectors_ = 0;
  UINT32 DataSector_ = 0;
  UINT32 UsedRootEntries_ = 0;
  std::vector<UINT8> Bytes_;
  size_t Reads_ = 0;
  EFI_STATUS ReadStatus_ = EFI_SUCCESS;
};
