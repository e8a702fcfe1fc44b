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
// Attributes of a file being created.
constexpr UINT64 EFI_FILE_DIRECTORY = 0x0000000000000010;

struct EFI_FILE_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// Closes the handle too; EFI_WARN_DELETE_FAILURE when the file stays.
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
// BufferSize comes back as the number of bytes written.
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  VOID *Read;
  EFI_FILE_WRITE Write;
  VOID *GetPosition;
  VOID *SetPosition;
  VOID *GetInfo;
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
