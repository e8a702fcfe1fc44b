#include "TestFirmware.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "CommandLine.h"
#include "DumpText.h"
#include "FirmwareContext.h"
#include "Print.h"
#include "Tarvik.h"
#include "Utf8.h"

namespace {
TestFirmware *gCurrent = nullptr;
}

TestFirmware::TestFirmware() {
  if (gCurrent != nullptr) {
    throw std::logic_error("only one TestFirmware at a time");
  }
  gCurrent = this;
  ConOut_.OutputString = &TestFirmware::OutputString;
  BootServices_.AllocatePool = &TestFirmware::AllocatePool;
  BootServices_.FreePool = &TestFirmware::FreePool;
  BootServices_.HandleProtocol = &TestFirmware::HandleProtocol;
  BootServices_.LocateProtocol = &TestFirmware::LocateProtocol;
  BootServices_.CreateEvent = &TestFirmware::CreateEvent;
  BootServices_.SetTimer = &TestFirmware::SetTimer;
  BootServices_.WaitForEvent = &TestFirmware::WaitForEvent;
  BootServices_.CloseEvent = &TestFirmware::CloseEvent;
  BootServices_.CheckEvent = &TestFirmware::CheckEvent;
  BootServices_.Stall = &TestFirmware::Stall;
  BootServices_.LocateHandleBuffer = &TestFirmware::LocateHandleBuffer;
  BootServices_.ConnectController = &TestFirmware::ConnectController;
  RuntimeServices_.GetTime = &TestFirmware::GetTime;
  BootServices_.SetWatchdogTimer = &TestFirmware::SetWatchdogTimer;
  RuntimeServices_.GetVariable = &TestFirmware::GetVariable;
  RuntimeServices_.SetVariable = &TestFirmware::SetVariable;
  SystemTable_.RuntimeServices = &RuntimeServices_;
  ConIn_.ReadKeyStroke = &TestFirmware::ReadKeyStroke;
  ConIn_.WaitForKey = &KeyEvent_;
  SystemTable_.ConIn = &ConIn_;
  LoadedImage_.SystemTable = &SystemTable_;
  SystemTable_.ConOut = &ConOut_;
  SystemTable_.BootServices = &BootServices_;
}

TestFirmware::~TestFirmware() {
  // Frees the pools the tested code left allocated; these do not count in Frees_.
  for (void *P : Live_) {
    std::free(P);
  }
  gCurrent = nullptr;
  // The context the application kept of this firmware goes with it.
  if (gST == &SystemTable_) {
    gImageHandle = nullptr;
    gST = nullptr;
    gBS = nullptr;
  }
}

std::string TestFirmware::Text() const { return ToUtf8(Output_); }

void TestFirmware::ClearOutput() {
  Output_.clear();
  Calls_.clear();
}

void TestFirmware::SetLoadOptions(const std::vector<UINT8> &Bytes) {
  // Frees the previous buffer, so a LoadOptions pointer read earlier is dead. With no bytes the
  // new pointer is still not null, and the size is 0.
  LoadOptions_.reset(new UINT8[Bytes.size()]);
  if (!Bytes.empty()) {
    std::memcpy(LoadOptions_.get(), Bytes.data(), Bytes.size());
  }
  LoadedImage_.LoadOptions = LoadOptions_.get();
  LoadedImage_.LoadOptionsSize = static_cast<UINT32>(Bytes.size());
}

void TestFirmware::SetCommandLine(const std::u16string &Line, Shell Protocol) {
  ShellWords_.clear();
  bool InWord = false;
  bool Quoted = false;
  for (char16_t C : Line) {
    if (C == u'"') {
      Quoted = !Quoted;
      // A quote starts a word even if nothing follows, so "" gives an empty argument. Inside a
      // word it does not split: a"b c"d becomes the one word ab cd.
      if (!InWord) {
        ShellWords_.emplace_back();
        InWord = true;
      }
      continue;
    }
    if (!Quoted && (C == u' ' || C == u'\t')) {
      InWord = false;
      continue;
    }
    if (!InWord) {
      ShellWords_.emplace_back();
      InWord = true;
    }
    ShellWords_.back().push_back(C);
  }
  ShellArgv_.clear();
  // The pointers are taken once the last word is in place; ShellWords_ moves its strings when it
  // grows, which could leave earlier pointers dangling.
  for (std::u16string &Word : ShellWords_) {
    ShellArgv_.push_back(Word.data());
  }
  ShellParameters_.Argv = ShellArgv_.data();
  ShellParameters_.Argc = ShellArgv_.size();
  ShellInterface_.ImageHandle = ImageHandle();
  ShellInterface_.Info = &LoadedImage_;
  ShellInterface_.Argv = ShellArgv_.data();
  ShellInterface_.Argc = ShellArgv_.size();
  ShellProtocol_ = Protocol;
  HasShell_ = true;

  std::vector<UINT8> Bytes;
  for (char16_t C : Line) {
    Bytes.push_back(static_cast<UINT8>(C & 0xFF));
    Bytes.push_back(static_cast<UINT8>(C >> 8));
  }
  Bytes.push_back(0);
  Bytes.push_back(0);
  SetLoadOptions(Bytes);
}

EFI_STATUS EFIAPI TestFirmware::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  TestFirmware &F = *gCurrent;
  *Interface = nullptr;
  if (Handle == F.ImageHandle() && SameGuid(*Protocol, EFI_LOADED_IMAGE_PROTOCOL_GUID)) {
    *Interface = &F.LoadedImage_;
    return EFI_SUCCESS;
  }
  if (Handle == F.ImageHandle() && F.HasShell_ && F.ShellProtocol_ == Shell::Parameters &&
      SameGuid(*Protocol, EFI_SHELL_PARAMETERS_PROTOCOL_GUID)) {
    *Interface = &F.ShellParameters_;
    return EFI_SUCCESS;
  }
  if (Handle == F.ImageHandle() && F.HasShell_ && F.ShellProtocol_ == Shell::Interface &&
      SameGuid(*Protocol, EFI_SHELL_INTERFACE_PROTOCOL_GUID)) {
    *Interface = &F.ShellInterface_;
    return EFI_SUCCESS;
  }
  if (F.VolumeProtocol_ != nullptr && Handle == F.VolumeHandle_ &&
      SameGuid(*Protocol, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
    *Interface = F.VolumeProtocol_;
    return EFI_SUCCESS;
  }
  if (F.VolumeBlockIo_ != nullptr && Handle == F.VolumeHandle_ && SameGuid(*Protocol, EFI_BLOCK_IO_PROTOCOL_GUID)) {
    *Interface = F.VolumeBlockIo_;
    return EFI_SUCCESS;
  }
  for (const HandleProtocolEntry &Entry : F.HandleProtocols_) {
    if (Entry.Handle == Handle && SameGuid(Entry.Guid, *Protocol)) {
      *Interface = Entry.Interface;
      return EFI_SUCCESS;
    }
  }
  return EFI_UNSUPPORTED;
}

void TestFirmware::InstallHandleProtocol(EFI_HANDLE Handle, const EFI_GUID &Guid, VOID *Interface) {
  HandleProtocols_.push_back({Handle, Guid, Interface});
}

void TestFirmware::RemoveHandle(EFI_HANDLE Handle) {
  std::erase_if(HandleProtocols_, [&](const HandleProtocolEntry &Entry) { return Entry.Handle == Handle; });
}

EFI_STATUS EFIAPI TestFirmware::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                                   VOID * /*SearchKey*/, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  TestFirmware &F = *gCurrent;
  std::vector<EFI_HANDLE> Found;
  if (SearchType == AllHandles) {
    Found.push_back(F.ImageHandle());
  }
  for (const HandleProtocolEntry &Entry : F.HandleProtocols_) {
    const bool Wanted = SearchType == AllHandles || (SearchType == ByProtocol && SameGuid(Entry.Guid, *Protocol));
    if (Wanted && std::find(Found.begin(), Found.end(), Entry.Handle) == Found.end()) {
      Found.push_back(Entry.Handle);
    }
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID *Pool = nullptr;
  const EFI_STATUS Status = AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Pool);
  if (Status != EFI_SUCCESS) {
    return Status;
  }
  std::memcpy(Pool, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *Buffer = static_cast<EFI_HANDLE *>(Pool);
  *NoHandles = Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFirmware::ConnectController(EFI_HANDLE /*ControllerHandle*/, EFI_HANDLE * /*DriverImageHandle*/,
                                                  VOID * /*RemainingDevicePath*/, BOOLEAN /*Recursive*/) {
  TestFirmware &F = *gCurrent;
  ++F.Connects_;
  if (F.OnConnect_) {
    F.OnConnect_();
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFirmware::GetTime(EFI_TIME *Time, VOID * /*Capabilities*/) {
  TestFirmware &F = *gCurrent;
  if (F.FailTime_) {
    return EFI_DEVICE_ERROR;
  }
  *Time = F.Time_;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFirmware::Stall(UINTN Microseconds) {
  gCurrent->Now_ += static_cast<UINT64>(Microseconds) * 10;
  return EFI_SUCCESS;
}

void TestFirmware::InstallProtocol(const EFI_GUID &Guid, VOID *Interface) {
  // Removing the old entry first keeps one per GUID, so LocateProtocol has no two to choose from.
  std::erase_if(Protocols_, [&](const auto &P) { return SameGuid(P.first, Guid); });
  if (Interface != nullptr) {
    Protocols_.emplace_back(Guid, Interface);
  }
}

EFI_STATUS EFIAPI TestFirmware::LocateProtocol(const EFI_GUID *Protocol, VOID * /*Registration*/, VOID **Interface) {
  *Interface = nullptr;
  for (const auto &[Guid, Installed] : gCurrent->Protocols_) {
    if (SameGuid(Guid, *Protocol)) {
      *Interface = Installed;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void TestFirmware::AttachVolume(EFI_HANDLE Device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
  VolumeHandle_ = Device;
  VolumeProtocol_ = FileSystem;
  LoadedImage_.DeviceHandle = Device;
}

EFI_STATUS EFIAPI TestFirmware::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL * /*This*/, EFI_INPUT_KEY *Key) {
  TestFirmware &F = *gCurrent;
  if (F.Keys_.empty()) {
    return EFI_NOT_READY;
  }
  *Key = EFI_INPUT_KEY{0, F.Keys_.front()};
  F.Keys_.erase(F.Keys_.begin());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFirmware::CreateEvent(UINT32 Type, EFI_TPL /*NotifyTpl*/, EFI_EVENT_NOTIFY NotifyFunction,
                                            VOID *NotifyContext, EFI_EVENT *Event) {
  TestFirmware &F = *gCurrent;
  // Only what the test bed fakes: timers, and events a notify function marks.
  if (Type == EVT_TIMER ? NotifyFunction != nullptr : Type != EVT_NOTIFY_SIGNAL || NotifyFunction == nullptr) {
    return EFI_UNSUPPORTED;
  }
  F.Timers_.push_back(std::make_unique<Timer>());
  F.Timers_.back()->Notify = NotifyFunction;
  F.Timers_.back()->Context = NotifyContext;
  *Event = F.Timers_.back().get();
  return EFI_SUCCESS;
}

void TestFirmware::Signal(EFI_EVENT Event) {
  for (auto &T : Timers_) {
    if (T.get() == Event) {
      T->Signalled = true;
      if (T->Notify != nullptr) {
        T->Notify(Event, T->Context);
      }
      return;
    }
  }
  throw std::logic_error("Signal: no such event");
}

EFI_STATUS EFIAPI TestFirmware::CheckEvent(EFI_EVENT Event) {
  TestFirmware &F = *gCurrent;
  for (auto &T : F.Timers_) {
    if (T.get() != Event) {
      continue;
    }
    if (T->Notify != nullptr) {
      return EFI_INVALID_PARAMETER;  // a notify-signal event cannot be checked
    }
    if (T->Type == TimerRelative && F.Now_ >= T->Deadline) {
      T->Type = TimerCancel;
      T->Signalled = true;
    }
    const bool Was = T->Signalled;
    T->Signalled = false;
    return Was ? EFI_SUCCESS : EFI_NOT_READY;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI TestFirmware::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  TestFirmware &F = *gCurrent;
  for (auto &T : F.Timers_) {
    if (T.get() == Event) {
      T->Type = Type;
      T->TriggerTime = TriggerTime;
      T->Deadline = F.Now_ + TriggerTime;
      T->Signalled = false;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// A waiting key ends the wait at once; otherwise the first relative timer
// among the events runs out.
EFI_STATUS EFIAPI TestFirmware::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  TestFirmware &F = *gCurrent;
  ++F.Waits_;
  for (UINTN I = 0; I < NumberOfEvents; ++I) {
    if (Event[I] == &F.KeyEvent_ && !F.Keys_.empty()) {
      *Index = I;
      return EFI_SUCCESS;
    }
  }
  // The order of the caller's array decides, not the shorter time: relative timers of 500 and 200
  // add 500 to WaitedTime_ and give index 0. The timer is then cancelled and must be set again to
  // end another wait.
  for (UINTN I = 0; I < NumberOfEvents; ++I) {
    for (auto &T : F.Timers_) {
      if (T.get() == Event[I] && T->Type == TimerRelative) {
        F.WaitedTime_ += T->TriggerTime;
        T->Type = TimerCancel;
        *Index = I;
        return EFI_SUCCESS;
      }
    }
  }
  // Returns with the flag set where real firmware would go on waiting, so the test can finish and
  // check EndlessWait.
  F.EndlessWait_ = true;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI TestFirmware::CloseEvent(EFI_EVENT Event) {
  TestFirmware &F = *gCurrent;
  for (auto It = F.Timers_.begin(); It != F.Timers_.end(); ++It) {
    if (It->get() == Event) {
      F.Timers_.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI TestFirmware::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * /*This*/, CHAR16 *String) {
  std::u16string Text;
  for (const CHAR16 *P = String; *P != 0; ++P) {
    Text.push_back(*P);
  }
  // Appended before Text is moved into Calls_, since its content cannot be relied on after the
  // move.
  gCurrent->Output_ += Text;
  gCurrent->Calls_.push_back(std::move(Text));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFirmware::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  TestFirmware &F = *gCurrent;
  F.Requests_.emplace_back(PoolType, Size);
  ++F.Allocations_;
  // The count already includes this request: after 5 requests, FailAllocationNumber(1) makes
  // FailAt_ 6 and the next one fails. The initial 0 matches no request.
  if (F.FailAll_ || F.Allocations_ == F.FailAt_) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  void *P = std::malloc(Size);
  F.Live_.push_back(P);
  *Buffer = P;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFirmware::FreePool(VOID *Buffer) {
  TestFirmware &F = *gCurrent;
  auto It = std::find(F.Live_.begin(), F.Live_.end(), Buffer);
  if (It == F.Live_.end()) {
    // A pointer not in Live_ is kept from std::free, where it would be undefined behaviour. The
    // caller still sees success, so a test has to ask BadFree.
    F.BadFree_ = true;
    return EFI_SUCCESS;
  }
  F.Live_.erase(It);
  ++F.Frees_;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS RunImageEntry(ImageEntry Entry, TestFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries) {
  // Takes both the handle and the table from the same firmware, which must outlive the run because
  // its callbacks are used throughout.
  return RunImageEntry(Entry, Firmware.ImageHandle(), Firmware.SystemTable(), Cpu, Queries);
}

EFI_STATUS RunApplication(TestFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries) {
  return RunImageEntry(ImageEntryPoint, Firmware, Cpu, Queries);
}

UINT32 CommandLineOptions(TestFirmware &Firmware) {
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  UINT32 Options = 0;
  bool Reported = false;
  ReadCommandLine(Firmware.ImageHandle(), 0, Options, Reported);
  return Options;
}

EFI_STATUS EFIAPI TestFirmware::SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize,
                                                 const CHAR16 *WatchdogData) {
  if ((DataSize != 0) != (WatchdogData != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  gCurrent->Note("watchdog " + std::to_string(Timeout) + " " + std::to_string(WatchdogCode));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFirmware::GetVariable(const CHAR16 *Name, const EFI_GUID * /*Guid*/, UINT32 *Attributes,
                                            UINTN *DataSize, VOID *Data) {
  TestFirmware &F = *gCurrent;
  const auto Found = F.Variables_.find(Name);
  if (Found == F.Variables_.end()) {
    return EFI_NOT_FOUND;
  }
  const std::vector<UINT8> &Bytes = Found->second.Data;
  if (*DataSize < Bytes.size()) {
    *DataSize = Bytes.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  *DataSize = Bytes.size();
  std::memcpy(Data, Bytes.data(), Bytes.size());
  if (Attributes != nullptr) {
    *Attributes = Found->second.Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI TestFirmware::SetVariable(const CHAR16 *Name, const EFI_GUID * /*Guid*/, UINT32 Attributes,
                                            UINTN DataSize, const VOID *Data) {
  TestFirmware &F = *gCurrent;
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 && !F.NonVolatile_) {
    return EFI_INVALID_PARAMETER;
  }
  if (DataSize == 0) {
    F.Note("delete " + ToUtf8(Name));
    return F.Variables_.erase(Name) != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  F.Note("set " + ToUtf8(Name) + " " + std::to_string(Attributes));
  const auto *Bytes = static_cast<const UINT8 *>(Data);
  F.Variables_[Name] = Variable{Attributes, std::vector<UINT8>(Bytes, Bytes + DataSize)};
  return EFI_SUCCESS;
}
