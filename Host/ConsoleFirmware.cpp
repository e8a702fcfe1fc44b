/*
 * Stands in for UEFI firmware on the host, so that an image's entry point can run as an ordinary
 * function. The constructor fills the system table with static functions, which find their object
 * through gCurrent; that is why one instance at a time is allowed. Console output goes either to a
 * caller's string as UTF-8 or, without one, into a UTF-16 record kept call by call. Pools, timers
 * and keys are simulated and counted, and failures can be provoked. RunImageEntry ties it together
 * with a CPU source and the query log.
 */
#include "ConsoleFirmware.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "DumpText.h"
#include "Print.h"
#include "Tarvik.h"

namespace {
// The firmware functions are plain function pointers without an object of their own, so they reach
// the instance through this. It is set while a ConsoleFirmware exists and null otherwise.
ConsoleFirmware *gCurrent = nullptr;
}

ConsoleFirmware::ConsoleFirmware() {
  if (gCurrent != nullptr) {
    // Thrown before gCurrent changes, and an object whose constructor throws is not destroyed, so
    // the first instance stays in force.
    throw std::logic_error("only one ConsoleFirmware at a time");
  }
  gCurrent = this;
  ConOut_.OutputString = &ConsoleFirmware::OutputString;
  BootServices_.AllocatePool = &ConsoleFirmware::AllocatePool;
  BootServices_.FreePool = &ConsoleFirmware::FreePool;
  BootServices_.HandleProtocol = &ConsoleFirmware::HandleProtocol;
  BootServices_.LocateProtocol = &ConsoleFirmware::LocateProtocol;
  BootServices_.CreateEvent = &ConsoleFirmware::CreateEvent;
  BootServices_.SetTimer = &ConsoleFirmware::SetTimer;
  BootServices_.WaitForEvent = &ConsoleFirmware::WaitForEvent;
  BootServices_.CloseEvent = &ConsoleFirmware::CloseEvent;
  ConIn_.ReadKeyStroke = &ConsoleFirmware::ReadKeyStroke;
  // The member's address is the event's identity: WaitForEvent compares addresses and does not
  // read what it holds.
  ConIn_.WaitForKey = &KeyEvent_;
  SystemTable_.ConIn = &ConIn_;
  LoadedImage_.SystemTable = &SystemTable_;
  SystemTable_.ConOut = &ConOut_;
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.RuntimeServices = &RuntimeServices_;
}

ConsoleFirmware::ConsoleFirmware(std::string &Sink, bool KeepCrLf) : ConsoleFirmware() {
  // Just the address is kept, so the string has to outlive this object.
  Sink_ = &Sink;
  SinkKeepsCrLf_ = KeepCrLf;
}

ConsoleFirmware::ConsoleFirmware(std::string &Sink, bool KeepCrLf, std::function<void(std::string &)> Flush)
    : ConsoleFirmware(Sink, KeepCrLf) {
  // OutputString calls it once the sink has grown to kFlushBytes.
  Flush_ = std::move(Flush);
}

ConsoleFirmware::~ConsoleFirmware() {
  // Whatever the image did not free is released here; FreePool takes out what it did free.
  for (void *P : Live_) {
    std::free(P);
  }
  gCurrent = nullptr;
}

// Covers output made without a sink; with one, the record stays empty.
std::string ConsoleFirmware::Text() const { return ToUtf8(Output_); }

// Clears the text but not the counters, so a failure set by allocation number goes on counting
// across it.
void ConsoleFirmware::ClearOutput() {
  Output_.clear();
  Calls_.clear();
}

void ConsoleFirmware::SetLoadOptions(const std::vector<UINT8> &Bytes) {
  // The image reads a copy owned by this object, so Bytes may go away after the call. A second
  // call frees the first copy, and pointers to it go stale.
  LoadOptions_.reset(new UINT8[Bytes.size()]);
  if (!Bytes.empty()) {
    std::memcpy(LoadOptions_.get(), Bytes.data(), Bytes.size());
  }
  LoadedImage_.LoadOptions = LoadOptions_.get();
  LoadedImage_.LoadOptionsSize = static_cast<UINT32>(Bytes.size());
}

void ConsoleFirmware::SetCommandLine(const std::u16string &Line) {
  std::vector<UINT8> Bytes;
  // UEFI strings are UTF-16 with the low byte first: "-m" becomes 2D 00 6D 00, then 00 00 as the
  // terminator, and the size of 6 includes it.
  for (char16_t C : Line) {
    Bytes.push_back(static_cast<UINT8>(C & 0xFF));
    Bytes.push_back(static_cast<UINT8>(C >> 8));
  }
  Bytes.push_back(0);
  Bytes.push_back(0);
  SetLoadOptions(Bytes);
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

EFI_STATUS EFIAPI ConsoleFirmware::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  ConsoleFirmware &F = *gCurrent;
  *Interface = nullptr;
  if (Handle == F.ImageHandle() && SameGuid(*Protocol, EFI_LOADED_IMAGE_PROTOCOL_GUID)) {
    *Interface = &F.LoadedImage_;
    return EFI_SUCCESS;
  }
  // The null test keeps a handle from matching before a volume is attached.
  if (F.VolumeProtocol_ != nullptr && Handle == F.VolumeHandle_ &&
      SameGuid(*Protocol, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID)) {
    *Interface = F.VolumeProtocol_;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

void ConsoleFirmware::InstallProtocol(const EFI_GUID &Guid, VOID *Interface) {
  // Removing the old entry first leaves at most one per GUID, so installing again replaces it and
  // installing null takes the protocol away.
  std::erase_if(Protocols_, [&](const auto &P) { return SameGuid(P.first, Guid); });
  if (Interface != nullptr) {
    Protocols_.emplace_back(Guid, Interface);
  }
}

EFI_STATUS EFIAPI ConsoleFirmware::LocateProtocol(const EFI_GUID *Protocol, VOID * /*Registration*/, VOID **Interface) {
  *Interface = nullptr;
  // Looks through InstallProtocol's list alone; the loaded image and the attached volume are
  // reached by handle, through HandleProtocol.
  for (const auto &[Guid, Installed] : gCurrent->Protocols_) {
    if (SameGuid(Guid, *Protocol)) {
      *Interface = Installed;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

void ConsoleFirmware::AttachVolume(EFI_HANDLE Device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem) {
  VolumeHandle_ = Device;
  VolumeProtocol_ = FileSystem;
  // Lets the image find the volume the usual way: from its loaded image to the device handle, and
  // from there to the file system.
  LoadedImage_.DeviceHandle = Device;
}

EFI_STATUS EFIAPI ConsoleFirmware::ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL * /*This*/, EFI_INPUT_KEY *Key) {
  ConsoleFirmware &F = *gCurrent;
  if (F.Keys_.empty()) {
    return EFI_NOT_READY;
  }
  *Key = EFI_INPUT_KEY{0, F.Keys_.front()};
  // A key is used up by reading it, so the next wait on the key event ends at once only if another
  // is queued.
  F.Keys_.erase(F.Keys_.begin());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleFirmware::CreateEvent(UINT32 Type, EFI_TPL /*NotifyTpl*/, EFI_EVENT_NOTIFY NotifyFunction,
                                               VOID * /*NotifyContext*/, EFI_EVENT *Event) {
  ConsoleFirmware &F = *gCurrent;
  if (Type != EVT_TIMER || NotifyFunction != nullptr) {
    return EFI_UNSUPPORTED;  // only what the test bed fakes
  }
  // Timers are held by pointer, so the address given out as the event stays valid when the vector
  // grows.
  F.Timers_.push_back(std::make_unique<Timer>());
  *Event = F.Timers_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleFirmware::SetTimer(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  ConsoleFirmware &F = *gCurrent;
  for (auto &T : F.Timers_) {
    if (T.get() == Event) {
      // Nothing starts running here; a relative timer takes effect when WaitForEvent comes to it.
      T->Type = Type;
      T->TriggerTime = TriggerTime;
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// A waiting key ends the wait at once; otherwise the first relative timer
// among the events runs out.
EFI_STATUS EFIAPI ConsoleFirmware::WaitForEvent(UINTN NumberOfEvents, EFI_EVENT *Event, UINTN *Index) {
  ConsoleFirmware &F = *gCurrent;
  ++F.Waits_;
  for (UINTN I = 0; I < NumberOfEvents; ++I) {
    if (Event[I] == &F.KeyEvent_ && !F.Keys_.empty()) {
      *Index = I;
      return EFI_SUCCESS;
    }
  }
  for (UINTN I = 0; I < NumberOfEvents; ++I) {
    for (auto &T : F.Timers_) {
      if (T.get() == Event[I] && T->Type == TimerRelative) {
        // No real time passes. The trigger time, in units of 100 ns, is added up instead: a
        // one-second timer adds 10,000,000. The order of the events decides, not the shortest
        // time.
        F.WaitedTime_ += T->TriggerTime;
        // A relative timer fires once, so waiting again on it needs a new SetTimer.
        T->Type = TimerCancel;
        *Index = I;
        return EFI_SUCCESS;
      }
    }
  }
  // No key and no relative timer could end this wait. It is noted and returns an error, where real
  // firmware would hang.
  F.EndlessWait_ = true;
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConsoleFirmware::CloseEvent(EFI_EVENT Event) {
  ConsoleFirmware &F = *gCurrent;
  for (auto It = F.Timers_.begin(); It != F.Timers_.end(); ++It) {
    if (It->get() == Event) {
      F.Timers_.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI ConsoleFirmware::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * /*This*/, CHAR16 *String) {
  if (std::string *Sink = gCurrent->Sink_; Sink != nullptr) {
    const bool DropCr = !gCurrent->SinkKeepsCrLf_;
    for (const CHAR16 *P = String; *P != 0;) {
      // The next kChunk characters in their longest UTF-8 form, 3 bytes
      // each, made on the stack and appended at once; a Print call is one
      // chunk. Report text is ASCII but for a few characters, and a chunk
      // of ASCII is narrowed in a loop the compiler makes wide.
      constexpr size_t kChunk = kPrintMaxChars;
      char Chunk[3 * kChunk];
      size_t Count = 0;
      while (Count < kChunk && P[Count] != 0) {
        ++Count;
      }
      CHAR16 Highest = 0;
      for (size_t I = 0; I < Count; ++I) {
        // The OR of the characters is below 0x80 exactly when each of them is: 0x41 | 0x2500 gives
        // 0x2541, so that chunk takes the slower path.
        Highest |= P[I];
      }
      char *End = Chunk;
      if (Highest < 0x80) {
        for (size_t I = 0; I < Count; ++I) {
          Chunk[I] = static_cast<char>(P[I]);
        }
        End += Count;
      } else {
        for (size_t I = 0; I < Count; ++I) {
          End = EncodeUtf8(End, P[I]);
        }
      }
      P += Count;
      // A CR is one byte in UTF-8, never part of a longer sequence, so the
      // CR of a CR LF is the byte before the LF, also across two calls.
      if (DropCr) {
        // The CR ended the previous chunk or call and was kept there, because its LF had not been
        // seen yet.
        if (End != Chunk && Chunk[0] == '\n' && !Sink->empty() && Sink->back() == '\r') {
          Sink->pop_back();
        }
        // Closes the gaps in place. In "A\r\nB" the first round keeps "A" and steps over the CR,
        // the second moves "\nB" down behind it, which leaves "A\nB".
        char *Kept = Chunk;
        for (char *From = Chunk; From < End;) {
          char *Cr = static_cast<char *>(std::memchr(From, '\r', size_t(End - From)));
          // A run stops before a CR that an LF follows, which is then skipped, and after any other
          // CR, which is kept. A CR at the very end is kept too, as its LF may open the next
          // chunk.
          char *Stop = Cr == nullptr ? End : Cr + 1 < End && Cr[1] == '\n' ? Cr : Cr + 1;
          if (Kept != From) {
            std::memmove(Kept, From, size_t(Stop - From));
          }
          Kept += Stop - From;
          From = Stop == Cr ? Cr + 1 : Stop;
        }
        End = Kept;
      }
      Sink->append(Chunk, static_cast<size_t>(End - Chunk));
    }
    const size_t Used = Sink->size();
    // The flush waits while the text ends in a CR, since an LF in the next call has to find it
    // there to remove it.
    if (gCurrent->Flush_ && Used >= kFlushBytes && Sink->back() != '\r') {
      gCurrent->Flush_(*Sink);
    }
    return EFI_SUCCESS;
  }
  std::u16string Text;
  for (const CHAR16 *P = String; *P != 0; ++P) {
    Text.push_back(*P);
  }
  // The text is kept twice: joined, and as one entry per call, so that the calls can still be told
  // apart.
  gCurrent->Output_ += Text;
  gCurrent->Calls_.push_back(std::move(Text));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleFirmware::AllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  ConsoleFirmware &F = *gCurrent;
  // The tool's console keeps no record: comparing a dump's processors
  // renders thousands of reports, each with its own pools.
  if (F.Sink_ == nullptr) {
    F.Requests_.emplace_back(PoolType, Size);
  }
  // Counted before the comparison and for failed requests too, so FailAt_ is one-based: 1 fails
  // the first request, and 0 matches none.
  ++F.Allocations_;
  if (F.FailAll_ || F.Allocations_ == F.FailAt_) {
    *Buffer = nullptr;
    return EFI_OUT_OF_RESOURCES;
  }
  void *P = std::malloc(Size);
  // On the tool's console the host itself is out of memory: the tool ends
  // saying so (tarvik: out of memory) rather than print a report that the
  // application shortened for want of a pool.
  if (P == nullptr && F.Sink_ != nullptr) {
    throw std::bad_alloc();
  }
  F.Live_.push_back(P);
  *Buffer = P;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleFirmware::FreePool(VOID *Buffer) {
  ConsoleFirmware &F = *gCurrent;
  auto It = std::find(F.Live_.begin(), F.Live_.end(), Buffer);
  // A pointer that is not live, such as one freed before, is noted in BadFree_ and kept from
  // std::free, where it would be undefined behaviour. The image still sees success.
  if (It == F.Live_.end()) {
    F.BadFree_ = true;
    return EFI_SUCCESS;
  }
  F.Live_.erase(It);
  ++F.Frees_;
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_STATUS RunImageEntry(ImageEntry Entry, ConsoleFirmware &Firmware, CpuidSource &Cpu,
                         std::vector<CpuidQuery> *Queries) {
  // The destructor resets the source also when Entry leaves by an exception, such as the bad_alloc
  // of AllocatePool; a pointer to the caller's Cpu would otherwise stay behind.
  struct SourceScope {
    explicit SourceScope(CpuidSource &Source) { SetCpuidSource(&Source); }
    ~SourceScope() { SetCpuidSource(nullptr); }
  } Scope(Cpu);
  // Emptied first, so that Queries holds this run's queries alone, even after a run that ended in
  // an exception.
  ClearCpuidLog();
  const EFI_STATUS Status = Entry(Firmware.ImageHandle(), Firmware.SystemTable());
  // Copied before the log is cleared below.
  if (Queries != nullptr) {
    *Queries = CpuidLog();
  }
  ClearCpuidLog();
  return Status;
}

EFI_STATUS RunApplication(ConsoleFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries) {
  return RunImageEntry(ImageEntryPoint, Firmware, Cpu, Queries);
}

std::string ToUtf8(const std::u16string &Text) {
  std::string Out;
  // One byte per character is exact for ASCII; other text makes the string grow.
  Out.reserve(Text.size());
  for (char16_t C : Text) {
    AppendUtf8(Out, C);
  }
  return Out;
}
