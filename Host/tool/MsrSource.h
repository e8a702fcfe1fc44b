// Where the host build's RDMSR and WRMSR go: a fake processor's MSR table
// (tests, a saved report read back), or the Linux machine's own MSRs
// through /proc/cpuinfo and /dev/cpu/N/msr. Every access is logged, so
// that a test can assert which MSRs were never touched.
//
// A #GP is faked as the processor raises it: when the firmware's CPU
// Architectural protocol (FakeCpuArch below) holds a handler for vector 13,
// that handler is called with a system context whose instruction pointer
// is at the faulting instruction's label (kRdmsrAt or kWrmsrAt, Msr.h:
// stand-ins here), and must move it to the label past it; without one the
// access is logged as an unguarded fault (a real machine would stop there)
// and reads 0.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CpuArch.h"

struct MsrAccess {
  bool Write = false;
  uint32_t Index = 0;
  uint64_t Value = 0;    // written, or read (0 when refused)
  bool Refused = false;  // the processor raised #GP
  bool Guarded = false;  // a #GP handler skipped the instruction
};

class MsrSource {
 public:
  virtual ~MsrSource() = default;
  // Why no MSR can be reached at all (MsrsUnreachableReason()), or null.
  virtual const char *Unreachable() { return nullptr; }
  // False: the processor raises #GP.
  virtual bool Read(uint32_t Index, uint64_t &Value) = 0;
  virtual bool Write(uint32_t Index, uint64_t Value) = 0;
};

// The source the host's AsmReadMsr64/AsmWriteMsr64 use (none: every access
// raises #GP), and the log of every access since ClearMsrLog().
void SetMsrSource(MsrSource *Source);
const std::vector<MsrAccess> &MsrLog();
void ClearMsrLog();

// A processor's MSRs from a table. An MSR that is not listed, or is listed
// as refused, raises #GP on a read; writes are kept, but for the revision
// MSR's: it reads the revision listed, or raises #GP where none is.
class FakeMsrs : public MsrSource {
 public:
  FakeMsrs &Set(uint32_t Index, uint64_t Value);
  FakeMsrs &Refuse(uint32_t Index);
  // No MSR is reached, for Reason (the words of the line's parentheses).
  FakeMsrs &SetUnreachable(const std::string &Reason);
  const char *Unreachable() override { return Unreachable_ ? Reason_.c_str() : nullptr; }
  bool Read(uint32_t Index, uint64_t &Value) override;
  bool Write(uint32_t Index, uint64_t Value) override;
  const std::map<uint32_t, uint64_t> &Values() const { return Values_; }
  const std::set<uint32_t> &Refused() const { return Refused_; }

 private:
  std::map<uint32_t, uint64_t> Values_;
  std::set<uint32_t> Refused_;
  bool Unreachable_ = false;
  std::string Reason_;
};

// The microcode revision in MSR 0x8B as either vendor's read takes it:
// Intel's from EDX, AMD's and Hygon's from EAX.
constexpr uint64_t RevisionMsrValue(uint32_t Revision) { return (uint64_t{Revision} << 32) | Revision; }

// The Linux machine's logical CPU Cpu: the revision from the "microcode"
// field of its /proc/cpuinfo entry (MSR 0x8B is never written here), every
// other MSR read from /dev/cpu/Cpu/msr, reachable when that opens (root and
// the msr module); when it does not, the reason says which of the two is
// missing.
class LiveMsrs : public MsrSource {
 public:
  explicit LiveMsrs(uint32_t Cpu, const std::string &CpuInfoPath = "/proc/cpuinfo", const std::string &MsrDevice = "");
  ~LiveMsrs() override;
  LiveMsrs(const LiveMsrs &) = delete;
  LiveMsrs &operator=(const LiveMsrs &) = delete;
  bool Reachable() const { return Device_ >= 0; }
  const char *Unreachable() override { return Device_ >= 0 ? nullptr : Reason_.c_str(); }
  bool Read(uint32_t Index, uint64_t &Value) override;
  bool Write(uint32_t Index, uint64_t Value) override;
  bool RevisionKnown() const { return RevisionKnown_; }
  uint32_t Revision() const { return Revision_; }

 private:
  int Device_ = -1;
  std::string Reason_;
  bool RevisionKnown_ = false;
  uint32_t Revision_ = 0;
};

// Why Device could not be opened, for the MSRs line: errno Error as what
// the user lacks and can do about it.
std::string MsrDeviceReason(const std::string &Device, int Error);

// The microcode revision that /proc/cpuinfo (in that text's form) gives
// logical CPU Cpu; false where its entry has no "microcode" field.
bool CpuInfoMicrocode(const std::string &CpuInfo, uint32_t Cpu, uint32_t &Revision);

// The firmware's CPU Architectural protocol, for RegisterInterruptHandler
// only. Installed into a ConsoleFirmware by the caller (InstallProtocol);
// at most one exists at a time.
class FakeCpuArch {
 public:
  FakeCpuArch();
  ~FakeCpuArch();
  FakeCpuArch(const FakeCpuArch &) = delete;
  FakeCpuArch &operator=(const FakeCpuArch &) = delete;
  EFI_CPU_ARCH_PROTOCOL *Protocol() { return &Protocol_; }
  // Another handler already holds vector 13: registering answers
  // EFI_ALREADY_STARTED.
  void HoldVector() { Held_ = true; }
  EFI_CPU_INTERRUPT_HANDLER Handler() const { return Handler_; }
  size_t Registrations() const { return Registrations_; }
  size_t Removals() const { return Removals_; }

 private:
  static EFI_STATUS EFIAPI RegisterInterruptHandler(EFI_CPU_ARCH_PROTOCOL *This, EFI_EXCEPTION_TYPE InterruptType,
                                                    EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
  EFI_CPU_ARCH_PROTOCOL Protocol_{};
  EFI_CPU_INTERRUPT_HANDLER Handler_ = nullptr;
  bool Held_ = false;
  size_t Registrations_ = 0;
  size_t Removals_ = 0;
};

// What the host's StopAfterUnexpectedFault throws: the guard's handler got
// a #GP that no armed access raised.
struct UnexpectedFault {};
