// The tests' firmware: the UEFI system table that the tests run the
// application on. Its ConOut captures the text, each call on its own; its
// boot services' pool can be made to fail and counts what is allocated and
// freed; the image handle carries a Loaded Image protocol whose load options
// (the command line) a test sets and whose device can carry a file system;
// ConIn holds the keys a test presses; timers fire at once when waited for,
// and the time they stand for is counted. The Linux tool runs on the leaner
// ConsoleFirmware (Host/tool/), which keeps none of this.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BlockIo.h"
#include "ConsoleFirmware.h"
#include "CpuidSource.h"
#include "LoadedImage.h"
#include "ShellInterface.h"
#include "ShellParameters.h"
#include "SimpleFileSystem.h"
#include "SimpleTextInput.h"
#include "SimpleTextOutput.h"
#include "Uefi.h"

class TestFirmware {
 public:
  TestFirmware();
  ~TestFirmware();
  TestFirmware(const TestFirmware &) = delete;
  TestFirmware &operator=(const TestFirmware &) = delete;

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
  // A command line as the UEFI shell passes it: the load options UCS-2,
  // NUL-terminated, program name first ("tarvik.efi -a"), and the same line
  // split as the shell splits it (spaces and tabs separate, double quotes
  // group and are dropped) as Argv of the Shell Parameters protocol, or of a
  // Shell 1.0's Shell Interface protocol.
  enum class Shell { Parameters, Interface };
  void SetCommandLine(const std::u16string &Line, Shell Protocol = Shell::Parameters);
  EFI_LOADED_IMAGE_PROTOCOL &LoadedImage() { return LoadedImage_; }
  // The image was loaded from this device, whose handle offers this Simple
  // File System protocol (the tests' volume in memory).
  void AttachVolume(EFI_HANDLE Device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem);
  // That device offers this Block I/O protocol too (the tests' FAT sectors).
  void AttachBlockIo(EFI_BLOCK_IO_PROTOCOL *BlockIo) { VolumeBlockIo_ = BlockIo; }

  // The runtime services' variables, by name (the vendor GUID is tarvik's
  // own or ignored: the tests use no other), with their attributes. With
  // NonVolatile off, SetVariable refuses EFI_VARIABLE_NON_VOLATILE with
  // EFI_INVALID_PARAMETER, as a firmware without a variable store does.
  struct Variable {
    UINT32 Attributes = 0;
    std::vector<UINT8> Data;
  };
  std::map<std::u16string, Variable> &Variables() { return Variables_; }
  void NonVolatileVariables(bool On) { NonVolatile_ = On; }
  // What happened, in order: "watchdog SECONDS CODE", "set NAME ATTRIBUTES", "delete
  // NAME", and the file system's calls that a FakeVolume notes ("file
  // Open", ...).
  const std::vector<std::string> &Events() const { return Events_; }
  void Note(const std::string &Event) { Events_.push_back(Event); }

  // Keys waiting on ConIn, and a console without input at all.
  void PressKey(CHAR16 Key) { Keys_.push_back(Key); }
  size_t KeysWaiting() const { return Keys_.size(); }
  void RemoveConIn() { SystemTable_.ConIn = nullptr; }
  // WaitForEvent: the calls, the time that passed in them (100 ns units:
  // a relative timer's whole period when it ended the wait), events still
  // open, and whether a wait had no event that could ever end it.
  size_t Waits() const { return Waits_; }
  UINT64 WaitedTime() const { return WaitedTime_; }
  size_t OpenEvents() const { return Timers_.size(); }
  bool EndlessWait() const { return EndlessWait_; }

  // A protocol that LocateProtocol finds (null removes it); none is there
  // until a test installs it.
  void InstallProtocol(const EFI_GUID &Guid, VOID *Interface);

  // Protocols on handles of their own (a network device's, an HTTP child's):
  // HandleProtocol finds them, LocateHandleBuffer lists their handles (in
  // the order installed). Removing a handle takes all its protocols.
  void InstallHandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface);
  void RemoveHandle(EFI_HANDLE Handle);
  // ConnectController: how often it was called, and what a call does (the
  // drivers it would start).
  size_t Connects() const { return Connects_; }
  void OnConnect(std::function<void()> Connect) { OnConnect_ = std::move(Connect); }
  // The clock, in 100 ns units: Stall moves it on, and CheckEvent finds a
  // relative timer signalled once its time has passed.
  UINT64 Now() const { return Now_; }
  void Advance(UINT64 Ticks) { Now_ += Ticks; }
  // Signals an event as the firmware does: a notify function runs at once.
  void Signal(EFI_EVENT Event);
  // GetTime's answer; with Fail it returns EFI_DEVICE_ERROR.
  void SetTime(const EFI_TIME &Time, bool Fail = false) {
    Time_ = Time;
    FailTime_ = Fail;
  }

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
  static EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key);
  static EFI_STATUS EFIAPI CreateEvent(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       VOID *NotifyContext, EFI_EVENT *Event);
  static EFI_STATUS EFIAPI SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
  static EFI_STATUS EFIAPI WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index);
  static EFI_STATUS EFIAPI CloseEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI CheckEvent(EFI_EVENT Event);
  static EFI_STATUS EFIAPI Stall(UINTN Microseconds);
  static EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                              VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  static EFI_STATUS EFIAPI ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                             VOID *RemainingDevicePath, BOOLEAN Recursive);
  static EFI_STATUS EFIAPI GetTime(EFI_TIME *Time, VOID *Capabilities);
  static EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                            const CHAR16 *WatchdogData);
  static EFI_STATUS EFIAPI GetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                                       VOID *Data);
  static EFI_STATUS EFIAPI SetVariable(const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize,
                                       const VOID *Data);

  struct Timer {
    EFI_TIMER_DELAY Type = TimerCancel;
    UINT64 TriggerTime = 0;
    UINT64 Deadline = 0;  // Now_ when a relative timer runs out
    bool Signalled = false;
    EFI_EVENT_NOTIFY Notify = nullptr;
    VOID *Context = nullptr;
  };
  struct HandleProtocolEntry {
    EFI_HANDLE Handle;
    EFI_GUID Guid;
    VOID *Interface;
  };

  EFI_SYSTEM_TABLE SystemTable_{};
  EFI_BOOT_SERVICES BootServices_{};
  EFI_RUNTIME_SERVICES RuntimeServices_{};
  EFI_TIME Time_{2027, 1, 3, 17, 4, 5, 0, 0, 0, 0, 0};
  bool FailTime_ = false;
  std::vector<HandleProtocolEntry> HandleProtocols_;
  size_t Connects_ = 0;
  std::function<void()> OnConnect_;
  UINT64 Now_ = 0;
  std::map<std::u16string, Variable> Variables_;
  bool NonVolatile_ = true;
  std::vector<std::string> Events_;
  EFI_BLOCK_IO_PROTOCOL *VolumeBlockIo_ = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL ConOut_{};
  EFI_LOADED_IMAGE_PROTOCOL LoadedImage_{};
  std::unique_ptr<UINT8[]> LoadOptions_;
  std::vector<std::u16string> ShellWords_;
  std::vector<CHAR16 *> ShellArgv_;
  Shell ShellProtocol_ = Shell::Parameters;
  bool HasShell_ = false;
  EFI_SHELL_PARAMETERS_PROTOCOL ShellParameters_{};
  EFI_SHELL_INTERFACE_PROTOCOL ShellInterface_{};
  std::vector<std::pair<EFI_GUID, VOID *>> Protocols_;
  EFI_HANDLE VolumeHandle_ = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *VolumeProtocol_ = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL ConIn_{};
  int KeyEvent_ = 0;  // its address is ConIn's WaitForKey event
  std::vector<CHAR16> Keys_;
  std::vector<std::unique_ptr<Timer>> Timers_;
  size_t Waits_ = 0;
  UINT64 WaitedTime_ = 0;
  bool EndlessWait_ = false;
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

// Runs the whole application (ImageEntryPoint), or another entry point of
// the images (the boot stick edition's), on this firmware: RunImageEntry
// of ConsoleFirmware.h.
EFI_STATUS RunApplication(TestFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries = nullptr);
EFI_STATUS RunImageEntry(ImageEntry Entry, TestFirmware &Firmware, CpuidSource &Cpu,
                         std::vector<CpuidQuery> *Queries = nullptr);
// The options (ReportOption bits) that a run of tarvik.efi on this firmware
// reads from its command line: its parser asked again, after the run and
// the firmware's counts are taken (what it prints is left in the text).
// 0 for a command line it refuses.
UINT32 CommandLineOptions(TestFirmware &Firmware);
