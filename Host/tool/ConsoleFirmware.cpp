#include "ConsoleFirmware.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <stdexcept>

#include "FirmwareContext.h"
#include "Print.h"
#include "Tarvik.h"
#include "Utf8.h"

namespace {
ConsoleFirmware *gCurrent = nullptr;
}  // namespace

ConsoleFirmware::ConsoleFirmware(std::string &Sink, bool KeepCrLf) : Sink_(Sink), KeepCrLf_(KeepCrLf) {
  if (gCurrent != nullptr) {
    throw std::logic_error("only one ConsoleFirmware at a time");
  }
  gCurrent = this;
  ConOut_.OutputString = &ConsoleFirmware::OutputString;
  BootServices_.AllocatePool = &ConsoleFirmware::AllocatePool;
  BootServices_.FreePool = &ConsoleFirmware::FreePool;
  BootServices_.HandleProtocol = &ConsoleFirmware::HandleProtocol;
  BootServices_.LocateProtocol = &ConsoleFirmware::LocateProtocol;
  LoadedImage_.SystemTable = &SystemTable_;
  SystemTable_.ConOut = &ConOut_;
  SystemTable_.BootServices = &BootServices_;
}

ConsoleFirmware::ConsoleFirmware(std::string &Sink, bool KeepCrLf, std::function<void(std::string &)> Flush)
    : ConsoleFirmware(Sink, KeepCrLf) {
  Flush_ = std::move(Flush);
}

ConsoleFirmware::~ConsoleFirmware() {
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

void ConsoleFirmware::SetCommandLine(const std::u16string &Line) {
  const size_t Size = (Line.size() + 1) * sizeof(char16_t);
  LoadOptions_.reset(new UINT8[Size]);
  for (size_t I = 0; I <= Line.size(); ++I) {
    const char16_t C = I < Line.size() ? Line[I] : u'\0';
    LoadOptions_[2 * I] = static_cast<UINT8>(C & 0xFF);
    LoadOptions_[2 * I + 1] = static_cast<UINT8>(C >> 8);
  }
  LoadedImage_.LoadOptions = LoadOptions_.get();
  LoadedImage_.LoadOptionsSize = static_cast<UINT32>(Size);
}

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

EFI_STATUS EFIAPI ConsoleFirmware::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  ConsoleFirmware &F = *gCurrent;
  *Interface = nullptr;
  if (Handle == F.ImageHandle() && SameGuid(*Protocol, EFI_LOADED_IMAGE_PROTOCOL_GUID)) {
    *Interface = &F.LoadedImage_;
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

// No protocol is installed: the tool's run has no MP Services (its
// processors are compared from the dump or the machine, Host/views/).
EFI_STATUS EFIAPI ConsoleFirmware::LocateProtocol(const EFI_GUID *Protocol, VOID * /*Registration*/, VOID **Interface) {
  if (gCurrent != nullptr && gCurrent->CpuArch_ != nullptr && SameGuid(*Protocol, EFI_CPU_ARCH_PROTOCOL_GUID)) {
    *Interface = gCurrent->CpuArch_;
    return EFI_SUCCESS;
  }
  *Interface = nullptr;
  return EFI_NOT_FOUND;
}

// The console's text as UTF-8 (a character of either width is one code
// point): what OutputString writes, and PrintLine where it takes a line.
template <typename Character>
void ConsoleFirmware::Append(const Character *String) {
  std::string *const Sink = &Sink_;
  const bool DropCr = !KeepCrLf_;
  for (const Character *P = String; *P != 0;) {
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
    Character Highest = 0;
    for (size_t I = 0; I < Count; ++I) {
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
      if (End != Chunk && Chunk[0] == '\n' && !Sink->empty() && Sink->back() == '\r') {
        Sink->pop_back();
      }
      char *Kept = Chunk;
      for (char *From = Chunk; From < End;) {
        char *Cr = static_cast<char *>(std::memchr(From, '\r', size_t(End - From)));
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
  if (Flush_ && Used >= kFlushBytes && Sink->back() != '\r') {
    Flush_(*Sink);
  }
}

EFI_STATUS EFIAPI ConsoleFirmware::OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL * /*This*/, CHAR16 *String) {
  gCurrent->Append(String);
  return EFI_SUCCESS;
}

bool ConsoleFirmware::TakeLine(const CHAR8 *Line) {
  // Only while the report prints on this console: a walk muted or
  // replayed onto a console of its own prints there, through Print.
  if (gCurrent == nullptr || !PrintReachesConsole() || gST->ConOut != &gCurrent->ConOut_) {
    return false;
  }
  ConsoleFirmware &F = *gCurrent;
  const size_t Length = std::strlen(Line);
  // A byte past ASCII, a CR or an LF, looked for eight bytes at a time.
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = kOnes * 0x80;
  const auto Zero = [](uint64_t V) { return (V - kOnes) & ~V & kHigh; };
  uint64_t Special = 0;
  size_t At = 0;
  for (; At + 8 <= Length; At += 8) {
    uint64_t W;
    std::memcpy(&W, Line + At, sizeof W);
    Special |= (W & kHigh) | Zero(W ^ (kOnes * '\r')) | Zero(W ^ (kOnes * '\n'));
  }
  for (; At < Length; ++At) {
    const auto C = static_cast<unsigned char>(Line[At]);
    Special |= C >= 0x80 || C == '\r' || C == '\n' ? 1 : 0;
  }
  // The text Print would hand on: the line, CR LF, within its cap.
  if (Length + 2 >= kPrintMaxChars) {
    return false;
  }
  if (Special == 0) {
    // All one-byte characters and no line end in it: the line and the
    // line end, as Append would write them.
    F.Sink_.append(Line, Length);
    F.Sink_.append(F.KeepCrLf_ ? "\r\n" : "\n");
    if (F.Flush_ && F.Sink_.size() >= kFlushBytes) {
      F.Flush_(F.Sink_);
    }
    return true;
  }
  UINT8 Text[kPrintMaxChars + 1];
  for (size_t I = 0; I < Length; ++I) {
    Text[I] = static_cast<UINT8>(Line[I]);
  }
  Text[Length] = '\r';
  Text[Length + 1] = '\n';
  Text[Length + 2] = 0;
  F.Append(Text);
  return true;
}

// The Linux tool's console takes a line's 8-bit text as it stands, with
// the same text as a result as the Print that the images make of it:
// no pool, no UCS-2 made and read back.
UINTN PrintLine(const CHAR8 *Line) {
  if (ConsoleFirmware::TakeLine(Line)) {
    return TextLength(Line) + 2;
  }
  return Print(u"%a\n", Line);
}

EFI_STATUS EFIAPI ConsoleFirmware::AllocatePool(EFI_MEMORY_TYPE /*PoolType*/, UINTN Size, VOID **Buffer) {
  void *P = std::malloc(Size);
  // The host itself is out of memory: the tool ends saying so (tarvik: out
  // of memory) rather than print a report that the application shortened
  // for want of a pool.
  if (P == nullptr) {
    throw std::bad_alloc();
  }
  gCurrent->Live_.push_back(P);
  *Buffer = P;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ConsoleFirmware::FreePool(VOID *Buffer) {
  std::vector<void *> &Live = gCurrent->Live_;
  // The pool freed is nearly always the one asked for last.
  for (auto It = Live.rbegin(); It != Live.rend(); ++It) {
    if (*It == Buffer) {
      Live.erase(std::next(It).base());
      std::free(Buffer);
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS RunImageEntry(ImageEntry Entry, EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, CpuidSource &Cpu,
                         std::vector<CpuidQuery> *Queries) {
  struct SourceScope {
    explicit SourceScope(CpuidSource &Source) { SetCpuidSource(&Source); }
    ~SourceScope() { SetCpuidSource(nullptr); }
  } Scope(Cpu);
  ClearCpuidLog();
  const EFI_STATUS Status = Entry(ImageHandle, SystemTable);
  if (Queries != nullptr) {
    *Queries = CpuidLog();
  }
  ClearCpuidLog();
  return Status;
}

EFI_STATUS RunApplication(ConsoleFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries) {
  return RunImageEntry(ImageEntryPoint, Firmware.ImageHandle(), Firmware.SystemTable(), Cpu, Queries);
}
