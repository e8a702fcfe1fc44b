// The host console firmware: the UEFI system table that the Linux tool and
// the tests run the application on. Its ConOut captures the text; its boot
// services' pool can be made to fail and counts what is allocated and freed;
// the image handle carries a Loaded Image protocol whose load options (the
// command line) a test sets.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "CpuidSource.h"
#include "LoadedImage.h"
#include "SimpleTextOutput.h"
#include "Uefi.h"

class ConsoleFirmware {
 public:
  ConsoleFirmware();
  // ConOut's text goes straight to Sink as UTF-8, CR LF made LF unless
  // KeepCrLf, and nothing else is kept (Output() and Calls() stay empty):
  // the Linux tool's console, which needs the text only.
  ConsoleFirmware(std::string &Sink, bool KeepCrLf);
  ~ConsoleFirmware();
  ConsoleFirmware(const ConsoleFirmware &) = delete;
  ConsoleFirmware &operator=(const ConsoleFirmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_HANDLE ImageHandle() { return reinterpret_cast<EFI_HANDLE>(this); }

  // Everything written to ConOut, and each OutputString call on its own.
  const std::u16string &Output() const { return Output_; }
  const std::vector<std::u16string> &Calls() const { return Calls_; }
  // The output as UTF-8 (characters up to 0xFF as Latin-1 code points).
  std::string Text() const;
  void ClearOutput();

  // The image's load options, exactly these bytes (no terminator added),
  // in a buffer of exactly that size so that a read past it is caught.
  void SetLoadOptions(const std::vector<UINT8> &Bytes);
  // A command line as the UEFI shell passes it: UCS-2, NUL-terminated,
  // program name first ("tarvik.efi -a").
  void SetCommandLine(const std::u16string &Line);
  EFI_LOADED_IMAGE_PROTOCOL &LoadedImage() { return LoadedImage_; }

  // A protocol that LocateProtocol finds (null removes it); none is there
  // until a test installs it.
  void InstallProtocol(const EFI_GUID &Guid, VOID *Interface);

  // Pool behaviour: fail every allocation, or only the Nth from now (1-based).
  void FailAllAllocations(bool Fail) { FailAll_ = Fail; }
  void FailAllocationNumber(size_t N) { FailAt_ = Allocations_ + N; }
  size_t Allocations() const { return Allocations_; }
  size_t Frees() const { return Frees_; }
  size_t OutstandingPools() const { return Live_.size(); }
  // Every pool request: its type and size.
  const std::vector<std::pair<EFI_MEMORY_TYPE, UINTN>> &PoolRequests() const { return Requests_; }
  // Set when FreePool got a pointer that no AllocatePool returned.
  bool BadFree() const { return BadFree_; }

 private:
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);

  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut_{};
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage_{};
  std::unique_ptr<UINT8[]> LoadOptions_;
  std::string *Sink_ = nullptr;
  bool SinkKeepsCrLf_ = true;
  std::vector<std::pair<EFI_GUID, VOID *>> Protocols_;
  std::u16string Output_;
  std::vector<std::u16string> Calls_;
  std::vector<std::pair<EFI_MEMORY_TYPE, UINTN>> Requests_;
  std::vector<void *> Live_;
  bool FailAll_ = false;
  size_t FailAt_ = 0;
  size_t Allocations_ = 0;
  size_t Frees_ = 0;
  bool BadFree_ = false;
};

// Runs the whole application (ImageEntryPoint) on this firmware, its CPUID
// queries answered by Cpu, and returns its status. Queries, when given, gets
// every query the run made, in order. Afterwards the host's AsmCpuid asks
// the real processor again, also when Cpu throws out of the run.
EFI_STATUS RunApplication(ConsoleFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries = nullptr);

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);

// UCS-2 text to UTF-8.
std::string ToUtf8(const std::u16string &Text);
