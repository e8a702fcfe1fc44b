// Simple File System and File protocols: the volume an image was loaded
// from, its folders and files.
#pragma once
#include "Uefi.h"

constexpr EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Open modes: read, read and write, or read, write and create. Only those
// three combinations are valid.
constexpr UINT64 EFI_FILE_MODE_READ = 0x0000000000000001;
constexpr UINT64 EFI_FILE_MODE_WRITE = 0x0000000000000002;
constexpr UINT64 EFI_FILE_MODE_CREATE = 0x8000000000000000;
// Attributes of a file being created, and of a file as GetInfo tells them.
constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010;

// GetInfo's kinds of information: one file's (or folder's), or the volume's.
constexpr EFI_GUID EFI_FILE_INFO_ID = {0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};
constexpr EFI_GUID EFI_FILE_SYSTEM_INFO_ID = {
    0x09576E93, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// A file's information; reading a folder gives one of these per entry. The
// name runs on past the structure, to its NUL.
struct EFI_FILE_INFO {
  UINT64 Size;  // of the whole record, the name included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
  CHAR16 FileName[1];
};

// The volume's information; the label runs on past the structure.
struct EFI_FILE_SYSTEM_INFO {
  UINT64 Size;
  BOOLEAN ReadOnly;
  UINT64 VolumeSize;  // bytes
  UINT64 FreeSpace;   // bytes
  UINT32 BlockSize;   // bytes of the unit space is given in
  CHAR16 VolumeLabel[1];
};

struct EFI_FILE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// Closes the handle too; EFI_WARN_DELETE_FAILURE when the file stays.
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
// BufferSize comes back as the number of bytes written.
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);
// A file's bytes from its position on, or a folder's next entry (one
// EFI_FILE_INFO; BufferSize 0 after the last). A buffer too small for the
// entry gives EFI_BUFFER_TOO_SMALL with BufferSize the size it needs.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                              UINTN *BufferSize, VOID *Buffer);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  VOID *GetPosition;
  VOID *SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  VOID *SetInfo;
  EFI_FILE_FLUSH Flush;
  VOID *OpenEx;
  VOID *ReadEx;
  VOID *WriteEx;
  VOID *FlushEx;
};

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;

// Opens the volume's root folder.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                                        EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};

static_assert(__builtin_offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 8, "OpenVolume");
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Open) == 8, "Open");
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Close) == (kIs64Bit ? 16 : 12), "Close");
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Delete) == (kIs64Bit ? 24 : 16), "Delete");
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Write) == (kIs64Bit ? 40 : 24), "Write");
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Flush) == (kIs64Bit ? 80 : 44), "Flush");
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, Read) == (kIs64Bit ? 32 : 20), "Read");
static_assert(__builtin_offsetof(EFI_FILE_PROTOCOL, GetInfo) == (kIs64Bit ? 64 : 36), "GetInfo");
static_assert(__builtin_offsetof(EFI_FILE_INFO, Attribute) == 72, "Attribute");
static_assert(__builtin_offsetof(EFI_FILE_INFO, FileName) == 80, "FileName");
static_assert(__builtin_offsetof(EFI_FILE_SYSTEM_INFO, FreeSpace) == 24, "FreeSpace");
static_assert(__builtin_offsetof(EFI_FILE_SYSTEM_INFO, BlockSize) == 32, "BlockSize");
static_assert(__builtin_offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == 36, "VolumeLabel");
