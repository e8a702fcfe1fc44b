// A FAT volume in memory, behind the Simple File System and File protocols:
// the host test bed's boot stick. Names match without regard to case, as on
// FAT. Space goes in whole clusters of kClusterBytes, as GetInfo reports it.
// It can be write-protected, hold only so many clusters, fail a write half
// way, fail a flush or a delete, report more space than it has, lose what is
// written, and act as the FAT driver that, asked for a folder on a full
// volume, leaves an entry without a cluster that reads as the root folder.
// It counts the handles left open and the entries it was asked to create.
#pragma once
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CpuidSource.h"
#include "SimpleFileSystem.h"
#include "TestFirmware.h"

class FakeVolume {
 public:
  FakeVolume();
  ~FakeVolume();
  FakeVolume(const FakeVolume &) = delete;
  FakeVolume &operator=(const FakeVolume &) = delete;

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Protocol() { return &FileSystem_; }
  // The image on Firmware was loaded from this volume.
  // Each call of the file system is noted in Firmware's events ("file").
  void AttachTo(TestFirmware &Firmware) {
    Firmware.AttachVolume(this, Protocol());
    Firmware_ = &Firmware;
  }

  // Paths are relative to the root, folders separated by "\" ("tarvik\a.txt").
  void AddFolder(const std::string &Path);
  void AddFile(const std::string &Path, const std::vector<UINT8> &Bytes);

  struct Entry {
    bool Folder = false;
    std::vector<UINT8> Bytes;
    bool operator==(const Entry &Other) const = default;
  };
  // Every file and folder by its path as created, for comparing a whole
  // volume before and after.
  std::map<std::string, Entry> Contents() const;
  // The names in one folder, as created.
  std::vector<std::string> List(const std::string &Folder) const;

  // A folder whose entry lost its cluster: it lists the root folder.
  void AddBrokenFolder(const std::string &Path);

  void WriteProtect(bool On) { WriteProtected_ = On; }
  // Bytes left for file data, used in whole clusters; a new folder takes one.
  void SetFreeBytes(size_t Bytes) { FreeBytes_ = Bytes; }
  static constexpr size_t kClusterBytes = 512;
  static constexpr size_t kFolderBytes = kClusterBytes;
  // GetInfo's free space is this instead of what is there.
  void ReportFreeBytes(size_t Bytes) { ReportedFree_ = Bytes; }
  // GetInfo fails with this status (EFI_SUCCESS: it works).
  void FailGetInfo(EFI_STATUS Status) { GetInfoStatus_ = Status; }
  // Writes say they wrote everything and keep nothing.
  void LoseWrites(bool On) { LoseWrites_ = On; }
  // A folder that does not fit is left as a broken folder (AddBrokenFolder),
  // and the create fails with EFI_VOLUME_FULL.
  void BreakFoldersThatDoNotFit(bool On) { BreakFolders_ = On; }
  // Every write fails with EFI_DEVICE_ERROR once this many bytes have been
  // written to the volume from now on, after writing as many as fit.
  void FailWritesAfter(size_t Bytes) { FailAfter_ = Bytes; }
  // A write that finds the volume full writes what fits and says so only
  // by the size it gives back, with EFI_SUCCESS, as some FAT drivers do.
  void CutWritesShort(bool On) { CutShort_ = On; }
  void FailFlush(bool On) { FailFlush_ = On; }
  void FailDelete(bool On) { FailDelete_ = On; }
  // OpenVolume fails with this status (EFI_SUCCESS: it works).
  void FailOpenVolume(EFI_STATUS Status) { OpenVolumeStatus_ = Status; }

  size_t OpenHandles() const { return Handles_.size(); }
  // Files opened with write access that existed before they were opened.
  size_t ExistingOpenedForWrite() const { return ExistingOpenedForWrite_; }
  // Opens with EFI_FILE_MODE_CREATE of a name that did not exist.
  size_t Creates() const { return Creates_; }
  // Calls of OpenVolume.
  size_t VolumeOpens() const { return VolumeOpens_; }

 private:
  struct Handle;
  struct Node {
    std::string Path;  // as created
    Entry Data;
    UINT8 Made = 0;       // the order of creation, as its time
    bool Broken = false;  // lists the root folder
  };

  static std::string Key(const std::string &Path);
  static size_t Clusters(size_t Bytes) { return (Bytes + kClusterBytes - 1) / kClusterBytes; }
  void AddNode(const std::string &Path, Entry Data, bool Broken = false);
  // The entries Read gives for a folder, "." and ".." first but in the root.
  std::vector<std::string> Listing(const Node &Folder) const;
  static size_t InfoSize(const std::string &Name);
  void FillInfo(const Node &N, const std::string &Name, EFI_FILE_INFO *Info) const;
  Node *Find(const std::string &Path);
  Handle *NewHandle(const std::string &Path, bool Write);

  static EFI_STATUS EFIAPI OpenVolume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This, EFI_FILE_PROTOCOL **Root);
  static EFI_STATUS EFIAPI Open(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                                UINT64 OpenMode, UINT64 Attributes);
  static EFI_STATUS EFIAPI Close(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Delete(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Write(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
  static EFI_STATUS EFIAPI Flush(EFI_FILE_PROTOCOL *This);
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer);
  static Handle &From(EFI_FILE_PROTOCOL *This);
  EFI_STATUS CloseHandle(Handle &H);

  struct SystemProtocol {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL Protocol;
    FakeVolume *Volume;
  };
  SystemProtocol FileSystemStorage_{};
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL &FileSystem_;
  std::map<std::string, Node> Nodes_;  // by Key(path); the root is ""
  std::vector<std::unique_ptr<Handle>> Handles_;
  bool WriteProtected_ = false;
  bool CutShort_ = false;
  size_t FreeBytes_ = 1u << 30;
  size_t FailAfter_ = static_cast<size_t>(-1);
  bool FailFlush_ = false;
  bool FailDelete_ = false;
  EFI_STATUS OpenVolumeStatus_ = EFI_SUCCESS;
  size_t ExistingOpenedForWrite_ = 0;
  size_t ReportedFree_ = static_cast<size_t>(-1);
  EFI_STATUS GetInfoStatus_ = EFI_SUCCESS;
  bool LoseWrites_ = false;
  bool BreakFolders_ = false;
  size_t Creates_ = 0;
  size_t VolumeOpens_ = 0;
  TestFirmware *Firmware_ = nullptr;
  void NoteCall() {
    if (Firmware_ != nullptr) {
      Firmware_->Note("file");
    }
  }
  UINT8 Made_ = 0;
};
