// The Linux tool's console firmware: the UEFI system table the tool runs
// the application on. ConOut's text goes straight into a string as UTF-8
// (CR LF made LF unless kept); the boot services hand out pools from the
// heap (a host out of memory ends the tool with std::bad_alloc, not a
// shortened report) and find the image's Loaded Image protocol, whose load options are
// the command line. Nothing else is kept or offered: comparing a dump's
// processors renders thousands of reports on it. The tests' firmware, with
// its captures and failures to order, is tests/support/TestFirmware.h.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CpuArch.h"
#include "CpuidSource.h"
#include "LoadedImage.h"
#include "SimpleTextOutput.h"
#include "Uefi.h"

class ConsoleFirmware {
 public:
  ConsoleFirmware(std::string &Sink, bool KeepCrLf);
  // The same, and Flush gets Sink whenever it holds kFlushBytes or more
  // (never between the CR and the LF of a line end): it writes the text
  // out and takes it from Sink, so that a long output is never held whole.
  static constexpr size_t kFlushBytes = 64 * 1024;
  ConsoleFirmware(std::string &Sink, bool KeepCrLf, std::function<void(std::string &)> Flush);
  ~ConsoleFirmware();
  ConsoleFirmware(const ConsoleFirmware &) = delete;
  ConsoleFirmware &operator=(const ConsoleFirmware &) = delete;

  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_HANDLE ImageHandle() { return reinterpret_cast<EFI_HANDLE>(this); }

  // The image's load options as a boot entry gives them: UCS-2,
  // NUL-terminated, the words without a program name ("-l"). No shell
  // protocol is on the handle, so these are the arguments.
  void SetCommandLine(const std::u16string &Line);
  // The CPU Architectural protocol that LocateProtocol finds (none by
  // default): with -m the guard around the MSR reads registers its #GP
  // handler through it (Platform/MsrGuard.cpp).
  void OfferCpuArch(EFI_CPU_ARCH_PROTOCOL *Protocol) { CpuArch_ = Protocol; }

  // PrintLine's text, appended as Print's would be: false where Print has
  // to make it (no console of this firmware's is printed on, or the line
  // would pass Print's cap).
  static bool TakeLine(const CHAR8 *Line);

 private:
  template <typename Character>
  void Append(const Character *String);
  static EFI_STATUS EFIAPI OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);
  static EFI_STATUS EFIAPI AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
  static EFI_STATUS EFIAPI FreePool(VOID *Buffer);
  static EFI_STATUS EFIAPI HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  static EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);

  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut_{};
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage_{};
  std::unique_ptr<UINT8[]> LoadOptions_;
  std::string &Sink_;
  bool KeepCrLf_;
  std::function<void(std::string &)> Flush_;
  // The pools the application holds, freed with the console if it leaves any.
  std::vector<void *> Live_;
  EFI_CPU_ARCH_PROTOCOL *CpuArch_ = nullptr;
};

// Runs an entry point of the images (ImageEntryPoint: the whole
// application) on a firmware's system table, its CPUID queries answered by
// Cpu, and returns its status. Queries, when given, gets every query the
// run made, in order. Afterwards the host's AsmCpuid asks the real
// processor again, also when Cpu throws out of the run.
using ImageEntry = EFI_STATUS(EFIAPI *)(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
EFI_STATUS RunImageEntry(ImageEntry Entry, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CpuidSource &Cpu,
                         std::vector<CpuidQuery> *Queries = nullptr);
EFI_STATUS RunApplication(ConsoleFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries = nullptr);

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
