// The logical processors section (tarvik.efi -a) on fake MP Services:
// processors of several kinds, one that never answers, one disabled, none
// at all; pool failures; lists long enough to wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <filesystem>
#include <string>
#include <vector>

#include "CheckViews.h"
#include "CommandLine.h"
#include "CpuArch.h"
#include "DumpReader.h"
#include "FakeVolume.h"
#include "LogicalProcessors.h"
#include "MpService.h"
#include "TestSupport.h"
#include "Tool.h"
#include "WalkInvariants.h"

namespace {

// TimesOut: the timeout passes before the procedure starts. EndedMidWalk:
// the procedure answers a few queries and the timeout ends it there, as the
// protocol ends a procedure that overran it: it never returns.
enum class Behaviour { Answers, TimesOut, EndedMidWalk, Disabled };

struct FakeProcessor {
  DumpCpu Cpu;
  UINT32 ApicId;
  Behaviour Does = Behaviour::Answers;
  MsrSource *Msrs = nullptr;  // its MSRs, for -m
};

// A processor that answers a few queries and then stops where it stands.
class StopsAfterFewQueries : public CpuidSource {
 public:
  StopsAfterFewQueries(CpuidSource &Cpu, std::jmp_buf &Stop) : Cpu_(Cpu), Stop_(Stop) {}
  CpuidAnswer Answer(uint32_t Leaf, uint32_t SubLeaf, bool HasSubLeaf) override {
    if (++Asked_ > 3) {
      std::longjmp(Stop_, 1);
    }
    return Cpu_.Answer(Leaf, SubLeaf, HasSubLeaf);
  }

 private:
  CpuidSource &Cpu_;
  std::jmp_buf &Stop_;
  int Asked_ = 0;
};

// MP Services over a list of fake processors. StartupThisAP runs the
// procedure at once with that processor's answers as the CPUID source, and
// notes any pool or console use while it runs: an application processor
// must call no boot service and print nothing.
class FakeMpServices {
 public:
  FakeMpServices(TestFirmware &Firmware, std::vector<FakeProcessor> &Processors, size_t Running)
      : Firmware_(Firmware), Processors_(Processors), Running_(Running) {
    gCurrent = this;
    Protocol_.GetNumberOfProcessors = GetNumberOfProcessors;
    Protocol_.GetProcessorInfo = GetProcessorInfo;
    Protocol_.StartupThisAP = StartupThisAP;
    Protocol_.WhoAmI = WhoAmI;
    Firmware.InstallProtocol(EFI_MP_SERVICES_PROTOCOL_GUID, &Protocol_);
  }
  ~FakeMpServices() { gCurrent = nullptr; }

  std::vector<UINTN> Started;  // every processor StartupThisAP was asked for
  bool FirmwareUsedOnAp = false;
  bool CountFails = false;  // GetNumberOfProcessors returns EFI_DEVICE_ERROR
  UINTN CountSaid = 0;      // when not 0, the number GetNumberOfProcessors gives
  UINTN LastTimeout = 0;

 private:
  static EFI_STATUS EFIAPI GetNumberOfProcessors(EFI_MP_SERVICES_PROTOCOL *, UINTN *Total, UINTN *Enabled) {
    if (gCurrent->CountFails) {
      return EFI_DEVICE_ERROR;
    }
    *Total = gCurrent->CountSaid != 0 ? gCurrent->CountSaid : gCurrent->Processors_.size();
    *Enabled = 0;
    for (const FakeProcessor &P : gCurrent->Processors_) {
      *Enabled += P.Does != Behaviour::Disabled;
    }
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetProcessorInfo(EFI_MP_SERVICES_PROTOCOL *, UINTN Number, EFI_PROCESSOR_INFORMATION *Info) {
    if (Number >= gCurrent->Processors_.size()) {
      return EFI_NOT_FOUND;
    }
    const FakeProcessor &P = gCurrent->Processors_[Number];
    Info->ProcessorId = P.ApicId;
    Info->StatusFlag = (P.Does != Behaviour::Disabled ? PROCESSOR_ENABLED_BIT : 0) |
                       (Number == gCurrent->Running_ ? PROCESSOR_AS_BSP_BIT : 0) | PROCESSOR_HEALTH_STATUS_BIT;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI StartupThisAP(EFI_MP_SERVICES_PROTOCOL *, EFI_AP_PROCEDURE Procedure, UINTN Number,
                                         EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, BOOLEAN *Finished) {
    FakeMpServices &M = *gCurrent;
    M.Started.push_back(Number);
    M.LastTimeout = Timeout;
    if (Number >= M.Processors_.size() || Number == M.Running_ || WaitEvent != nullptr || Finished != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    FakeProcessor &P = M.Processors_[Number];
    if (P.Does == Behaviour::TimesOut) {
      return EFI_TIMEOUT;
    }
    if (P.Does == Behaviour::Disabled) {
      return EFI_INVALID_PARAMETER;
    }
    const size_t Pools = M.Firmware_.Allocations();
    const size_t Output = M.Firmware_.Output().size();
    if (P.Does == Behaviour::EndedMidWalk) {
      StopsAfterFewQueries Stopping(P.Cpu, M.Stop_);
      SetCpuidSource(&Stopping);
      if (setjmp(M.Stop_) == 0) {
        Procedure(Argument);
      }
      SetCpuidSource(&M.Processors_[M.Running_].Cpu);
      return EFI_TIMEOUT;
    }
    SetCpuidSource(&P.Cpu);
    SetMsrSource(P.Msrs);
    Procedure(Argument);
    SetCpuidSource(&M.Processors_[M.Running_].Cpu);
    SetMsrSource(M.Processors_[M.Running_].Msrs);
    M.FirmwareUsedOnAp |= M.Firmware_.Allocations() != Pools || M.Firmware_.Output().size() != Output;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI WhoAmI(EFI_MP_SERVICES_PROTOCOL *, UINTN *Number) {
    *Number = gCurrent->Running_;
    return EFI_SUCCESS;
  }

  static inline FakeMpServices *gCurrent = nullptr;
  std::jmp_buf Stop_;
  EFI_MP_SERVICES_PROTOCOL Protocol_{};
  TestFirmware &Firmware_;
  std::vector<FakeProcessor> &Processors_;
  size_t Running_;
};

// A small processor with the identity fields of the APIC ID it is given:
// leaf 0x01 EBX bits 31-24, leaf 0x0B EDX, leaf 0x06 EDX bits 31-16.
// Efficient says which of two kinds it is: their leaf 0x04 caches differ.
DumpCpu SmallCpu(UINT32 ApicId, bool Efficient) {
  DumpCpu Cpu = CpuWithLimits(0x0B, 0x80000000);
  Cpu.Set(0x01, 0x000B0671, (ApicId << 24) | 0x00800800, 0x7FFAFBFF, 0xBFEBFBFF);
  Cpu.Set(0x04, 0, Efficient ? 0x04004121 : 0x1C004121, Efficient ? 0x01C0003F : 0x02C0003F, 0x3F, 0);
  Cpu.Set(0x06, 0, 0x77, 2, 9, (ApicId << 16) | 0x0003);
  Cpu.Set(0x0B, 0, 1, 2, 0x100, ApicId);
  Cpu.Set(0x0B, 1, 7, 0x20, 0x201, ApicId);
  return Cpu;
}

struct SectionRun {
  EFI_STATUS Status = 0;
  std::vector<std::string> Report;   // the lines before the section
  std::vector<std::string> Section;  // from "Logical processors: " on
  size_t OutstandingPools = 0;
  size_t Allocations = 0;
  bool BadFree = false;
  bool FirmwareUsedOnAp = false;
  std::vector<UINTN> Started;
  UINTN Timeout = 0;
};

SectionRun Split(const std::vector<std::string> &Lines) {
  SectionRun R;
  bool In = false;
  for (const std::string &Line : Lines) {
    In = In || Line.rfind("Logical processors: ", 0) == 0;
    (In ? R.Section : R.Report).push_back(Line);
  }
  return R;
}

// tarvik.efi -a on these processors; Processors[Running] runs the report.
// With FailAllocation, that pool allocation (1-based) fails; with MpFails,
// GetNumberOfProcessors does. The CPU Architectural protocol is there for
// the MSR guard unless WithGuard is false.
SectionRun RunAll(std::vector<FakeProcessor> &Processors, size_t Running, bool WithMp = true, size_t FailAllocation = 0,
                  const std::u16string &CommandLine = u"tarvik.efi -a", bool MpFails = false, UINTN CountSaid = 0,
                  bool WithGuard = true) {
  TestFirmware Firmware;
  Firmware.SetCommandLine(CommandLine);
  FakeCpuArch Cpus;
  if (WithGuard) {
    Firmware.InstallProtocol(EFI_CPU_ARCH_PROTOCOL_GUID, Cpus.Protocol());
  }
  if (FailAllocation != 0) {
    Firmware.FailAllocationNumber(FailAllocation);
  }
  SectionRun R;
  if (WithMp) {
    FakeMpServices Mp(Firmware, Processors, Running);
    Mp.CountFails = MpFails;
    Mp.CountSaid = CountSaid;
    R.Status = RunApplication(Firmware, Processors[Running].Cpu);
    R.FirmwareUsedOnAp = Mp.FirmwareUsedOnAp;
    R.Started = Mp.Started;
    R.Timeout = Mp.LastTimeout;
  } else {
    R.Status = RunApplication(Firmware, Processors[Running].Cpu);
  }
  bool WellFormed = false;
  const SectionRun Parts = Split(SplitCrLf(Firmware.Text(), &WellFormed));
  EXPECT_TRUE(WellFormed);
  R.Report = Parts.Report;
  R.Section = Parts.Section;
  R.OutstandingPools = Firmware.OutstandingPools();
  R.Allocations = Firmware.Allocations();
  R.BadFree = Firmware.BadFree();
  return R;
}

std::vector<FakeProcessor> SixProcessors() {
  std::vector<FakeProcessor> P;
  P.push_back({SmallCpu(0x00, false), 0x00});
  P.push_back({SmallCpu(0x01, false), 0x01});
  P.push_back({SmallCpu(0x08, true), 0x08});
  P.push_back({SmallCpu(0x09, true), 0x09, Behaviour::TimesOut});
  P.push_back({SmallCpu(0x10, true), 0x10});
  P.push_back({SmallCpu(0x11, false), 0x11, Behaviour::Disabled});
  return P;
}

TEST(LogicalProcessors, KindsNoAnswerAndDisabledLineForLine) {
  // Processor 3 gives no answer: its timeout passes before it starts, or
  // ends it half way through the walk.
  for (const Behaviour Timeout : {Behaviour::TimesOut, Behaviour::EndedMidWalk}) {
    SCOPED_TRACE(Timeout == Behaviour::TimesOut ? "times out" : "ended mid-walk");
    std::vector<FakeProcessor> Processors = SixProcessors();
    Processors[3].Does = Timeout;
    const SectionRun R = RunAll(Processors, 0);
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    const std::vector<std::string> Expected = {
        "Logical processors: 6 (2 kinds)",
        "Kind 1: 2 logical processors: 0-1",
        "  APIC IDs: 0-1",
        "Kind 2: 2 logical processors: 2, 4",
        "  APIC IDs: 8, 10",
        "  Differs from kind 1 (> kind 2, < only kind 1):",
        "  > CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000000)",
        "  >   EAX:04004121  EBX:01C0003F  ECX:0000003F  EDX:00000000",
        "  > " + FieldLine("Eax", "MaximumAddressableIdsForProcessorCores", "1"),
        "  > " + FieldLine("Ebx", "Ways", "7"),
        "No answer: 1 logical processor: 3",
        "  APIC IDs: 9",
        "Disabled: 1 logical processor: 5",
        "  APIC IDs: 11",
    };
    EXPECT_EQ(R.Section, Expected);
    // The disabled processor and the running one are never started.
    EXPECT_EQ(R.Started, (std::vector<UINTN>{1, 2, 3, 4}));
    EXPECT_GT(R.Timeout, 0u);
    EXPECT_FALSE(R.FirmwareUsedOnAp);
    // The set that the processor which timed out had to record into is left
    // to it, never freed: only that one pool stays.
    EXPECT_EQ(R.OutstandingPools, 1u);
    EXPECT_FALSE(R.BadFree);
  }
}

TEST(LogicalProcessors, ReportAboveTheSectionIsTheReportWithoutOptions) {
  std::vector<FakeProcessor> Processors = SixProcessors();
  const SectionRun All = RunAll(Processors, 0);
  const RunResult Plain = RunOn(Processors[0].Cpu);
  EXPECT_EQ(All.Report, Plain.Lines);
}

TEST(LogicalProcessors, KindOneHoldsTheRunningProcessorWhereverItIs) {
  std::vector<FakeProcessor> Processors = SixProcessors();
  const SectionRun R = RunAll(Processors, 4);
  ASSERT_GE(R.Section.size(), 5u);
  EXPECT_EQ(R.Section[0], "Logical processors: 6 (2 kinds)");
  EXPECT_EQ(R.Section[1], "Kind 1: 2 logical processors: 2, 4");
  EXPECT_EQ(R.Section[2], "  APIC IDs: 8, 10");
  EXPECT_EQ(R.Section[3], "Kind 2: 2 logical processors: 0-1");
  EXPECT_EQ(R.Section[5], "  Differs from kind 1 (> kind 2, < only kind 1):");
  EXPECT_EQ(R.Section[6], "  > CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000000)");
}

TEST(LogicalProcessors, IdentityFieldsAloneMakeNoKind) {
  // Serial numbers (leaf 0x03) differ as they do between the packages of a
  // multi-socket Pentium III; APIC IDs and feedback rows differ anyway.
  std::vector<FakeProcessor> Processors;
  for (UINT32 Id : {0u, 2u, 4u, 6u}) {
    DumpCpu Cpu = SmallCpu(Id, false);
    Cpu.Set(0x01, 0x00000673, Id << 24, 0, 0x0383FBFF);  // PSN flag set
    Cpu.Set(0x03, 0, 0, 0x1234 + Id, 0x5678 + Id);
    Processors.push_back({Cpu, Id});
  }
  const SectionRun R = RunAll(Processors, 0);
  EXPECT_EQ(R.Section,
            (std::vector<std::string>{
                "Logical processors: 4 (1 kind)", "Kind 1: 4 logical processors: 0-3", "  APIC IDs: 0, 2, 4, 6"}));
}

// With -l the section follows the further leaves and compares them too:
// a hybrid part's core types (leaf 0x1A) make the kinds, while the IDs that
// the further leaves add (0x1F, 0x8000001E, 0x80000026) make none.
TEST(LogicalProcessors, WithFurtherLeavesTheSectionComparesThem) {
  auto Core = [](UINT32 ApicId, UINT32 CoreType) {
    DumpCpu Cpu = CpuWithLimits(0x1F, 0x80000026);
    Cpu.Set(0x01, 0x000B0671, (ApicId << 24) | 0x00800800, 0x7FFAFBFF, 0xBFEBFBFF);
    Cpu.Set(0x1A, CoreType << 24 | 1, 0, 0, 0);
    Cpu.Set(0x1F, 0, 1, 2, 0x100, ApicId);
    Cpu.Set(0x1F, 1, 7, 0x20, 0x201, ApicId);
    Cpu.Set(0x8000001E, ApicId, 0x100 | ApicId / 2, 0x100 | ApicId / 8, 0);
    Cpu.Set(0x80000026, 0, 1, 2, 0x100, ApicId);
    return Cpu;
  };
  std::vector<FakeProcessor> Processors;
  for (UINT32 Id : {0u, 1u}) {
    Processors.push_back({Core(Id, 0x40), Id});
  }
  for (UINT32 Id : {8u, 9u, 10u}) {
    Processors.push_back({Core(Id, 0x20), Id});
  }
  const SectionRun R = RunAll(Processors, 0, true, 0, u"tarvik.efi -a -l");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Report, RunOn(Processors[0].Cpu, u"tarvik.efi -l").Lines);
  const std::vector<std::string> Expected = {
      "Logical processors: 5 (2 kinds)",
      "Kind 1: 2 logical processors: 0-1",
      "  APIC IDs: 0-1",
      "Kind 2: 3 logical processors: 2-4",
      "  APIC IDs: 8-A",
      "  Differs from kind 1 (> kind 2, < only kind 1):",
      "  > CPUID_HYBRID_INFORMATION (Leaf 0000001A)",
      "  >   EAX:20000001  EBX:00000000  ECX:00000000  EDX:00000000",
      "  > " + FieldLine("Eax", "core_type", "20"),
  };
  EXPECT_EQ(R.Section, Expected);
}

TEST(LogicalProcessors, WithoutMpServicesOnlyTheRunningProcessor) {
  std::vector<FakeProcessor> Processors = SixProcessors();
  const SectionRun R = RunAll(Processors, 0, /*WithMp=*/false);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Section,
            (std::vector<std::string>{
                "Logical processors: 1 (1 kind)",
                "  No MP Services protocol: only the running processor is listed",
                "Kind 1: 1 logical processor: 0",
                "  APIC IDs: 0",
            }));
  EXPECT_EQ(R.OutstandingPools, 0u);
}

TEST(LogicalProcessors, FailingMpServicesListOnlyTheRunningProcessor) {
  // The count fails, or is beyond any machine (its list would overflow the
  // 32-bit image's sizes).
  for (const auto &[Fails, Count] : {std::pair<bool, UINTN>{true, 0}, {false, UINTN(1) << 31}}) {
    std::vector<FakeProcessor> Processors = SixProcessors();
    const SectionRun R = RunAll(Processors, 0, true, 0, u"tarvik.efi -a", Fails, Count);
    EXPECT_EQ(R.Status, EFI_SUCCESS);
    EXPECT_EQ(R.Section,
              (std::vector<std::string>{
                  "Logical processors: 1 (1 kind)",
                  "  The MP Services protocol failed: only the running processor is listed",
                  "Kind 1: 1 logical processor: 0",
                  "  APIC IDs: 0",
              }));
    EXPECT_TRUE(R.Started.empty());
    EXPECT_EQ(R.OutstandingPools, 0u);
  }
}

TEST(LogicalProcessors, BlocksThatOnlyOneKindHasAreShownWhole) {
  std::vector<FakeProcessor> Processors;
  Processors.push_back({SmallCpu(0, false), 0});
  DumpCpu Other = SmallCpu(1, false);
  Other.Set(0x04, 1, 0x1C004122, 0x01C0003F, 0x3F, 0);  // a second cache
  Other.Set(0x0B, 1, 0, 0, 0, 1);                       // one topology level only
  Processors.push_back({Other, 1});
  const SectionRun R = RunAll(Processors, 0);
  const std::vector<std::string> Expected = {
      "Logical processors: 2 (2 kinds)",
      "Kind 1: 1 logical processor: 0",
      "  APIC IDs: 0",
      "Kind 2: 1 logical processor: 1",
      "  APIC IDs: 1",
      "  Differs from kind 1 (> kind 2, < only kind 1):",
      "  > CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001)",
      "  >   EAX:1C004122  EBX:01C0003F  ECX:0000003F  EDX:00000000",
  };
  ASSERT_GT(R.Section.size(), Expected.size());
  const auto Split = R.Section.begin() + static_cast<std::ptrdiff_t>(Expected.size());
  EXPECT_EQ(std::vector<std::string>(R.Section.begin(), Split), Expected);
  const std::vector<std::string> Rest(Split, R.Section.end());
  // The sub-leaf 1 of leaf 0x0B that only kind 1 has, whole, marked "<".
  ASSERT_FALSE(Rest.empty());
  EXPECT_EQ(Rest.back(), "  < " + FieldLine("Edx", "x2APIC_ID", "0"));
  bool SawTopologyHeader = false;
  for (const std::string &Line : Rest) {
    SawTopologyHeader |= Line == "  < CPUID_EXTENDED_TOPOLOGY (Leaf 0000000B, Sub-Leaf 00000001)";
    EXPECT_TRUE(Line.rfind("  > ", 0) == 0 || Line.rfind("  < ", 0) == 0) << Line;
  }
  EXPECT_TRUE(SawTopologyHeader);
}

TEST(LogicalProcessors, LongListsWrapWithinTheConsoleWidth) {
  // 300 processors, every third one's APIC ID skipped: the lists are long
  // and hardly any run is longer than two.
  std::vector<FakeProcessor> Processors;
  for (UINT32 I = 0; I < 300; ++I) {
    const UINT32 Id = I + I / 2;
    Processors.push_back({SmallCpu(Id, I % 2 == 1), Id});
  }
  const SectionRun R = RunAll(Processors, 0);
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  ASSERT_FALSE(R.Section.empty());
  EXPECT_EQ(R.Section[0], "Logical processors: 300 (2 kinds)");
  std::string Joined;
  for (const std::string &Line : R.Section) {
    EXPECT_LE(Line.size(), 79u) << Line;
    if (Line.rfind("Kind 1: ", 0) == 0 || (Line.rfind("    ", 0) == 0 && !Joined.empty())) {
      Joined += Line + "\n";
    }
    if (Line.rfind("  APIC IDs", 0) == 0) {
      break;
    }
  }
  // Kind 1 is every even processor, and each line ends at a list item.
  std::string Expected = "Kind 1: 150 logical processors: ";
  for (int I = 0; I < 300; I += 2) {
    Expected += std::to_string(I) + (I < 298 ? ", " : "");
  }
  std::string Unwrapped;
  for (size_t I = 0; I < Joined.size(); ++I) {
    if (Joined[I] == '\n') {
      if (I + 1 < Joined.size()) {
        EXPECT_EQ(Joined[I - 1], ',');
        Unwrapped += ' ';
        I += 4;  // the continuation's indentation
      }
      continue;
    }
    Unwrapped += Joined[I];
  }
  EXPECT_EQ(Unwrapped, Expected);
}

TEST(LogicalProcessors, PoolFailureAnywhereSaysSoAndLeaksNothing) {
  // With -m each application processor's machine state takes a pool too.
  FakeMsrs Msrs;
  Msrs.Set(0x1B, 0xFEE00900);
  SetMsrSource(&Msrs);
  for (const std::u16string Line : {u"tarvik.efi -a", u"tarvik.efi -a -m"}) {
    std::vector<FakeProcessor> Processors = SixProcessors();
    Processors[3].Does = Behaviour::Answers;  // no pool is left to a processor
    for (FakeProcessor &P : Processors) {
      P.Msrs = &Msrs;
    }
    const SectionRun Whole = RunAll(Processors, 0, true, 0, Line);
    ASSERT_EQ(Whole.OutstandingPools, 0u);
    size_t Said = 0;
    for (size_t N = 1; N <= Whole.Allocations; ++N) {
      const SectionRun R = RunAll(Processors, 0, true, N, Line);
      EXPECT_EQ(R.OutstandingPools, 0u) << N;
      EXPECT_FALSE(R.BadFree) << N;
      const bool SaidSo =
          !R.Section.empty() &&
          R.Section.back() == "Logical processors: not compared, the memory for the comparison could not be had";
      if (SaidSo) {
        EXPECT_EQ(R.Status, EFI_OUT_OF_RESOURCES) << N;
        ++Said;
        continue;
      }
      // Otherwise the failed pool was a Print call's, which loses that line
      // alone: every other line is the whole run's, and nothing is misjudged.
      EXPECT_EQ(R.Status, EFI_SUCCESS) << N;
      const size_t Lost = Whole.Report.size() + Whole.Section.size() - R.Report.size() - R.Section.size();
      EXPECT_EQ(Lost, 1u) << N;
      if (!R.Section.empty() && R.Section[0].rfind("Logical processors: ", 0) == 0) {
        EXPECT_EQ(R.Section[0], Whole.Section[0]) << N;
      }
    }
    EXPECT_GT(Said, 0u);
  }
  SetMsrSource(nullptr);
}

// Two GenuineIntel processors, each reading its own MSRs: the first's (the
// running processor's too) revision F0, the second's what the caller set in
// MSR 0x8B. The MSR log starts empty.
std::vector<FakeProcessor> TwoWithMachineState(FakeMsrs &First, FakeMsrs &Second) {
  First.Set(0x8B, 0x000000F000000000ull).Set(0x1B, 0xFEE00900).Set(0x3A, 5);
  Second.Set(0x1B, 0xFEE00800).Set(0x3A, 5);
  std::vector<FakeProcessor> Processors = {{SmallCpu(0, false), 0}, {SmallCpu(1, false), 1}};
  Processors[0].Msrs = &First;
  Processors[1].Msrs = &Second;
  for (FakeProcessor &P : Processors) {
    P.Cpu.Set(0x00, 0x0B, 0x756E6547, 0x6C65746E, 0x49656E69);  // GenuineIntel
  }
  SetMsrSource(&First);
  ClearMsrLog();
  return Processors;
}

// Their section with -m where the two are two kinds, the second's
// revision line saying Revision.
std::vector<std::string> TwoKindsSection(const std::string &Revision) {
  return {"Logical processors: 2 (2 kinds)",
          "Kind 1: 1 logical processor: 0",
          "  APIC IDs: 0",
          "  Microcode revision: 000000F0",
          "Kind 2: 1 logical processor: 1",
          "  APIC IDs: 1",
          "  Microcode revision: " + Revision};
}

// With -m each processor reads its own machine state, with no boot
// service on the application processors; the revision alone makes two
// kinds of otherwise identical processors, and each kind shows its own.
// Without -m they are one kind and no MSR is read.
TEST(LogicalProcessors, MicrocodeRevisionMakesKindsWithMachineState) {
  FakeMsrs First, Second;
  Second.Set(0x8B, 0x000000F100000000ull);
  std::vector<FakeProcessor> Processors = TwoWithMachineState(First, Second);
  const SectionRun Plain = RunAll(Processors, 0);
  EXPECT_TRUE(MsrLog().empty());
  EXPECT_EQ(Plain.Section[0], "Logical processors: 2 (1 kind)");
  const SectionRun R = RunAll(Processors, 0, true, 0, u"tarvik.efi -a -m");
  SetMsrSource(nullptr);
  // Both processors wrote 0 to MSR 0x8B and read it, 0x1B and 0x3A.
  EXPECT_EQ(MsrLog().size(), 8u);
  ClearMsrLog();
  EXPECT_FALSE(R.FirmwareUsedOnAp);
  EXPECT_EQ(R.Section, TwoKindsSection("000000F1"));
  EXPECT_EQ(R.OutstandingPools, 0u);
}

// An application processor's refused access costs its revision, not the
// machine: the guard stays registered while they run, and is gone when
// the section prints. Without the guard no processor touches an MSR.
TEST(LogicalProcessors, EveryProcessorReadsItsMachineStateUnderTheGuard) {
  FakeMsrs First, Second;
  Second.Refuse(0x8B);
  std::vector<FakeProcessor> Processors = TwoWithMachineState(First, Second);
  const SectionRun R = RunAll(Processors, 0, true, 0, u"tarvik.efi -a -m");
  size_t Refused = 0;
  for (const MsrAccess &A : MsrLog()) {
    EXPECT_EQ(A.Guarded, A.Refused) << "MSR " << A.Index << (A.Write ? " written" : " read");
    Refused += A.Refused;
  }
  EXPECT_EQ(Refused, 1u) << "processor 1's write of 0 to MSR 0x8B";
  EXPECT_EQ(R.Section, TwoKindsSection("not readable"));
  ClearMsrLog();
  const SectionRun Unguarded = RunAll(Processors, 0, true, 0, u"tarvik.efi -a -m", false, 0, false);
  SetMsrSource(nullptr);
  EXPECT_TRUE(MsrLog().empty());
  EXPECT_EQ(Unguarded.Section,
            (std::vector<std::string>{"Logical processors: 2 (1 kind)",
                                      "Kind 1: 2 logical processors: 0-1",
                                      "  APIC IDs: 0-1",
                                      "  Microcode revision: not readable"}));
  EXPECT_NE(
      std::find(Unguarded.Report.begin(), Unguarded.Report.end(), "  MSRs: not readable (no #GP guard: EFI_NOT_FOUND)"),
      Unguarded.Report.end());
}

TEST(LogicalProcessors, WalkBoundFitsTheAnswerSets) {
  // Every processor records its answers into a set of kMaxCpuidAnswers.
  EXPECT_LE(WorstCaseQueries(kOptionAllLeaves), kMaxCpuidAnswers);
}

}  // namespace

namespace {

// With -a and -c, the check covers the processors that MP Services reached,
// each verdict made on its own processor: the one that timed out and the
// disabled one are not among them; the section is the one the tool prints
// for the same answers.
TEST(LogicalProcessors, TheCheckCoversTheProcessorsThatAnswered) {
  std::vector<FakeProcessor> Processors = SixProcessors();
  CpuidAnswer Leaf1 = Processors[4].Cpu.Answer(0x01, 0, false);
  Processors[4].Cpu.Set(0x01, Leaf1.Eax, Leaf1.Ebx, Leaf1.Ecx & ~(1u << 17), Leaf1.Edx);  // no PCID
  const SectionRun R = RunAll(Processors, 0, true, 0, u"tarvik.efi -a -c");
  EXPECT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_FALSE(R.FirmwareUsedOnAp);
  EXPECT_EQ(R.OutstandingPools, 1u) << "only the timed-out processor's abandoned scratch";
  const auto At =
      std::find_if(R.Section.begin(), R.Section.end(), [](const std::string &L) { return L.rfind("Check: ", 0) == 0; });
  ASSERT_NE(At, R.Section.end());
  const std::vector<std::string> Check(At, R.Section.end());
  HostCheck Host;
  for (size_t I : {0u, 1u, 2u, 4u}) {
    Host.Verdicts.push_back(CheckOf(Processors[I].Cpu, static_cast<uint32_t>(I)));
  }
  EXPECT_EQ(Check, SplitCrLf(RenderCheck(Host, true)));
  EXPECT_NE(std::find(Check.begin(), Check.end(), "  uniform: leaf 0x01 sub-leaf 0 ECX differs on processors 4"),
            Check.end());
  EXPECT_NE(std::find(Check.begin(), Check.end(), "  xsave: avx without XCR0 component 2 on processors 0-2, 4"),
            Check.end());
  // The check's queries do not change the kinds: their records are the
  // same on every processor of a kind.
  EXPECT_EQ(std::vector<std::string>(R.Section.begin(), At), RunAll(Processors, 0).Section);
}

}  // namespace

namespace {

// With -a -c -m each verdict carries its processor's revision: the check
// ends with the microcode rule's finding, the same bytes the tool prints
// for the same verdicts; with -a -c alone no MSR is read and the rule is
// silent.
TEST(LogicalProcessors, TheCheckNamesTheProcessorOfAnotherRevisionWithMachineState) {
  FakeMsrs Old, New;
  Old.Set(0x8B, 0x000000F000000000ull);
  New.Set(0x8B, 0x000000F100000000ull);
  std::vector<FakeProcessor> Processors = {{SmallCpu(0, false), 0}, {SmallCpu(1, false), 1}, {SmallCpu(2, false), 2}};
  FakeMsrs *Revisions[] = {&Old, &New, &Old};
  HostCheck Host;
  for (size_t I = 0; I < Processors.size(); ++I) {
    Processors[I].Msrs = Revisions[I];
    Processors[I].Cpu.Set(0x00, 0x0B, 0x756E6547, 0x6C65746E, 0x49656E69);  // GenuineIntel
    Host.Verdicts.push_back(CheckOf(Processors[I].Cpu, static_cast<uint32_t>(I)));
  }
  const auto CheckOfRun = [](const SectionRun &R) {
    const auto At = std::find_if(
        R.Section.begin(), R.Section.end(), [](const std::string &L) { return L.rfind("Check: ", 0) == 0; });
    return std::vector<std::string>(At, R.Section.end());
  };
  SetMsrSource(&Old);
  ClearMsrLog();
  const std::vector<std::string> Plain = CheckOfRun(RunAll(Processors, 0, true, 0, u"tarvik.efi -a -c"));
  EXPECT_TRUE(MsrLog().empty());
  EXPECT_EQ(Plain, SplitCrLf(RenderCheck(Host, true)));
  const SectionRun R = RunAll(Processors, 0, true, 0, u"tarvik.efi -a -c -m");
  SetMsrSource(nullptr);
  ClearMsrLog();
  EXPECT_EQ(R.OutstandingPools, 0u);
  const std::vector<std::string> Check = CheckOfRun(R);
  ASSERT_FALSE(Check.empty());
  EXPECT_EQ(Check.back(), "  microcode: revision differs on processors 1");
  for (size_t I = 0; I < Processors.size(); ++I) {
    Host.Verdicts[I].RevisionState = MsrReading::Read;
    Host.Verdicts[I].Revision = I == 1 ? 0xF1 : 0xF0;
  }
  EXPECT_EQ(Check, SplitCrLf(RenderCheck(Host, true)));
  EXPECT_EQ(Check.size(), Plain.size() + 1);
}

}  // namespace

namespace {

// With -c as well, a pool that fails anywhere leaks nothing, and the check
// still comes last: over the processors reached, or over the running one
// alone when the verdicts' memory could not be had.
TEST(LogicalProcessors, PoolFailureWithTheCheckLeaksNothingAndStillChecks) {
  std::vector<FakeProcessor> Processors = SixProcessors();
  Processors[3].Does = Behaviour::Answers;
  const SectionRun Whole = RunAll(Processors, 0, true, 0, u"tarvik.efi -a -c");
  ASSERT_EQ(Whole.OutstandingPools, 0u);
  for (size_t N = 1; N <= Whole.Allocations; ++N) {
    const SectionRun R = RunAll(Processors, 0, true, N, u"tarvik.efi -a -c");
    EXPECT_EQ(R.OutstandingPools, 0u) << N;
    EXPECT_FALSE(R.BadFree) << N;
    const bool Checked = std::any_of(
        R.Section.begin(), R.Section.end(), [](const std::string &L) { return L.rfind("Check: ", 0) == 0; });
    // Only the Print call of the check's own first line can take it away.
    EXPECT_TRUE(Checked || R.Section.size() + R.Report.size() + 1 == Whole.Section.size() + Whole.Report.size()) << N;
  }
}

}  // namespace

// The boot stick on these processors: the console's report, and the file it
// saved (UCS-2 after its byte-order mark, as 8-bit text).
struct StickFile {
  std::string Console;
  std::string Saved;
};

StickFile RunStickOn(std::vector<FakeProcessor> &Processors, size_t Running, bool WithMp) {
  TestFirmware Firmware;
  FakeVolume Volume;
  Volume.AttachTo(Firmware);
  Firmware.PressKey(u' ');
  if (WithMp) {
    FakeMpServices Mp(Firmware, Processors, Running);
    RunStickEdition(Firmware, Processors[Running].Cpu);
  } else {
    RunStickEdition(Firmware, Processors[Running].Cpu);
  }
  StickFile F;
  F.Console = Firmware.Text();
  // The line after the report says where it was saved.
  F.Console.resize(F.Console.rfind("Report saved as "));
  const auto Files = Volume.List("tarvik");
  EXPECT_EQ(Files.size(), 1u);
  if (Files.size() == 1) {
    const std::vector<UINT8> Bytes = Volume.Contents().at("tarvik\\" + Files[0]).Bytes;
    for (size_t I = 2; I + 1 < Bytes.size(); I += 2) {
      F.Saved += static_cast<char>(Bytes[I]);
    }
  }
  return F;
}

std::string WithLf(std::string Text) {
  Text.erase(std::remove(Text.begin(), Text.end(), '\r'), Text.end());
  return Text;
}

// The Linux tool's run on the saved file: with the stick's options unless
// others are given (the file's path comes last).
ToolRun ToolOn(const std::string &Saved, std::vector<std::string> Args = {"--all", "--check", "-l", "-m", "-s"}) {
  const std::string Path = testing::TempDir() + "tarvik-raw-answers.txt";
  FILE *File = std::fopen(Path.c_str(), "wb");
  EXPECT_NE(File, nullptr);
  if (File == nullptr) {
    return {};
  }
  std::fwrite(Saved.data(), 1, Saved.size(), File);
  std::fclose(File);
  Args.push_back(Path);
  ToolRun Run = RunTool(Args, "0");
  std::remove(Path.c_str());
  return Run;
}

// What the Linux tool prints for the saved file with the stick's options.
std::string ReadBack(const std::string &Saved) {
  const ToolRun Run = ToolOn(Saved);
  // 1 says the check has findings.
  EXPECT_LE(Run.Status, 1) << Run.Err;
  EXPECT_EQ(Run.Err, "");
  return Run.Out;
}

// The stick's file holds the console's report, then its Raw answers, from
// which the Linux tool prints every line of the report again: kinds,
// processors that did not answer or are disabled, the listing's note, the
// check over every processor, and answers that no report line shows.
TEST(LogicalProcessors, TheSticksFileReadsBackLineForLineFromItsRawAnswers) {
  std::vector<FakeProcessor> Apart = SixProcessors();
  // Of kind 1 by its report, but its leaf 7 EDX (which no line shows)
  // holds AVX512-FP16: only its own answers give the check that.
  Apart[1].Cpu.Set(0x07, 0, 0, 0, 0, 1u << 23);
  const struct {
    const char *Name;
    std::vector<FakeProcessor> Processors;
    size_t Running;
    bool WithMp;
    std::vector<std::string> RawLines;  // lines the Raw answers must hold
  } Cases[] = {
      {"kinds, no answer, disabled",
       SixProcessors(),
       0,
       true,
       {"CPU 1:", "  Other answers as CPU 0", "CPU 3:", "  No answer", "  APIC ID: 0x00000009", "  Disabled"}},
      {"an answer no line shows",
       Apart,
       0,
       true,
       {"   0x00000007 0x00: eax=0x00000000 ebx=0x00000000 ecx=0x00000000 edx=0x00800000"}},
      {"running processor 2", SixProcessors(), 2, true, {"CPU 0:"}},
      {"no MP Services",
       SixProcessors(),
       0,
       false,
       {"  Note: No MP Services protocol: only the running processor is listed"}},
  };
  for (auto C : Cases) {
    SCOPED_TRACE(C.Name);
    const StickFile F = RunStickOn(C.Processors, C.Running, C.WithMp);
    const size_t Raw = F.Saved.find("\r\nRaw answers\r\n");
    ASSERT_NE(Raw, std::string::npos);
    EXPECT_EQ(F.Saved.substr(0, Raw + 2), F.Console) << "the console's lines, then the Raw answers";
    EXPECT_EQ(F.Console.find("Raw answers"), std::string::npos) << "the console never shows them";
    const std::string RawPart = F.Saved.substr(Raw);
    for (const std::string &Line : C.RawLines) {
      EXPECT_NE(RawPart.find("\r\n" + Line + "\r\n"), std::string::npos) << Line;
    }
    EXPECT_EQ(ReadBack(F.Saved), WithLf(F.Console));
    // Every register is there: hwloc's dump of each processor that
    // answered; one that did not is named and left out.
    const std::string Dir = testing::TempDir() + "tarvik-raw-hwloc";
    std::filesystem::remove_all(Dir);
    const ToolRun Hwloc = ToolOn(F.Saved, {"--hwloc", Dir});
    const bool NoneSilent = C.WithMp && C.Processors.size() > 4;
    EXPECT_EQ(Hwloc.Status, NoneSilent ? 1 : 0) << Hwloc.Err;
    if (NoneSilent) {
      EXPECT_NE(Hwloc.Err.find("tarvik: CPU 3 cannot be rebuilt: it did not answer; left out\n"), std::string::npos)
          << Hwloc.Err;
    }
    size_t Pus = 0;
    for (const auto &Entry : std::filesystem::directory_iterator(Dir)) {
      Pus += Entry.path().filename().string().rfind("pu", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(Pus, C.WithMp ? 4u : 1u);
    std::filesystem::remove_all(Dir);
  }
}

// The bound of the note on the file's size: 448 logical processors of one
// kind (8 sockets of an Ice Lake Xeon, 28 cores of 2 threads each), each
// its own APIC ID, fit the disk image's volume (1802240 bytes free).
TEST(LogicalProcessors, RawAnswersOfManyProcessorsOfOneKindStaySmall) {
  DumpCpu Xeon;
  std::string Error;
  ASSERT_TRUE(LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/GenuineIntel00606C1_ICX_01v_CPUID.txt", Xeon, Error))
      << Error;
  std::vector<FakeProcessor> Processors;
  for (UINT32 I = 0; I < 448; ++I) {
    DumpCpu Cpu = Xeon;
    for (const auto &[Key, A] : Xeon.Entries()) {
      if (Key.first == 0x01) {
        Cpu.Set(Key.first, Key.second, A.Eax, (A.Ebx & 0x00FFFFFF) | ((I & 0xFF) << 24), A.Ecx, A.Edx);
      } else if (Key.first == 0x0B || Key.first == 0x1F) {
        Cpu.Set(Key.first, Key.second, A.Eax, A.Ebx, A.Ecx, I);
      }
    }
    Processors.push_back({Cpu, I});
  }
  const StickFile F = RunStickOn(Processors, 0, true);
  const size_t Raw = F.Saved.find("\r\nRaw answers\r\n");
  ASSERT_NE(Raw, std::string::npos);
  ASSERT_NE(F.Console.find("Logical processors: 448 (1 kind)"), std::string::npos);
  EXPECT_EQ(ReadBack(F.Saved), WithLf(F.Console));
  const size_t FileBytes = 2 + 2 * F.Saved.size();
  const size_t RawBytes = 2 * (F.Saved.size() - Raw - 2);
  std::printf("448 processors of one kind: file %zu bytes, Raw answers %zu bytes\n", FileBytes, RawBytes);
  EXPECT_LT(FileBytes, 1802240u / 2) << "two such files fit the disk image's volume";
}
