// The machine state section (tarvik.efi -m) on fake processors whose MSRs
// answer from a table: which MSRs each vendor and family has read (from
// the access log: nothing outside its gate), the lines, a #GP on each MSR
// under the guard, the guard's registration, and no MSR at all without -m.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "CpuArch.h"
#include "DumpReader.h"
#include "MachineState.h"
#include "Msr.h"
#include "MsrSource.h"
#include "ReportModel.h"
#include "Tarvik.h"
#include "TestFirmware.h"
#include "TestSupport.h"
#include "Tool.h"

namespace {

// The feature bits the gates look at, each in its own register: this one in EDX of leaf 1, the
// next two in ECX of leaf 1, the last in EDX of leaf 7. Processor() takes the registers in the
// order EAX, ECX, EDX, so a flag passed one place off lands in the wrong register without a
// compile error.
constexpr uint32_t kApicFlag = 1u << 9;
constexpr uint32_t kVmxFlag = 1u << 5;
constexpr uint32_t kSmxFlag = 1u << 6;
constexpr uint32_t kArchCapabilitiesFlag = 1u << 29;

// Builds a processor from three leaves. Leaf 7 is stored whatever MaxBasic says, so a case can
// pass MaxBasic 6 with a leaf 7 bit set and check that the basic limit, not the mere presence of
// the leaf, decides whether the bit counts.
DumpCpu Processor(const VendorSignature &V, uint32_t Leaf1Eax, uint32_t Leaf1Ecx, uint32_t Leaf1Edx,
                  uint32_t MaxBasic = 7, uint32_t Leaf7Edx = 0) {
  DumpCpu Cpu;
  Cpu.Set(0x00, MaxBasic, V.Ebx, V.Ecx, V.Edx);
  Cpu.Set(0x01, Leaf1Eax, 0, Leaf1Ecx, Leaf1Edx);
  // One argument more than the calls above: subleaf 0 stands between the leaf and its four
  // registers.
  Cpu.Set(0x07, 0, 0, 0, 0, Leaf7Edx);
  return Cpu;
}

// Every MSR of the section, answering.
FakeMsrs AllMsrs(uint64_t Revision = 0x000000F000000000ull) {
  FakeMsrs Msrs;
  // The revision sits in the upper half of its MSR for Intel: 0x000000F000000000 prints as
  // 000000F0. In 0xFEE00900 bits 8 and 11 are set (BSP and global enable) over the base page
  // FEE00. The 0x5 sets Lock and VMX_OutsideSMX. Later tests compare against these values in hex
  // and in decimal, so a change here must be carried into their expected text.
  Msrs.Set(MSR_IA32_BIOS_SIGN_ID, Revision)
      .Set(MSR_IA32_APIC_BASE, 0xFEE00900)
      .Set(MSR_IA32_FEATURE_CONTROL, 0x5)
      .Set(MSR_IA32_ARCH_CAPABILITIES, 0x0000000100000029ull);
  return Msrs;
}

// What one run leaves behind, copied out of the fakes before they go out of scope, so the tests
// can look at it afterwards.
struct MachineRun {
  std::vector<std::string> Report;   // every line
  std::vector<std::string> Section;  // from "Machine state" to the end
  std::vector<MsrAccess> Log;
  // Registrations and removals are counted apart from HandlerLeft: a balanced pair of 1 and 1
  // shows that the guard was put in once for the whole section, and 0 and 0 that it was never put
  // in.
  size_t Registrations = 0;
  size_t Removals = 0;
  bool HandlerLeft = false;
};

// How the firmware stands towards the #GP guard: Offered has the CPU protocol with its vector
// free, None has no such protocol (reported as EFI_NOT_FOUND), and VectorHeld has the protocol
// with a handler already on the vector (reported as EFI_ALREADY_STARTED).
enum class Guard { Offered, None, VectorHeld };

// Runs the whole application once on fake firmware and gathers its output, the MSR log and the
// handler's state. The MSR source and the log are shared by the whole process, so both are set up
// before the run and put back after it; otherwise one test's accesses would show up in the next
// one's log.
MachineRun RunMachineState(DumpCpu &Cpu, MsrSource &Msrs, Guard G = Guard::Offered,
                           const std::u16string &Line = u"tarvik.efi -m") {
  TestFirmware Firmware;
  Firmware.SetCommandLine(Line);
  FakeCpuArch Cpus;
  if (G != Guard::None) {
    Firmware.InstallProtocol(EFI_CPU_ARCH_PROTOCOL_GUID, Cpus.Protocol());
  }
  // Taken before the application starts, so that its own registration is the one that finds the
  // vector in use.
  if (G == Guard::VectorHeld) {
    Cpus.HoldVector();
  }
  SetMsrSource(&Msrs);
  ClearMsrLog();
  RunApplication(Firmware, Cpu);
  // The source belongs to the caller and is usually a local of a test; leaving the pointer set
  // would let a later access reach a destroyed object.
  SetMsrSource(nullptr);
  MachineRun R;
  // Copied before the log is cleared. The log is kept apart from the source, so it also holds
  // accesses answered by sources other than FakeMsrs.
  R.Log = MsrLog();
  ClearMsrLog();
  R.Registrations = Cpus.Registrations();
  R.Removals = Cpus.Removals();
  R.HandlerLeft = Cpus.Handler() != nullptr;
  // Once the title is seen, In stays true, so Section runs to the end of the report. Without a
  // title Section stays empty, which is how the test without -m sees that nothing was printed.
  bool In = false;
  R.Report = SplitCrLf(Firmware.Text());
  for (const std::string &L : R.Report) {
    In = In || L == "Machine state";
    if (In) {
      R.Section.push_back(L);
    }
  }
  return R;
}

// The accesses as (written, MSR) in order.
std::vector<std::pair<bool, uint32_t>> Accesses(const MachineRun &R) {
  // Only direction and index are kept, in the order made. Comparing these lists therefore checks
  // the order and the absence of extra accesses as well as the set of MSRs; refusals are checked
  // from the log itself.
  std::vector<std::pair<bool, uint32_t>> Out;
  for (const MsrAccess &A : R.Log) {
    Out.emplace_back(A.Write, A.Index);
  }
  return Out;
}

// Shorthand for the expected lists, giving the same pairs that Accesses() builds: true marks a
// write.
constexpr std::pair<bool, uint32_t> Wrote(uint32_t Index) { return {true, Index}; }
constexpr std::pair<bool, uint32_t> Read(uint32_t Index) { return {false, Index}; }

// Each case pairs a processor with the exact list of accesses it may cause. All the MSRs answer
// here, so an access outside a gate would succeed quietly and show only in the log.
TEST(MachineStateTest, EachVendorAndFamilyReadsOnlyWhatItsGatesAllow) {
  struct Case {
    const char *Name;
    DumpCpu Cpu;
    std::vector<std::pair<bool, uint32_t>> Expected;
  };
  // The family comes from leaf 1 EAX: bits 8 to 11, plus the extended family from bit 20 up when
  // those bits are 0xF. So 0x406E3 is family 6, 0x870F10 is 0xF + 8 = 0x17, and 0x20F12, with an
  // extended family of 0, stays 0xF. On Intel the revision takes a write of 0 to MSR 0x8B before
  // the read; on AMD and Hygon the read stands alone.
  std::vector<Case> Cases = {
      {"Intel family 5 (P55C): no revision, no APIC base before the P6", Processor(kIntel, 0x543, 0, kApicFlag, 1), {}},
      {"Intel family 6 without VMX or SMX",
       Processor(kIntel, 0x406E3, 0, kApicFlag),
       {Wrote(0x8B), Read(0x8B), Read(0x1B)}},
      {"Intel family 6 with VMX",
       Processor(kIntel, 0x406E3, kVmxFlag, kApicFlag),
       {Wrote(0x8B), Read(0x8B), Read(0x1B), Read(0x3A)}},
      {"Intel family 6 with SMX only",
       Processor(kIntel, 0x406E3, kSmxFlag, kApicFlag),
       {Wrote(0x8B), Read(0x8B), Read(0x1B), Read(0x3A)}},
      {"Intel family 6 with ARCH_CAPABILITIES",
       Processor(kIntel, 0x606C1, 0, kApicFlag, 0x1B, kArchCapabilitiesFlag),
       {Wrote(0x8B), Read(0x8B), Read(0x1B), Read(0x10A)}},
      {"Intel family 6, a stale leaf 7 past the basic limit",
       Processor(kIntel, 0x6F2, 0, kApicFlag, 6, kArchCapabilitiesFlag),
       {Wrote(0x8B), Read(0x8B), Read(0x1B)}},
      {"Intel family 6 without an APIC", Processor(kIntel, 0x673, 0, 0, 3), {Wrote(0x8B), Read(0x8B)}},
      {"Intel family 0xF (Pentium 4)",
       Processor(kIntel, 0xF29, 0, kApicFlag, 2),
       {Wrote(0x8B), Read(0x8B), Read(0x1B)}},
      {"AMD family 0xF (K8): APIC base, no patch level read", Processor(kAmd, 0x20F12, 0, kApicFlag, 1), {Read(0x1B)}},
      {"AMD family 0x17: the patch level read, never written; VMX bit ignored",
       Processor(kAmd, 0x870F10, kVmxFlag, kApicFlag, 0x10),
       {Read(0x8B), Read(0x1B)}},
      {"Hygon family 0x18", Processor(kHygon, 0x900F00, 0, kApicFlag, 0xD), {Read(0x8B), Read(0x1B)}},
      {"Centaur family 6: no revision", Processor(kCentaur, 0x673, kVmxFlag, kApicFlag, 1), {Read(0x1B)}},
  };
  for (Case &C : Cases) {
    FakeMsrs Msrs = AllMsrs();
    const MachineRun R = RunMachineState(C.Cpu, Msrs);
    EXPECT_EQ(Accesses(R), C.Expected) << C.Name;
    // AllMsrs() answers for the four MSRs of the section, so a refusal here would mean that an
    // unlisted one was asked for.
    for (const MsrAccess &A : R.Log) {
      EXPECT_FALSE(A.Refused) << C.Name;
    }
    ASSERT_FALSE(R.Section.empty()) << C.Name;
    // Derived from the expected list, so the table needs no extra column. The comparison below
    // works both ways: the line must be there when the revision is not read, and must not be there
    // when it is.
    const bool RevisionRead = std::count(C.Expected.begin(), C.Expected.end(), Read(0x8B)) == 1;
    EXPECT_EQ(R.Section[1] == "  Microcode revision: not read on this processor", !RevisionRead) << C.Name;
  }
}

TEST(MachineStateTest, SectionShowsTheRevisionEachMsrAndItsFields) {
  DumpCpu Cpu = Processor(kIntel, 0x606C1, kVmxFlag, kApicFlag, 0x1B, kArchCapabilitiesFlag);
  FakeMsrs Msrs = AllMsrs();
  // A value with the base at its widest: the low bits 0xD00 set bits 8, 10 and 11, so BSP,
  // x2APIC_Enable and APIC_Global_Enable are all 1, and the value shifted right by 12 leaves the
  // ten digits FFFFFFFFFF.
  Msrs.Set(MSR_IA32_APIC_BASE, 0x000FFFFFFFFFFD00ull);
  const MachineRun R = RunMachineState(Cpu, Msrs);
  const std::vector<std::string> Expected = {
      "Machine state",
      "  Microcode revision: 000000F0",
      "  IA32_APIC_BASE (MSR 0000001B): 000FFFFFFFFFFD00",
      FieldLine("", "BSP", "1"),
      FieldLine("", "x2APIC_Enable", "1"),
      FieldLine("", "APIC_Global_Enable", "1"),
      FieldLine("", "APIC_Base", "FFFFFFFFFF"),
      "  IA32_FEATURE_CONTROL (MSR 0000003A): 0000000000000005",
      FieldLine("", "Lock", "1"),
      FieldLine("", "VMX_InsideSMX", "0"),
      FieldLine("", "VMX_OutsideSMX", "1"),
      FieldLine("", "SGX_LaunchControlEnable", "0"),
      FieldLine("", "SGX_GlobalEnable", "0"),
      "  IA32_ARCH_CAPABILITIES (MSR 0000010A): 0000000100000029",
  };
  ASSERT_GE(R.Section.size(), Expected.size());
  // The first 14 lines are compared word for word; what follows them is the field list of
  // IA32_ARCH_CAPABILITIES, checked by count and by its set bits instead.
  const auto Split = R.Section.begin() + static_cast<std::ptrdiff_t>(Expected.size());
  EXPECT_EQ(std::vector<std::string>(R.Section.begin(), Split), Expected);
  // 0x29: RDCL_NO, SKIP_L1DFL_VMENTRY and MDS_NO; bit 32 has no name.
  const std::vector<std::string> Capabilities(Split, R.Section.end());
  // One line for each named bit, set or not. A bit added to or dropped from the field table
  // changes this number.
  EXPECT_EQ(Capabilities.size(), 27u);
  for (const char *Set : {"RDCL_NO", "SKIP_L1DFL_VMENTRY", "MDS_NO"}) {
    EXPECT_NE(std::find(Capabilities.begin(), Capabilities.end(), FieldLine("", Set, "1")), Capabilities.end()) << Set;
  }
  // The loop above found three named bits at 1; a total of exactly three shows that the other
  // fields are 0 and that bit 32 added no line of its own.
  size_t Ones = 0;
  for (const std::string &L : Capabilities) {
    Ones += L.substr(L.size() - 3) == ": 1";
  }
  EXPECT_EQ(Ones, 3u);
  // The AMD patch level is EAX, a revision reads with eight digits.
  DumpCpu Amd = Processor(kAmd, 0x830F10, 0, kApicFlag, 0x10);
  // The upper half is 0 here and the lower half holds the level, the reverse of the Intel value,
  // so taking the wrong half would print 00000000.
  FakeMsrs AmdMsrs = AllMsrs(0x0000000001000065ull);
  EXPECT_EQ(RunMachineState(Amd, AmdMsrs).Section[1], "  Microcode revision: 01000065");
}

// Refuses one MSR at a time on a processor whose gates let all four be read. The refused one must
// turn into its "not readable" line while the rest of the section goes on.
TEST(MachineStateTest, GeneralProtectionOnAnyMsrCostsOneLineUnderTheGuard) {
  struct Case {
    const char *Name;
    uint32_t Refused;
    bool WriteOnly;  // only the write of 0 to MSR 0x8B is refused
    std::string Line;
  };
  const std::vector<Case> Cases = {
      {"revision read", 0x8B, false, "  Microcode revision: not readable"},
      {"revision write", 0x8B, true, "  Microcode revision: not readable"},
      {"APIC base", 0x1B, false, "  IA32_APIC_BASE (MSR 0000001B): not readable"},
      {"feature control", 0x3A, false, "  IA32_FEATURE_CONTROL (MSR 0000003A): not readable"},
      {"arch capabilities", 0x10A, false, "  IA32_ARCH_CAPABILITIES (MSR 0000010A): not readable"},
  };
  for (const Case &C : Cases) {
    DumpCpu Cpu = Processor(kIntel, 0x606C1, kVmxFlag, kApicFlag, 0x1B, kArchCapabilitiesFlag);
    FakeMsrs Msrs = AllMsrs();
    // For MSR 0x8B this stops the write of 0 that comes first on Intel, so "revision read" fails
    // as early as "revision write" does unless the value is put back as below.
    Msrs.Refuse(C.Refused);
    if (C.WriteOnly) {
      // Refuse() drops the value; the read would answer, the write does not.
      Msrs.Set(C.Refused, 0x000000F000000000ull);
      // Passes reads on to the fake and refuses just the write to 0x8B. The read behind it would
      // give 0x000000F000000000, so a sequence that ignored the failed write would print a
      // revision and fail the test.
      class WriteRefused : public MsrSource {
       public:
        explicit WriteRefused(FakeMsrs &Inner) : Inner_(Inner) {}
        bool Read(uint32_t I, uint64_t &V) override { return Inner_.Read(I, V); }
        bool Write(uint32_t I, uint64_t) override { return I != 0x8B; }

       private:
        // Holds a reference only; the fake is declared earlier in the same loop pass and so
        // outlives it.
        FakeMsrs &Inner_;
      } Source(Msrs);
      const MachineRun R = RunMachineState(Cpu, Source);
      EXPECT_EQ(R.Section[1], C.Line) << C.Name;
      // Four accesses: the write to 0x8B, then the reads of 0x1B, 0x3A and 0x10A. A fifth would be
      // the read of a revision whose preparing write had failed.
      EXPECT_EQ(R.Log.size(), 4u) << C.Name << ": the refused write, no read of the revision, three MSRs";
      // The checks below count refusals made by FakeMsrs itself, so this case ends here.
      continue;
    }
    const MachineRun R = RunMachineState(Cpu, Msrs);
    EXPECT_NE(std::find(R.Section.begin(), R.Section.end(), C.Line), R.Section.end()) << C.Name;
    size_t Refusals = 0;
    for (const MsrAccess &A : R.Log) {
      // Equality in both directions: Guarded marks an access whose fault the handler skipped, not
      // any access made while the guard was in place, so it must be false on those that answered.
      EXPECT_EQ(A.Refused, A.Guarded) << C.Name << ": every refusal skipped by the handler";
      Refusals += A.Refused;
    }
    EXPECT_EQ(Refusals, 1u) << C.Name;
    // The others still print their values.
    size_t Values = 0;
    for (const std::string &L : R.Section) {
      // Only the heading line of an MSR holds " (MSR ", so neither field lines nor the revision
      // line are counted. With the revision refused the three MSRs keep their values; with one of
      // the three refused, two are left.
      Values += L.find(" (MSR ") != std::string::npos && L.find("not readable") == std::string::npos;
    }
    EXPECT_EQ(Values, C.Refused == 0x8B ? 3u : 2u) << C.Name;
    EXPECT_EQ(R.Registrations, 1u) << C.Name;
    EXPECT_EQ(R.Removals, 1u) << C.Name;
    EXPECT_FALSE(R.HandlerLeft) << C.Name << ": the guard lasts only for the reads";
  }
}

// Without the guard a refused access would stop the machine: no access at
// all, the revision (where its gate holds) and the MSRs not readable, and
// the status that kept the guard away named as it came. Read back, the
// report is what it was.
TEST(MachineStateTest, WithoutTheGuardNoMsrIsTouchedAndTheLineSaysWhy) {
  struct Case {
    Guard G;
    DumpCpu Cpu;
    std::vector<std::string> Section;
  };
  std::vector<Case> Cases = {
      {Guard::None,
       Processor(kIntel, 0x406E3, kVmxFlag, kApicFlag),
       {"Machine state", "  Microcode revision: not readable", "  MSRs: not readable (no #GP guard: EFI_NOT_FOUND)"}},
      {Guard::VectorHeld,
       Processor(kAmd, 0x870F10, 0, kApicFlag, 0x10),
       {"Machine state",
        "  Microcode revision: not readable",
        "  MSRs: not readable (no #GP guard: EFI_ALREADY_STARTED)"}},
      {Guard::None,
       Processor(kCentaur, 0x673, kVmxFlag, kApicFlag, 1),
       {"Machine state",
        "  Microcode revision: not read on this processor",
        "  MSRs: not readable (no #GP guard: EFI_NOT_FOUND)"}},
  };
  // Taken by reference and not const, since RunMachineState() takes the processor as a non-const
  // reference.
  for (Case &C : Cases) {
    FakeMsrs Msrs = AllMsrs();
    const MachineRun R = RunMachineState(C.Cpu, Msrs, C.G);
    EXPECT_TRUE(R.Log.empty()) << C.Section.back();
    EXPECT_EQ(R.Section, C.Section);
    EXPECT_EQ(R.Registrations, 0u);
    EXPECT_EQ(R.Removals, 0u) << "a handler that is not ours stays";
    // The whole report, not just the section, put together again with plain line feeds, because
    // SplitCrLf() removed the firmware's line ends and RenderReport() is compared with this text
    // below.
    std::string Report;
    for (const std::string &L : R.Report) {
      Report += L + "\n";
    }
    DumpCpu Saved;
    std::string Error;
    ASSERT_TRUE(ParseDump(Report, "saved", Saved, Error)) << Error;
    ASSERT_NE(Saved.Machine(), nullptr);
    // Machine() of a parsed report stands in for the MSR source, so the saved section is printed
    // by the same code that prints a live one.
    EXPECT_EQ(RenderReport(Saved, false, false, Saved.Machine()), Report);
    // The JSON carries the reason as the line has it, and gives it back.
    const std::string Json = ReportJson(ModelOfReport(Report), nullptr);
    // The text after the opening bracket; the closing bracket is cut off in the check below. From
    // "(no #GP guard: EFI_NOT_FOUND)" the JSON must hold "no #GP guard: EFI_NOT_FOUND".
    const std::string Reason = C.Section.back().substr(C.Section.back().find('(') + 1);
    EXPECT_NE(Json.find("\"msrs_readable\":false,\"msrs_reason\":\"" + Reason.substr(0, Reason.size() - 1) + "\""),
              std::string::npos)
        << Json.substr(Json.find("\"machine\""));
    DumpCpu FromJson;
    ASSERT_TRUE(ParseDump(Json, "saved.json", FromJson, Error)) << Error;
    // The line feeds on both sides make this a match of the complete line, not of a part of it.
    EXPECT_NE(RenderReport(FromJson, false, false, FromJson.Machine()).find("\n" + C.Section.back() + "\n"),
              std::string::npos);
  }
}

// The handler knows its access's fault by the saved instruction pointer
// alone: at the armed instruction's label it resumes at the label past it;
// anywhere else, whatever the bytes there, and at the label while no
// access is armed, it stops the machine.
TEST(MachineStateTest, TheHandlerSkipsOnlyTheArmedInstructionAtItsLabel) {
  FakeCpuArch Cpus;
  TestFirmware Firmware;
  Firmware.InstallProtocol(EFI_CPU_ARCH_PROTOCOL_GUID, Cpus.Protocol());
  // InstallMsrGuard() takes no arguments, so the image handle and system table have to be handed
  // over before it is called.
  KeepFirmwareContext(Firmware.ImageHandle(), Firmware.SystemTable());
  ASSERT_EQ(InstallMsrGuard(), EFI_SUCCESS);
  ASSERT_NE(Cpus.Handler(), nullptr);
  // Plays the processor's part: calls the registered handler with a saved context whose
  // instruction pointer is At, then returns the pointer as the handler left it. A changed value is
  // where execution would go on. Where the handler would stop the machine, the fake throws
  // UnexpectedFault instead.
  const auto Raise = [&](const UINT8 *At) {
    EFI_SYSTEM_CONTEXT_X64 Saved = {};
    Saved.Rip = reinterpret_cast<UINT64>(At);
    EFI_SYSTEM_CONTEXT Context;
    Context.SystemContextX64 = &Saved;
    Cpus.Handler()(EXCEPT_IA32_GP_FAULT, Context);
    return Saved.Rip;
  };
  // No access has been made yet, so even the right addresses must not be skipped.
  for (const UINT8 *Label : {kRdmsrAt, kWrmsrAt}) {
    EXPECT_THROW(Raise(Label), UnexpectedFault) << "not armed";
  }
  // A processor whose every access faults at the place given.
  class FaultsAt : public MsrSource {
   public:
    explicit FaultsAt(std::function<UINT64()> Fault) : Fault_(std::move(Fault)) {}
    bool Read(uint32_t, uint64_t &) override {
      Resumed = Fault_();
      return true;
    }
    bool Write(uint32_t, uint64_t) override {
      Resumed = Fault_();
      return true;
    }
    // Set only when the handler returns; if it throws, the assignment is not reached and this
    // stays 0.
    UINT64 Resumed = 0;

   private:
    std::function<UINT64()> Fault_;
  };
  struct Case {
    const char *Name;
    const UINT8 *At;
    const UINT8 *Resume;  // a label: where its access resumes; elsewhere none
  };
  // The encodings of the two instructions placed in ordinary arrays: a handler that looked at the
  // bytes at the fault instead of its address would wrongly skip these.
  const UINT8 RdmsrBytes[] = {0x0F, 0x32};
  const UINT8 WrmsrBytes[] = {0x0F, 0x30};
  const Case Cases[] = {
      {"RDMSR at its label", kRdmsrAt, kRdmsrEnd},
      {"WRMSR at its label", kWrmsrAt, kWrmsrEnd},
      {"RDMSR's bytes elsewhere", RdmsrBytes, nullptr},
      {"WRMSR's bytes elsewhere", WrmsrBytes, nullptr},
  };
  for (const Case &C : Cases) {
    // Four places times two directions give eight runs, of which two are armed matches: the read
    // at kRdmsrAt and the write at kWrmsrAt. The other six must throw.
    for (const bool Write : {false, true}) {
      // Only the armed access's own label counts: a read's fault is never
      // at the WRMSR, nor a write's at the RDMSR.
      const bool Armed = C.At == (Write ? kWrmsrAt : kRdmsrAt);
      FaultsAt Source([&] { return Raise(C.At); });
      SetMsrSource(&Source);
      UINT64 Value = 0;
      if (!Armed) {
        EXPECT_THROW(Write ? WriteMsr(0x1B, 0) : ReadMsr(0x1B, &Value), UnexpectedFault) << C.Name;
      } else {
        // The access reports failure and execution resumes at the end label of the same
        // instruction, past it and not at it, where it would fault again.
        EXPECT_FALSE(Write ? WriteMsr(0x1B, 0) : ReadMsr(0x1B, &Value)) << C.Name;
        EXPECT_EQ(Source.Resumed, reinterpret_cast<UINT64>(C.Resume)) << C.Name;
      }
      // Source ends with this loop pass, so the shared pointer is cleared first.
      SetMsrSource(nullptr);
    }
  }
  // A fault thrown out of an access leaves it armed; one that answers
  // disarms it for the tests that follow.
  FakeMsrs Answers;
  // The last pass of the loop threw, so an access is still armed at this point; a read that
  // succeeds clears that state.
  Answers.Set(0x1B, 1);
  SetMsrSource(&Answers);
  UINT64 Value = 0;
  EXPECT_TRUE(ReadMsr(0x1B, &Value));
  SetMsrSource(nullptr);
  // Done while the fake firmware and its CPU protocol still exist, and the null handler shows that
  // the vector was given back.
  RemoveMsrGuard();
  EXPECT_EQ(Cpus.Handler(), nullptr);
}

TEST(MachineStateTest, WithoutTheOptionNoMsrIsTouchedAndNothingPrinted) {
  for (const char *Dump : {"GenuineIntel00606C1_ICX_01v", "AuthenticAMD0870F10_K17_Matisse"}) {
    DumpCpu Cpu;
    std::string Error;
    ASSERT_TRUE(LoadTestDump(std::string(Dump) + "_CPUID.txt", Cpu, Error)) << Error;
    FakeMsrs Msrs = AllMsrs();
    // The guard is on offer and the MSRs would answer, so the missing option is the only thing
    // that keeps them untouched. Two vendors are tried, as their revision sequences differ.
    const MachineRun R = RunMachineState(Cpu, Msrs, Guard::Offered, u"tarvik.efi -a -l");
    EXPECT_TRUE(R.Log.empty()) << Dump;
    EXPECT_TRUE(R.Section.empty()) << Dump;
    EXPECT_EQ(R.Registrations, 0u) << Dump;
  }
}

TEST(MachineStateTest, MsrsOutOfReachLeaveTheRevisionAndOneLine) {
  DumpCpu Cpu = Processor(kIntel, 0x406E3, kVmxFlag, kApicFlag);
  FakeMsrs Msrs = AllMsrs();
  // Unreachable covers the MSRs but not the revision, which still answers. This is the state of a
  // hosted system where the revision has another source than the MSR device.
  Msrs.SetUnreachable("permission denied: run as root");
  const MachineRun R = RunMachineState(Cpu, Msrs);
  EXPECT_EQ(
      R.Section,
      (std::vector<std::string>{
          "Machine state", "  Microcode revision: 000000F0", "  MSRs: not readable (permission denied: run as root)"}));
  // The APIC base and, with VMX set, the feature control would pass their gates; neither is tried
  // once the source says it is out of reach.
  EXPECT_EQ(Accesses(R), (std::vector<std::pair<bool, uint32_t>>{Wrote(0x8B), Read(0x8B)}));
}

TEST(MachineStateTest, CpuInfoGivesEachCpuItsOwnMicrocodeField) {
  // Entries are parted by blank lines. Entry 2 has no microcode field but is followed by one that
  // has, so a search running past the blank line would take the wrong value. Entry 3 holds 2^36,
  // too large for a 32-bit revision, and the digits come in both cases.
  const std::string CpuInfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmicrocode\t: 0xf0\n\n"
      "processor\t: 1\nvendor_id\t: GenuineIntel\nmicrocode\t: 0xF1\n\n"
      "processor\t: 2\nvendor_id\t: GenuineIntel\n\n"
      "processor\t: 3\nmicrocode\t: 0x1000000000\n";
  uint32_t Revision = 0;
  ASSERT_TRUE(CpuInfoMicrocode(CpuInfo, 0, Revision));
  EXPECT_EQ(Revision, 0xF0u);
  ASSERT_TRUE(CpuInfoMicrocode(CpuInfo, 1, Revision));
  EXPECT_EQ(Revision, 0xF1u);
  EXPECT_FALSE(CpuInfoMicrocode(CpuInfo, 2, Revision)) << "no field";
  EXPECT_FALSE(CpuInfoMicrocode(CpuInfo, 3, Revision)) << "more than 32 bits";
  EXPECT_FALSE(CpuInfoMicrocode(CpuInfo, 9, Revision)) << "no such CPU";
}

// LiveMsrs over stand-ins for /proc/cpuinfo and /dev/cpu/N/msr (a file
// read at the MSR's index as the msr driver is): the revision from the
// CPU's own entry, never written, the other MSRs from the device; without
// the device, nothing but the revision.
TEST(MachineStateTest, LiveMsrsTakeTheRevisionFromCpuInfoAndTheRestFromTheDevice) {
  const std::string Dir = ::testing::TempDir();
  const std::string CpuInfo = Dir + "/tarvik-machine-state-cpuinfo";
  const std::string Device = Dir + "/tarvik-machine-state-msr";
  {
    std::FILE *F = std::fopen(CpuInfo.c_str(), "w");
    ASSERT_NE(F, nullptr);
    std::fputs("processor\t: 0\nmicrocode\t: 0xf0\n\nprocessor\t: 1\nmicrocode\t: 0xf1\n", F);
    std::fclose(F);
    F = std::fopen(Device.c_str(), "wb");
    ASSERT_NE(F, nullptr);
    const uint64_t ApicBase = 0xFEE00900;
    // The offset is the MSR number, as with the real device: eight bytes from offset 27 make a
    // file of 35 bytes. A read at 0x3A, which is 58, then falls past its end.
    std::fseek(F, MSR_IA32_APIC_BASE, SEEK_SET);
    std::fwrite(&ApicBase, sizeof ApicBase, 1, F);
    std::fclose(F);
  }
  // CPU 1, so the revision must be the second entry's f1 and not the first one's f0.
  LiveMsrs Live(1, CpuInfo, Device);
  ASSERT_TRUE(Live.Reachable());
  DumpCpu Cpu = Processor(kIntel, 0x406E3, kVmxFlag, kApicFlag);
  const MachineRun R = RunMachineState(Cpu, Live);
  EXPECT_EQ(R.Section[1], "  Microcode revision: 000000F1");
  EXPECT_EQ(R.Section[2], "  IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900");
  // Past the end of the stand-in the driver's read fails, as for an MSR
  // the processor refuses.
  EXPECT_EQ(R.Section.back(), "  IA32_FEATURE_CONTROL (MSR 0000003A): not readable");
  // CPU 0 this time, with the same cpuinfo but no device: the revision changes to f0, and the
  // reason names the path that was given.
  LiveMsrs Unreachable(0, CpuInfo, Dir + "/no-such-device");
  EXPECT_FALSE(Unreachable.Reachable());
  EXPECT_EQ(RunMachineState(Cpu, Unreachable).Section,
            (std::vector<std::string>{
                "Machine state",
                "  Microcode revision: 000000F0",
                "  MSRs: not readable (" + Dir + "/no-such-device is missing: modprobe msr, as root)"}));
  std::remove(CpuInfo.c_str());
  std::remove(Device.c_str());
}

// The MSRs line says which of the two a user lacks, and what to do.
TEST(MachineStateTest, AnMsrDeviceThatDoesNotOpenSaysWhatIsMissing) {
  // Three error codes mean that there is no device behind the path, two that the user may not open
  // it. Any other falls back to the path and the system's own error text, as EIO shows.
  const struct {
    int Error;
    std::string Reason;
  } Cases[] = {
      {ENOENT, "/dev/cpu/0/msr is missing: modprobe msr, as root"},
      {ENXIO, "/dev/cpu/0/msr is missing: modprobe msr, as root"},
      {ENODEV, "/dev/cpu/0/msr is missing: modprobe msr, as root"},
      {EACCES, "permission denied: run as root"},
      {EPERM, "permission denied: run as root"},
      {EIO, "/dev/cpu/0/msr: Input/output error"},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(MsrDeviceReason("/dev/cpu/0/msr", C.Error), C.Reason) << C.Error;
  }
}

// A report with the section, read back by the tool with -m, is printed
// again as it was: the fixed point of the text view. Without -m the tool
// prints the report without the section.
TEST(MachineStateTest, TheToolReadsTheSectionOfASavedReportBack) {
  DumpCpu Cpu = Processor(kIntel, 0x606C1, kVmxFlag, kApicFlag, 0x1B, kArchCapabilitiesFlag);
  FakeMsrs Msrs = AllMsrs();
  // One refused MSR among readable ones, so the round trip covers a "not readable" line next to
  // lines with values and fields.
  Msrs.Refuse(MSR_IA32_FEATURE_CONTROL);
  const std::string Report = RenderReport(Cpu, false, false, &Msrs);
  ASSERT_NE(Report.find("  IA32_FEATURE_CONTROL (MSR 0000003A): not readable\n"), std::string::npos);
  DumpCpu Saved;
  std::string Error;
  ASSERT_TRUE(ParseDump(Report, "saved", Saved, Error)) << Error;
  ASSERT_NE(Saved.Machine(), nullptr);
  EXPECT_EQ(RenderReport(Saved, false, false, Saved.Machine()), Report);
  // The section is the last part of the report, so the report without it is the text up to its
  // title.
  EXPECT_EQ(RenderReport(Saved, false, false), Report.substr(0, Report.find("Machine state\n")));
  FakeMsrs Unreachable = AllMsrs();
  Unreachable.SetUnreachable("/dev/cpu/0/msr is missing: modprobe msr, as root");
  // The short form, where one line with a reason stands for all the MSRs, has to survive the round
  // trip as well.
  const std::string Short = RenderReport(Cpu, false, false, &Unreachable);
  DumpCpu SavedShort;
  ASSERT_TRUE(ParseDump(Short, "saved", SavedShort, Error)) << Error;
  EXPECT_EQ(RenderReport(SavedShort, false, false, SavedShort.Machine()), Short);
  // A collection dump holds none.
  DumpCpu Collected;
  ASSERT_TRUE(LoadTestDump("GenuineIntel00406E3_Skylake_CPUID.txt", Collected, Error)) << Error;
  EXPECT_EQ(Collected.Machine(), nullptr);
}

// Every damaged line of a saved report's section is an error naming its
// line, as a damaged query line is: none is passed over or read as 0.
TEST(MachineStateTest, EveryLineOfTheSectionIsStrict) {
  // Starts from a good report and damages one place in it for each case. The error must name the
  // exact line, so the cases depend on the layout: title, revision, IA32_APIC_BASE with its four
  // fields, then IA32_FEATURE_CONTROL on the seventh line after the title.
  DumpCpu Cpu = Processor(kIntel, 0x606C1, kVmxFlag, kApicFlag, 0x1B, kArchCapabilitiesFlag);
  FakeMsrs Msrs = AllMsrs();
  const std::string Report = RenderReport(Cpu, false, false, &Msrs);
  const size_t At = Report.find("Machine state\n");
  ASSERT_NE(At, std::string::npos);
  // The title's line number counted from 1: the line feeds before it, plus one.
  const size_t Title = size_t(std::count(Report.begin(), Report.begin() + std::ptrdiff_t(At), '\n')) + 1;
  const std::string Revision = "  Microcode revision: 000000F0\n";
  const std::string Apic = "  IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900\n";
  const std::string Unreachable = "  MSRs: not readable (permission denied: run as root)\n";
  // 14 is the length of the title with its line feed. This pins the two lines that the cases below
  // replace, so a change in layout fails here and not in a confusing way further down.
  ASSERT_EQ(Report.substr(At + 14, Revision.size() + Apic.size()), Revision + Apic);
  // Its line and its fields.
  const size_t FeatureControlAt = Report.find("  IA32_FEATURE_CONTROL (MSR 0000003A)");
  // From its heading up to the next MSR's heading, so removing this text takes away the heading
  // and its five fields together.
  const std::string FeatureControl =
      Report.substr(FeatureControlAt, Report.find("  IA32_ARCH_CAPABILITIES") - FeatureControlAt);
  struct Case {
    // The first match of Old is replaced by New, and the parser must then complain at the line
    // Line places below the title.
    std::string Old, New;
    // 0 is the title's own line, used as well for an MSR that is missing altogether, since it has
    // no line to point at.
    size_t Line;  // after the title's
    std::string Message;
  };
  const std::vector<Case> Cases = {
      {"revision: 000000F0", "revision: 00F0", 1, "the microcode revision must be 8 hex digits"},
      {"revision: 000000F0", "revision: 0000000F0", 1, "the microcode revision must be 8 hex digits"},
      {"revision: 000000F0", std::string("revision: 0000\0F0", 18), 1, "the microcode revision must be 8 hex"},
      {"Microcode revision: ", "Microcode revision ", 1, "not a line of the machine state section"},
      {": 00000000FEE00900", ": 0000000FEE00900", 2, "IA32_APIC_BASE (MSR 0000001B) must be 16 hex digits"},
      {": 00000000FEE00900", ": zzzz", 2, "IA32_APIC_BASE (MSR 0000001B) must be 16 hex digits"},
      {"(MSR 0000001B)", "(msr 0000001b)", 2, "not a line of the machine state section"},
      {"(MSR 0000001B)", "(MSR 1B)", 2, "malformed MSR line: expected 8 hex digits"},
      {"IA32_APIC_BASE (", "IA32_FEATURE_CONTROL (", 2, "MSR 0000001B is IA32_APIC_BASE, not IA32_FEATURE_CONTROL"},
      {"IA32_APIC_BASE (MSR 0000001B)", "IA32_FOO (MSR 00000010)", 2, "has no MSR 00000010 (IA32_FOO)"},
      {Revision,
       Revision + "  Microcode revision: 000000F1\n",
       2,
       "a second microcode revision line (the first is on line " + std::to_string(Title + 1) + ")"},
      {"  IA32_FEATURE_CONTROL (MSR 0000003A): 0000000000000005\n",
       Apic,
       7,
       "a second line of IA32_APIC_BASE (the first is on line " + std::to_string(Title + 2) + ")"},
      {Revision,
       Revision + Unreachable,
       3,
       "an MSR line after the line that says the MSRs are not readable (line " + std::to_string(Title + 2) + ")"},
      {Revision + Apic, Apic, 1, "the machine state section starts with its microcode revision line"},
      {"APIC_Base: FEE00", "APIC_Base: FEE0Z", 6, "malformed MSR field line"},
      {"Machine state\n", "Machine state \n", 0, "white space around the title \"Machine state\""},
      {Revision, std::string(1, '\0') + Revision, 1, "stray bytes before a line of the machine state section"},
      {Revision, "\xC2\xA0" + Revision.substr(1), 1, "stray bytes before a line of the machine state section"},
      {"Machine state\n",
       "Machine state\n" + Revision + "Machine state\n",
       2,
       "a second machine state section (the first is on line " + std::to_string(Title) + ")"},
      // The section against the CPUID answers of its report (leaf 0x01:
      // Intel family 6, VMX): what the reads print there, or an error.
      {"revision: 000000F0",
       std::string("revision: ") + kMicrocodeRevisionNotRead,
       1,
       "the microcode revision is missing, but the CPUID answers of its report let it be read"},
      {FeatureControl,
       "",
       0,
       "IA32_FEATURE_CONTROL (MSR 0000003A) is missing, but the CPUID answers of its report let it be read"},
      {"ECX:00000020  EDX:00000200",
       "ECX:00000000  EDX:00000200",
       7,
       "IA32_FEATURE_CONTROL (MSR 0000003A) is shown, but the CPUID answers of its report keep it from being read"},
      {"EAX:000606C1",
       "EAX:000505C1",
       1,
       "the microcode revision is shown, but the CPUID answers of its report keep it from being read"},
  };
  for (const Case &C : Cases) {
    std::string Damaged = Report;
    // In the section, or else in the report's leaves above it.
    const size_t From = Damaged.find(C.Old, At) != std::string::npos ? Damaged.find(C.Old, At) : Damaged.find(C.Old);
    ASSERT_NE(From, std::string::npos) << C.Old;
    Damaged.replace(From, C.Old.size(), C.New);
    DumpCpu Saved;
    std::string Error;
    EXPECT_FALSE(ParseDump(Damaged, "saved", Saved, Error)) << C.New;
    const std::string Where = "saved:" + std::to_string(Title + C.Line) + ": ";
    EXPECT_EQ(Error.substr(0, Where.size()), Where) << Error;
    EXPECT_NE(Error.find(C.Message), std::string::npos) << Error;
  }
  // A title with nothing of the section under it, at the end or before
  // another line.
  for (const std::string &After : {std::string(), std::string("Logical processors: 1 (1 kind)\n")}) {
    DumpCpu Saved;
    std::string Error;
    // Keeps the report up to and including the title line, then adds nothing or an unrelated line.
    EXPECT_FALSE(ParseDump(Report.substr(0, At + 14) + After, "saved", Saved, Error));
    EXPECT_NE(Error.find("an empty machine state section"), std::string::npos) << Error;
  }
}

// A revision not read ("not readable" under the gate, "not read on this
// processor" without it) reads back as it was, through the text, the JSON
// document and JSON Lines: never as the 0 the read sequence writes first.
TEST(MachineStateTest, ARevisionNotReadStaysNotRead) {
  // VMX and family 6 put this processor inside the revision's gate; the Centaur one lies outside
  // it, so the same refusing source must lead to a different line.
  DumpCpu Intel = Processor(kIntel, 0x406E3, kVmxFlag, kApicFlag);
  DumpCpu Centaur = Processor(kCentaur, 0x6F2, 0, kApicFlag);
  FakeMsrs Refused = AllMsrs();
  Refused.Refuse(MSR_IA32_BIOS_SIGN_ID);
  FakeMsrs Unlisted = AllMsrs();
  // Here MSR 0x8B is simply not in the table, unlike Refused, where Refuse() was called on it.
  // Both must end as "not readable".
  Unlisted = FakeMsrs().Set(MSR_IA32_APIC_BASE, 0xFEE00900);
  struct Case {
    DumpCpu *Cpu;
    FakeMsrs *Msrs;
    const char *Line;
  };
  const Case Cases[] = {
      {&Intel, &Refused, "  Microcode revision: not readable\n"},
      {&Intel, &Unlisted, "  Microcode revision: not readable\n"},
      {&Centaur, &Refused, "  Microcode revision: not read on this processor\n"},
  };
  for (const Case &C : Cases) {
    const std::string Report = RenderReport(*C.Cpu, false, false, C.Msrs);
    ASSERT_NE(Report.find(C.Line), std::string::npos) << Report.substr(Report.find("Machine state"));
    const std::string Json = ReportJson(ModelOfReport(Report), nullptr);
    // The two reasons for a missing revision share one JSON value, null. Which line to print again
    // is therefore settled by the CPUID leaves of the same document.
    ASSERT_NE(Json.find("\"machine\":{\"microcode\":null,"), std::string::npos) << Json;
    // The text, one JSON document, and two documents in a row. Each processor that comes back has
    // to render the same report.
    for (const std::string &Saved : {Report, Json, Json + Json}) {
      std::vector<DumpProcessor> Cpus;
      std::string Error;
      ASSERT_TRUE(ParseDumpProcessors(Saved, "saved", Cpus, Error)) << Error;
      for (DumpProcessor &P : Cpus) {
        ASSERT_NE(P.Cpu.Machine(), nullptr);
        EXPECT_EQ(RenderReport(P.Cpu, false, false, P.Cpu.Machine()), Report) << C.Line;
      }
    }
  }
}

// The JSON of 64-bit values reads back whole, up to 2^64-1; "msrs_readable"
// is true or false, and a number is written without leading zeros.
TEST(MachineStateTest, JsonOfTheSectionReadsBackWholeAndStrict) {
  DumpCpu Cpu = Processor(kIntel, 0x606C1, kVmxFlag, kApicFlag, 0x1B, kArchCapabilitiesFlag);
  FakeMsrs Msrs = AllMsrs();
  // 2^64-1, the largest value an MSR can hold. A reader that went through a double would round it,
  // and the report would not come back the same.
  Msrs.Set(MSR_IA32_ARCH_CAPABILITIES, ~uint64_t{0});
  const std::string Report = RenderReport(Cpu, false, false, &Msrs);
  const std::string Json = ReportJson(ModelOfReport(Report), nullptr);
  ASSERT_NE(Json.find("\"value\":18446744073709551615,"), std::string::npos);
  DumpCpu Saved;
  std::string Error;
  ASSERT_TRUE(ParseDump(Json, "saved.json", Saved, Error)) << Error;
  EXPECT_EQ(RenderReport(Saved, false, false, Saved.Machine()), Report);
  // Returns a copy of the good document with the first match of Old replaced. Old has to be
  // present: replace() on a position that was not found throws.
  const auto Replaced = [&Json](const std::string &Old, const std::string &New) {
    std::string Out = Json;
    Out.replace(Out.find(Old), Old.size(), New);
    return Out;
  };
  struct Case {
    std::string Document;
    std::string Message;
  };
  // Leaf 0x01 of family 5, in "registers" and in "hex".
  std::string Family5 = Replaced("\"eax\":394945,", "\"eax\":329153,");
  // 16 is the length of the replaced text, from the quote before eax to the quote after the
  // digits.
  Family5.replace(Family5.find("\"eax\":\"000606C1\""), 16, "\"eax\":\"000505C1\"");
  // The decimal numbers are those of the section: microcode 240 is 0xF0, MSR 27 is 0x1B and MSR 58
  // is 0x3A. The oversized value is 2^64, one more than fits in 64 bits.
  const std::vector<Case> Cases = {
      {Family5, "the microcode revision is shown, but the CPUID answers of its report keep it from being read"},
      {Replaced("18446744073709551615", "18446744073709551616"), "\"value\" (null or a 64-bit number)"},
      {Replaced("\"microcode\":240,", "\"microcode\":240,\"msrs_readable\":\"no\","),
       "\"msrs_readable\" must be true or false"},
      {Replaced("\"microcode\":240,", "\"microcode\":240,\"msrs_readable\":0,"),
       "\"msrs_readable\" must be true or false"},
      {Replaced("\"leaf\":1,", "\"leaf\":01,"), "malformed number"},
      {Replaced("{\"msr\":27,", "{\"msr\":16,"), "the machine state section has no MSR 16"},
      {Replaced("\"name\":\"IA32_APIC_BASE\"", "\"name\":\"IA32_FEATURE_CONTROL\""), "MSR 27 is \"IA32_APIC_BASE\""},
      {Replaced("{\"msr\":58,\"name\":\"IA32_FEATURE_CONTROL\"", "{\"msr\":27,\"name\":\"IA32_APIC_BASE\""),
       "IA32_APIC_BASE is given twice"},
      {Replaced("\"microcode\":240,", "\"microcode\":240,\"msrs_readable\":false,"),
       "an MSR where \"msrs_readable\" is false"},
      {Replaced("\"microcode\":240,", "\"microcode\":0240,"), "malformed number"},
  };
  for (const Case &C : Cases) {
    DumpCpu Bad;
    EXPECT_FALSE(ParseDump(C.Document, "saved.json", Bad, Error)) << C.Message;
    EXPECT_NE(Error.find(C.Message), std::string::npos) << Error;
  }
}

// The JSON view's "machine" member, and the report read back from it.
TEST(MachineStateTest, JsonHoldsTheMachineStateAndReadsBack) {
  // The expected text holds the values of AllMsrs() in decimal: 4276095232 is 0xFEE00900, and
  // 1043968 is its base page 0xFEE00. Bit 10 is clear in 0x900, so x2APIC_Enable is 0. A refused
  // MSR keeps its entry, with a null value and no fields, while an unreachable source gives an
  // empty list and the reason.
  DumpCpu Cpu = Processor(kIntel, 0x406E3, kVmxFlag, kApicFlag);
  FakeMsrs Msrs = AllMsrs();
  Msrs.Refuse(MSR_IA32_FEATURE_CONTROL);
  FakeMsrs Unreachable = AllMsrs();
  Unreachable.SetUnreachable("permission denied: run as root");
  struct Case {
    FakeMsrs *Source;
    std::string Machine;
  };
  const std::vector<Case> Cases = {
      {&Msrs,
       "\"machine\":{\"microcode\":240,\"msrs\":[{\"msr\":27,\"name\":\"IA32_APIC_BASE\",\"value\":4276095232,"
       "\"fields\":[{\"label\":\"BSP\",\"value\":1},{\"label\":\"x2APIC_Enable\",\"value\":0},"
       "{\"label\":\"APIC_Global_Enable\",\"value\":1},{\"label\":\"APIC_Base\",\"value\":1043968}]},"
       "{\"msr\":58,\"name\":\"IA32_FEATURE_CONTROL\",\"value\":null,\"fields\":[]}]}"},
      {&Unreachable,
       "\"machine\":{\"microcode\":240,\"msrs_readable\":false,\"msrs_reason\":\"permission denied: run as root\","
       "\"msrs\":[]}"},
  };
  for (const Case &C : Cases) {
    const std::string Report = RenderReport(Cpu, false, false, C.Source);
    const std::string Json = ReportJson(ModelOfReport(Report), nullptr);
    // The comma before and the brace after make sure that this is the complete last member of its
    // object, with nothing added behind the list.
    EXPECT_NE(Json.find("," + C.Machine + "}"), std::string::npos) << Json.substr(Json.find("\"machine\""));
    EXPECT_EQ(Json.find("\"sections\""), std::string::npos) << "the section is the machine member only";
    DumpCpu Saved;
    std::string Error;
    ASSERT_TRUE(ParseDump(Json, "saved.json", Saved, Error)) << Error;
    ASSERT_NE(Saved.Machine(), nullptr);
    EXPECT_EQ(RenderReport(Saved, false, false, Saved.Machine()), Report);
  }
  // Without -m the document is as it was.
  const std::string Plain = ReportJson(ModelOfReport(RenderReport(Cpu, false)), nullptr);
  EXPECT_EQ(Plain.find("\"machine\""), std::string::npos);
}

}  // namespace
