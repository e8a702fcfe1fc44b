#include "MsrSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "MachineState.h"
#include "Msr.h"

namespace {

// Borrowed, not owned: whoever sets a source or creates a FakeCpuArch must keep it alive for as
// long as accesses can reach it.
MsrSource *gMsrSource = nullptr;
std::vector<MsrAccess> gMsrLog;
FakeCpuArch *gCpuArch = nullptr;

// Raises the #GP of one refused access at the label At: true when a
// handler moved the saved instruction pointer to End, the label past it.
bool RaiseGeneralProtection(const UINT8 *At, const UINT8 *End) {
  if (gCpuArch == nullptr || gCpuArch->Handler() == nullptr) {
    return false;
  }
  EFI_SYSTEM_CONTEXT_X64 Saved = {};
  Saved.Rip = reinterpret_cast<UINT64>(At);
  EFI_SYSTEM_CONTEXT Context;
  Context.SystemContextX64 = &Saved;
  gCpuArch->Handler()(EXCEPT_IA32_GP_FAULT, Context);
  return Saved.Rip == reinterpret_cast<UINT64>(End);
}

// Every entry of a machine of a few thousand CPUs is well within it.
constexpr size_t kMaxCpuInfoBytes = 64u * 1024u * 1024u;

// A file of /proc, read to its end: the kernel gives its size as 0 and
// hands it over a page or so at a time.
bool ReadProcFile(const std::string &Path, std::string &Text) {
  const int File = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (File < 0) {
    return false;
  }
  Text.clear();
  char Chunk[65536];
  bool Ok = true;
  for (;;) {
    const ssize_t Got = ::read(File, Chunk, sizeof Chunk);
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    // A zero read is the end of the file and the only success. A read error, or a chunk that would
    // take the text past the limit, ends the loop with false, and Text may then hold a partial
    // copy.
    if (Got <= 0 || Text.size() + static_cast<size_t>(Got) > kMaxCpuInfoBytes) {
      Ok = Got == 0;
      break;
    }
    Text.append(Chunk, static_cast<size_t>(Got));
  }
  ::close(File);
  return Ok;
}

}  // namespace

// Stand-ins for the labels of the images' asm (Msr.cpp): the host runs no
// RDMSR or WRMSR, but its faked #GP names the same places, the instruction's
// two bytes apart.
__asm__(
    ".pushsection .rodata\n"
    ".globl tarvik_rdmsr\n"
    "tarvik_rdmsr: .byte 0x0f, 0x32\n"
    ".globl tarvik_rdmsr_end\n"
    "tarvik_rdmsr_end:\n"
    ".globl tarvik_wrmsr\n"
    "tarvik_wrmsr: .byte 0x0f, 0x30\n"
    ".globl tarvik_wrmsr_end\n"
    "tarvik_wrmsr_end: .byte 0\n"
    ".popsection");

void SetMsrSource(MsrSource *Source) { gMsrSource = Source; }
// This is the live log, not a snapshot: later accesses append to it, which can invalidate
// iterators and element references.
const std::vector<MsrAccess> &MsrLog() { return gMsrLog; }
void ClearMsrLog() { gMsrLog.clear(); }

UINT64 AsmReadMsr64(UINT32 Index) {
  MsrAccess Access;
  Access.Index = Index;
  uint64_t Value = 0;
  if (gMsrSource != nullptr && gMsrSource->Read(Index, Value)) {
    Access.Value = Value;
  } else {
    Access.Refused = true;
    Access.Guarded = RaiseGeneralProtection(kRdmsrAt, kRdmsrEnd);
  }
  gMsrLog.push_back(Access);
  return Access.Value;
}

void AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  MsrAccess Access;
  Access.Write = true;
  Access.Index = Index;
  Access.Value = Value;
  if (gMsrSource == nullptr || !gMsrSource->Write(Index, Value)) {
    Access.Refused = true;
    Access.Guarded = RaiseGeneralProtection(kWrmsrAt, kWrmsrEnd);
  }
  gMsrLog.push_back(Access);
}

const CHAR8 *MsrsUnreachableReason() {
  // No source at all: every access would raise #GP, each on its own line.
  return gMsrSource != nullptr ? gMsrSource->Unreachable() : nullptr;
}

void StopAfterUnexpectedFault() { throw UnexpectedFault{}; }

// Set and Refuse each undo the other, so an index is never in both tables.
FakeMsrs &FakeMsrs::Set(uint32_t Index, uint64_t Value) {
  Values_[Index] = Value;
  Refused_.erase(Index);
  return *this;
}

FakeMsrs &FakeMsrs::Refuse(uint32_t Index) {
  Refused_.insert(Index);
  Values_.erase(Index);
  return *this;
}

FakeMsrs &FakeMsrs::SetUnreachable(const std::string &Reason) {
  Unreachable_ = true;
  Reason_ = Reason;
  return *this;
}

bool FakeMsrs::Read(uint32_t Index, uint64_t &Value) {
  const auto It = Values_.find(Index);
  if (It == Values_.end()) {
    return false;
  }
  Value = It->second;
  return true;
}

bool FakeMsrs::Write(uint32_t Index, uint64_t Value) {
  if (Refused_.count(Index) != 0) {
    return false;
  }
  // The revision MSR keeps its revision: writing 0 is how the read starts,
  // and a revision that is not listed stays unread, not the 0 written.
  if (Index != MSR_IA32_BIOS_SIGN_ID) {
    Values_[Index] = Value;
  }
  return true;
}

bool CpuInfoMicrocode(const std::string &CpuInfo, uint32_t Cpu, uint32_t &Revision) {
  bool InEntry = false;
  for (size_t Start = 0; Start < CpuInfo.size();) {
    size_t End = CpuInfo.find('\n', Start);
    if (End == std::string::npos) {
      End = CpuInfo.size();
    }
    const std::string Line = CpuInfo.substr(Start, End - Start);
    Start = End + 1;
    const size_t Colon = Line.find(':');
    if (Colon == std::string::npos) {
      continue;
    }
    std::string Key = Line.substr(0, Colon);
    // The field names are padded before the colon, so "microcode\t" must be trimmed to match.
    while (!Key.empty() && (Key.back() == ' ' || Key.back() == '\t')) {
      Key.pop_back();
    }
    const std::string Value = Line.substr(Colon + 1);
    if (Key == "processor") {
      InEntry = std::strtoul(Value.c_str(), nullptr, 10) == Cpu;
    } else if (InEntry && Key == "microcode") {
      char *Digits = nullptr;
      // Base 0 takes the 0x prefix: " 0xf0" gives 240. Text without digits or a value above 32
      // bits fails, leaving Revision untouched.
      const unsigned long long Parsed = std::strtoull(Value.c_str(), &Digits, 0);
      if (Digits == Value.c_str() || Parsed > 0xFFFFFFFFull) {
        return false;
      }
      Revision = static_cast<uint32_t>(Parsed);
      return true;
    }
  }
  return false;
}

LiveMsrs::LiveMsrs(uint32_t Cpu, const std::string &CpuInfoPath, const std::string &MsrDevice) {
  std::string Text;
  RevisionKnown_ = ReadProcFile(CpuInfoPath, Text) && CpuInfoMicrocode(Text, Cpu, Revision_);
  const std::string Device = MsrDevice.empty() ? "/dev/cpu/" + std::to_string(Cpu) + "/msr" : MsrDevice;
  Device_ = ::open(Device.c_str(), O_RDONLY | O_CLOEXEC);
  if (Device_ < 0) {
    Reason_ = MsrDeviceReason(Device, errno);
  }
}

std::string MsrDeviceReason(const std::string &Device, int Error) {
  // No device node: the msr module is not loaded (or the kernel has none).
  if (Error == ENOENT || Error == ENODEV || Error == ENXIO) {
    return Device + " is missing: modprobe msr, as root";
  }
  if (Error == EACCES || Error == EPERM) {
    return "permission denied: run as root";
  }
  return Device + ": " + std::strerror(Error);
}

LiveMsrs::~LiveMsrs() {
  if (Device_ >= 0) {
    ::close(Device_);
  }
}

bool LiveMsrs::Read(uint32_t Index, uint64_t &Value) {
  if (Index == MSR_IA32_BIOS_SIGN_ID) {
    Value = RevisionMsrValue(Revision_);
    return RevisionKnown_;
  }
  // The msr device takes the file offset as the MSR number and returns eight bytes; anything
  // shorter counts as a refusal.
  return Device_ >= 0 && ::pread(Device_, &Value, sizeof Value, Index) == static_cast<ssize_t>(sizeof Value);
}

// The tool changes nothing on the machine: the one write the revision's
// read makes (0 to MSR 0x8B) stands for the kernel's, which already did it.
bool LiveMsrs::Write(uint32_t /*Index*/, uint64_t /*Value*/) { return true; }

FakeCpuArch::FakeCpuArch() {
  Protocol_.RegisterInterruptHandler = RegisterInterruptHandler;
  gCpuArch = this;
}

FakeCpuArch::~FakeCpuArch() {
  // Clears the pointer only if it is still this object's, so a newer instance stays registered.
  if (gCpuArch == this) {
    gCpuArch = nullptr;
  }
}

// Static because the protocol holds a plain function pointer; the object is found through
// gCpuArch, so one must exist during the call.
EFI_STATUS EFIAPI FakeCpuArch::RegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL * /*This*/,
                                                        EFI_EXCEPTION_TYPE InterruptType,
                                                        EFI_CPU_INTERRUPT_HANDLER InterruptHandler) {
  FakeCpuArch &Self = *gCpuArch;
  if (InterruptType != EXCEPT_IA32_GP_FAULT) {
    return EFI_UNSUPPORTED;
  }
  // A null handler means removal, which fails when none is registered.
  if (InterruptHandler == nullptr) {
    if (Self.Handler_ == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self.Handler_ = nullptr;
    ++Self.Removals_;
    return EFI_SUCCESS;
  }
  if (Self.Held_ || Self.Handler_ != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  Self.Handler_ = InterruptHandler;
  ++Self.Registrations_;
  return EFI_SUCCESS;
}
