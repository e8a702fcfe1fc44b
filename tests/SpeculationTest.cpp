// The speculation section (tarvik.efi -s, tarvik -s) on fake processors:
// each class row's rule on a processor that sets exactly the bits one of
// its alternatives needs, and on its complement; IA32_ARCH_CAPABILITIES
// that cannot be read; the hypervisor line; the vendors' rows; leaf 7
// sub-leaf 2 past the maximum; a saved report's unknown bits and its saved
// section, text and JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CpuArch.h"
#include "DumpReader.h"
#include "FakeVolume.h"
#include "LineForms.h"
#include "MachineState.h"
#include "MsrSource.h"
#include "Speculation.h"
#include "SpeculationViews.h"
#include "TestFirmware.h"
#include "TestSupport.h"
#include "Tool.h"

namespace {

// A processor whose every speculation query is within its limits (leaf 7
// up to sub-leaf 2, the extended leaves up to 0x80000021), answering zeros
// but for the bits set with Set().
struct FakeProcessor {
  // Leaf 1 is given no answer here. A test that needs one, such as the hypervisor bit, sets it
  // through Cpu directly.
  DumpCpu Cpu;
  FakeMsrs Msrs;
  // The sum of the MSR bits set so far. Set() writes the MSR as a whole value, so without this
  // copy a second bit would replace the first instead of joining it.
  uint64_t ArchCapabilities = 0;

  // Leaf 0's EAX, sub-leaf 0's EAX of leaf 7 and 0x80000000's EAX are the three limits.
  // Leaf7MaxSubLeaf is a parameter so that a test can put sub-leaf 2 out of range. The MSR has a
  // value of 0 from the start, but arch_capabilities stays clear until Set() needs it.
  explicit FakeProcessor(const VendorSignature &V, uint32_t Leaf7MaxSubLeaf = 2) {
    Cpu.Set(0x00, 0x07, V.Ebx, V.Ecx, V.Edx);
    Cpu.Set(0x07, 0, Leaf7MaxSubLeaf, 0, 0, 0);
    Cpu.Set(0x80000000, 0x80000021, 0, 0, 0);
    Msrs.Set(MSR_IA32_ARCH_CAPABILITIES, 0);
  }
  // Takes an index into kSpeculationBits. A bit of the MSR goes into the MSR's value, any other
  // into the register of the CPUID query that its row names. Calls add up: nothing here clears a
  // bit again.
  void Set(UINTN Bit) {
    const SpeculationBit &B = kSpeculationBits[Bit];
    if (B.Source == SpeculationSource::ArchCapabilities) {
      ArchCapabilities |= uint64_t{1} << B.Bit;
      Msrs.Set(MSR_IA32_ARCH_CAPABILITIES, ArchCapabilities);
      // A processor that has the MSR says so in CPUID, and the section reads the MSR on that
      // condition alone, so an MSR bit brings arch_capabilities with it. The call ends after one
      // level because that bit is itself a CPUID bit.
      Set(kSpeculationArchCapabilities);
      return;
    }
    const SpeculationQuery &Q = kSpeculationQueries[B.Query];
    // The present answer is read, changed and written back, so that bits sharing a leaf, or even a
    // register, are kept. Writing a fresh answer would lose the ones set before.
    CpuidAnswer A = Cpu.Answer(Q.Leaf, Q.SubLeaf, true);
    RegisterOf(A, B.Register) |= 1u << B.Bit;
    Cpu.Set(Q.Leaf, Q.SubLeaf, A.Eax, A.Ebx, A.Ecx, A.Edx);
  }
  // Computed anew from Cpu and Msrs at each call, so changes made to either after construction,
  // such as a refused MSR, count.
  std::vector<std::string> Section() { return SpeculationOf(Cpu, &Msrs).Lines; }
};

// The line of class Id in a section, or "" where it has none.
std::string ClassLine(const std::vector<std::string> &Section, const std::string &Id) {
  for (const std::string &L : Section) {
    // The match is at the start of the line and takes in the indent and the colon, so an id that
    // is merely the beginning of a longer one does not match.
    if (L.rfind("  " + Id + ": ", 0) == 0) {
      return L;
    }
  }
  // The empty string can stand for "no such line" because a class line has at least its id. The
  // vendor test relies on this to tell shown rows from missing ones.
  return "";
}

bool Has(const std::vector<std::string> &Section, const std::string &Line) {
  return std::find(Section.begin(), Section.end(), Line) != Section.end();
}

// A row of both vendors is tried on the Intel signature, which is enough to make its line appear.
const VendorSignature &VendorOf(const SpeculationClass &C) {
  return C.Vendor == SpeculationVendor::Amd ? kAmd : kIntel;
}

// Terms that need the bit clear count as well: a clear bit of the MSR is no more known than a set
// one when the MSR cannot be read.
bool NamesMsrBit(SpeculationSpan Alternative) {
  for (UINT16 T = Alternative.First; T < Alternative.First + Alternative.Count; ++T) {
    if (kSpeculationBits[kSpeculationTerms[T].Bit].Source == SpeculationSource::ArchCapabilities) {
      return true;
    }
  }
  return false;
}

// Each alternative of a rule, as its span of terms.
std::vector<SpeculationSpan> Alternatives(SpeculationSpan Rule) {
  std::vector<SpeculationSpan> Out;
  UINT16 Start = Rule.First;
  for (UINT16 T = Rule.First; T < Rule.First + Rule.Count; ++T) {
    // Terms lie in one flat table and Last closes an alternative. For a rule of First 4 and Count
    // 3 with Last on terms 5 and 6, the spans are {4, 2} and {6, 1}. An empty rule gives none. The
    // next start is T + 1 whether or not another term follows.
    if (kSpeculationTerms[T].Last) {
      Out.push_back({Start, static_cast<UINT16>(T + 1 - Start)});
      Start = static_cast<UINT16>(T + 1);
    }
  }
  return Out;
}

// "(A !B)": the names the line shows for the alternative.
std::string Names(SpeculationSpan Alternative) {
  // The leading space lets the result be appended straight to the verdict, as in "affected" + "
  // (RSBA !btc_no)".
  std::string Out = " (";
  for (UINT16 T = Alternative.First; T < Alternative.First + Alternative.Count; ++T) {
    Out += (T == Alternative.First ? "" : " ");
    Out += kSpeculationTerms[T].Clear ? "!" : "";
    Out += kSpeculationBits[kSpeculationTerms[T].Bit].Name;
  }
  return Out + ")";
}

// One expectation: the class by its index in kSpeculationClasses, one alternative of one of its
// two rules, and the verdict text that this rule gives.
struct RuleCase {
  UINTN Class;
  SpeculationSpan Alternative;
  const char *Verdict;
};

// Flattens both rules of the class table, so a row added to the table is tested without a change
// here. A class whose two rules are empty adds no case.
std::vector<RuleCase> EveryAlternative() {
  std::vector<RuleCase> Out;
  for (UINTN C = 0; C < kSpeculationClassCount; ++C) {
    for (SpeculationSpan A : Alternatives(kSpeculationClasses[C].NotAffected)) {
      Out.push_back({C, A, "not affected"});
    }
    for (SpeculationSpan A : Alternatives(kSpeculationClasses[C].Affected)) {
      Out.push_back({C, A, "affected"});
    }
  }
  return Out;
}

TEST(SpeculationTest, EachAlternativeHoldsOnExactlyItsBitsAndNotOnTheirComplement) {
  const std::vector<RuleCase> Cases = EveryAlternative();
  // Keeps the loop from passing on an empty or nearly empty table: there must be more cases than
  // half the number of classes.
  ASSERT_GT(Cases.size(), kSpeculationClassCount / 2);
  for (const RuleCase &Case : Cases) {
    const SpeculationClass &C = kSpeculationClasses[Case.Class];
    const std::string Want = std::string("  ") + C.Id + ": " + Case.Verdict + Names(Case.Alternative);
    FakeProcessor Exactly(VendorOf(C));
    FakeProcessor Complement(VendorOf(C));
    // A term that needs its bit set sets it on Exactly, one that needs it clear sets it on
    // Complement, and zeros do the rest. For "!rtm !TSX_CTRL_MSR", Exactly stays all zeros and
    // Complement gets both bits, so each term is wrong there.
    for (UINT16 T = Case.Alternative.First; T < Case.Alternative.First + Case.Alternative.Count; ++T) {
      const SpeculationTerm &Term = kSpeculationTerms[T];
      (Term.Clear ? Complement : Exactly).Set(Term.Bit);
    }
    const std::string Line = ClassLine(Exactly.Section(), C.Id);
    EXPECT_EQ(Line.substr(0, Want.size()), Want) << C.Id;
    // Past the verdict and the names there may be nothing or the list of controls, whose lead ";
    // controls: " is the 12 characters compared. This catches extra text that the prefix check
    // above lets through.
    EXPECT_TRUE(Line.size() == Want.size() || Line.compare(Want.size(), 12, "; controls: ") == 0) << Line;
    const std::string Flipped = ClassLine(Complement.Section(), C.Id);
    // The complement may satisfy another alternative or leave the class unknown, so just this
    // verdict with these names is ruled out.
    EXPECT_NE(Flipped.substr(0, Want.size()), Want) << "complement of " << Want;
    // Without this check a missing line would pass the one above, since an empty string differs
    // from Want too.
    EXPECT_FALSE(Flipped.empty()) << C.Id;
  }
}

TEST(SpeculationTest, AnArchCapabilitiesThatCannotBeReadProvesNothing) {
  size_t Checked = 0;
  for (const RuleCase &Case : EveryAlternative()) {
    if (!NamesMsrBit(Case.Alternative)) {
      continue;
    }
    ++Checked;
    const SpeculationClass &C = kSpeculationClasses[Case.Class];
    FakeProcessor P(VendorOf(C));
    for (UINT16 T = Case.Alternative.First; T < Case.Alternative.First + Case.Alternative.Count; ++T) {
      // Clear terms are left alone, so the processor would satisfy the whole alternative if the
      // MSR could be read. The refusal is then the one thing that keeps the rule from holding.
      if (!kSpeculationTerms[T].Clear) {
        P.Set(kSpeculationTerms[T].Bit);
      }
    }
    // Needed for alternatives whose MSR terms are all Clear: the loop sets no MSR bit for them, so
    // nothing else would declare the MSR, and an undeclared one counts as zeros instead of unread.
    P.Set(kSpeculationArchCapabilities);
    P.Msrs.Refuse(MSR_IA32_ARCH_CAPABILITIES);
    const std::vector<std::string> Section = P.Section();
    EXPECT_TRUE(Has(Section, kSpeculationMsrNotReadLine)) << C.Id;
    const std::string Want = std::string("  ") + C.Id + ": " + Case.Verdict + Names(Case.Alternative);
    EXPECT_NE(ClassLine(Section, C.Id).substr(0, Want.size()), Want) << "an unread MSR proved " << Want;
  }
  // Guards against a loop that skips nearly everything, which would prove nothing.
  EXPECT_GT(Checked, 10u);
  // Without arch_capabilities the MSR is not read at all, and reads zeros.
  FakeProcessor Absent(kIntel);
  // The log is emptied so that the check below sees the accesses of this processor and not those
  // of the loop above.
  ClearMsrLog();
  Absent.Msrs.Refuse(MSR_IA32_ARCH_CAPABILITIES);
  const std::vector<std::string> Section = Absent.Section();
  EXPECT_FALSE(Has(Section, kSpeculationMsrNotReadLine));
  // An undeclared MSR has known zeros, so both Clear terms hold and the class is proved. With the
  // MSR declared but refused, the same zeros may not be assumed.
  EXPECT_EQ(ClassLine(Section, "taa"), "  taa: not affected (!rtm !TSX_CTRL_MSR)");
  for (const MsrAccess &A : MsrLog()) {
    EXPECT_NE(A.Index, MSR_IA32_ARCH_CAPABILITIES);
  }
}

const std::string kRaptorLake = "GenuineIntel00B0671_RaptorLake_01_CPUID.txt";

// The Raptor Lake of tests/dumps, and its MSRs as it answered them:
// IA32_ARCH_CAPABILITIES and the microcode revision.
void LoadRaptorLake(DumpCpu &Cpu, FakeMsrs &Msrs) {
  // An ASSERT in a helper returns from the helper alone, and needs it to return void. Callers wrap
  // the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a half-loaded processor.
  std::string Error;
  ASSERT_TRUE(LoadTestDump(kRaptorLake, Cpu, Error)) << Error;
  // The microcode revision is in the upper 32 bits of its MSR, so 0x12C00000000 is revision 0x12C.
  Msrs.Set(MSR_IA32_ARCH_CAPABILITIES, 0x000000000C2BE56Bull).Set(MSR_IA32_BIOS_SIGN_ID, 0x12C00000000ull);
}

TEST(SpeculationTest, TheRaptorLakeOfTheExampleWithItsMsrRead) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump(kRaptorLake, Cpu, Error)) << Error;
  FakeMsrs Msrs;
  Msrs.Set(MSR_IA32_ARCH_CAPABILITIES, 0x000000000C2BE56Bull);
  const std::vector<std::string> Section = SpeculationOf(Cpu, &Msrs).Lines;
  ASSERT_FALSE(Section.empty());
  EXPECT_EQ(Section[0], kSpeculationTitle);
  EXPECT_FALSE(Has(Section, kSpeculationMsrNotReadLine));
  EXPECT_EQ(ClassLine(Section, "meltdown"), "  meltdown: not affected (RDCL_NO)");
  EXPECT_EQ(ClassLine(Section, "spectre_v2"),
            "  spectre_v2: affected (RRSBA); controls: spec_ctrl intel_stibp IBRS_ALL ipred_ctrl rrsba_ctrl");
  EXPECT_EQ(ClassLine(Section, "mmio"),
            "  mmio: not affected (FBSDP_NO PSDP_NO SBDR_SSDP_NO); controls: FB_CLEAR md_clear flush_l1d");
  // The same processor without its MSR: the example's first form.
  const std::vector<std::string> Unread = SpeculationOf(Cpu, nullptr).Lines;
  // A null source is treated like a refused read: the dump's CPUID declares the MSR, so the
  // section must say that its bits are missing.
  EXPECT_TRUE(Has(Unread, kSpeculationMsrNotReadLine));
  EXPECT_EQ(ClassLine(Unread, "meltdown"), "  meltdown: unknown from the bits");
  // IBRS_ALL is gone from the controls because it is a bit of the MSR. The others come from CPUID
  // and stay.
  EXPECT_EQ(ClassLine(Unread, "spectre_v2"),
            "  spectre_v2: unknown from the bits; controls: spec_ctrl intel_stibp ipred_ctrl rrsba_ctrl");
  // bhi_ctrl is a CPUID bit, so this class is still decided without the MSR.
  EXPECT_EQ(ClassLine(Unread, "its"), "  its: not affected (bhi_ctrl)");
}

TEST(SpeculationTest, RetbleedNamesTheClearBitThatLetsRsbaShow) {
  FakeProcessor P(kIntel);
  // The bit is looked up by its name in the table. Were the name absent, nothing would be set and
  // the expectation below would fail.
  for (UINTN I = 0; I < kSpeculationBitCount; ++I) {
    if (std::string(kSpeculationBits[I].Name) == "RSBA") {
      P.Set(I);
    }
  }
  EXPECT_EQ(ClassLine(P.Section(), "retbleed"), "  retbleed: affected (RSBA !btc_no)");
}

TEST(SpeculationTest, TheHypervisorLineOnlyUnderAHypervisor) {
  FakeProcessor Guest(kIntel);
  Guest.Cpu.Set(0x01, 0, 0, 1u << 31, 0);
  EXPECT_TRUE(Has(Guest.Section(), kSpeculationHypervisorLine));
  FakeProcessor Bare(kIntel);
  // Every bit of ECX but 31 is set, so the line cannot hang on a neighbouring bit.
  Bare.Cpu.Set(0x01, 0, 0, 0x7FFFFFFF, 0);
  EXPECT_FALSE(Has(Bare.Section(), kSpeculationHypervisorLine));
}

TEST(SpeculationTest, EachVendorGetsItsRowsAndTheRowsOfBoth) {
  struct Case {
    const char *Name;
    const VendorSignature *V;
    bool Intel, Amd;
  };
  const Case Cases[] = {{"intel", &kIntel, true, false},
                        {"amd", &kAmd, false, true},
                        {"hygon", &kHygon, false, true},
                        {"other", &kCentaur, false, false}};
  for (const Case &K : Cases) {
    FakeProcessor P(*K.V);
    const std::vector<std::string> Section = P.Section();
    // Starts at 1 for the title. These processors set neither the hypervisor bit nor
    // arch_capabilities, so title and class rows are the whole section and the count further down
    // catches any stray or repeated line.
    size_t Lines = 1;
    for (const SpeculationClass &C : kSpeculationClasses) {
      const bool Shown = C.Vendor == SpeculationVendor::Both || (C.Vendor == SpeculationVendor::Intel && K.Intel) ||
                         (C.Vendor == SpeculationVendor::Amd && K.Amd);
      EXPECT_EQ(!ClassLine(Section, C.Id).empty(), Shown) << K.Name << " " << C.Id;
      Lines += Shown;
    }
    EXPECT_EQ(Section.size(), Lines) << K.Name;
  }
}

TEST(SpeculationTest, Leaf7SubLeaf2PastTheMaximumReadsZerosAndIsNotAsked) {
  FakeProcessor P(kIntel, 1);
  // The fake holds an answer at sub-leaf 2 although the limit is 1, so code that ignored the limit
  // would find bhi_ctrl set and show it.
  P.Cpu.Set(0x07, 2, 0, 0, 0, 0x1F);  // bhi_ctrl and the rest, which sub-leaf 0's EAX does not declare
  RunResult Run = RunOn(P.Cpu, u"tarvik.efi -s");
  EXPECT_FALSE(Queried(Run, 0x07, 2));
  const std::vector<std::string> Section = P.Section();
  EXPECT_EQ(ClassLine(Section, "its"), "  its: unknown from the bits");
  EXPECT_EQ(ClassLine(Section, "bhi"), "  bhi: unknown from the bits");
  // The counterpart: the same answer, with the limit raised to 2, now decides the class. It shows
  // that the limit, not the answer, made the difference above.
  FakeProcessor Declared(kIntel, 2);
  Declared.Cpu.Set(0x07, 2, 0, 0, 0, 0x1F);
  EXPECT_EQ(ClassLine(Declared.Section(), "its"), "  its: not affected (bhi_ctrl)");
}

// What tarvik.efi -s prints is what the tool renders: the section after
// the machine state (-m), before the logical processors (-a).
TEST(SpeculationTest, TheImagePrintsTheSectionInItsPlace) {
  DumpCpu Cpu;
  std::string Error;
  ASSERT_TRUE(LoadTestDump("GenuineIntel00606C1_ICX_01v_CPUID.txt", Cpu, Error)) << Error;
  const RunResult Plain = RunOn(Cpu);
  const RunResult Run = RunOn(Cpu, u"tarvik.efi -s");
  const std::vector<std::string> Section = SpeculationOf(Cpu, nullptr).Lines;
  // The option adds exactly the section's lines. The two comparisons that follow then place them
  // after an unchanged plain report.
  ASSERT_EQ(Run.Lines.size(), Plain.Lines.size() + Section.size());
  EXPECT_TRUE(std::equal(Plain.Lines.begin(), Plain.Lines.end(), Run.Lines.begin()));
  EXPECT_TRUE(
      std::equal(Section.begin(), Section.end(), Run.Lines.begin() + static_cast<std::ptrdiff_t>(Plain.Lines.size())));
  // The options are given in another order than the sections are expected in, so the order printed
  // cannot come from the command line.
  const RunResult All = RunOn(Cpu, u"tarvik.efi -a -m -s");
  const auto Title = std::find(All.Lines.begin(), All.Lines.end(), kSpeculationTitle);
  const auto Machine = std::find(All.Lines.begin(), All.Lines.end(), kMachineStateTitle);
  const auto Processors = std::find_if(
      All.Lines.begin(), All.Lines.end(), [](const std::string &L) { return L.rfind("Logical processors", 0) == 0; });
  EXPECT_TRUE(Machine < Title && Title < Processors);
}

// A report without the section holds leaf 7's EBX and ECX but not its EDX,
// nor sub-leaf 2, nor 0x80000008's EBX: those bits are unknown, the
// machine state's IA32_ARCH_CAPABILITIES line gives the MSR's. A report
// with the section gives it back as saved, and so does its JSON.
TEST(SpeculationTest, ASavedReportKnowsOnlyWhatItsLinesHold) {
  DumpCpu Cpu;
  FakeMsrs Msrs;
  ASSERT_NO_FATAL_FAILURE(LoadRaptorLake(Cpu, Msrs));
  std::string Error;
  const std::string Report = RenderReport(Cpu, true, false, &Msrs);
  DumpCpu Back;
  ASSERT_TRUE(ParseDump(Report, "report.txt", Back, Error)) << Error;
  const std::vector<std::string> Section = SpeculationOf(Back).Lines;
  EXPECT_FALSE(Has(Section, kSpeculationMsrNotReadLine));
  EXPECT_EQ(ClassLine(Section, "meltdown"), "  meltdown: not affected (RDCL_NO)");
  // Compared with the live reading, only IBRS_ALL is left of the controls: it comes from the MSR's
  // saved value, while the CPUID controls lie in registers that the report does not show.
  EXPECT_EQ(ClassLine(Section, "spectre_v2"), "  spectre_v2: affected (RRSBA); controls: IBRS_ALL");
  EXPECT_EQ(ClassLine(Section, "its"), "  its: unknown from the bits");
  EXPECT_EQ(ClassLine(Section, "srbds"), "  srbds: unknown from the bits");  // rdrand and rdseed are set
  EXPECT_EQ(ClassLine(Section, "gds"), "  gds: not affected (GDS_NO)");

  // Without its machine state the report's MSR bits are unknown too.
  DumpCpu Bare;
  ASSERT_TRUE(ParseDump(RenderReport(Cpu, true), "report.txt", Bare, Error)) << Error;
  const std::vector<std::string> Unknown = SpeculationOf(Bare).Lines;
  EXPECT_TRUE(Has(Unknown, kSpeculationMsrNotReadLine));
  EXPECT_EQ(ClassLine(Unknown, "meltdown"), "  meltdown: unknown from the bits");
  // A Clear term needs a bit known to be clear. TSX_CTRL_MSR is unknown here, so "!rtm
  // !TSX_CTRL_MSR" does not hold, unlike on a processor that has no such MSR.
  EXPECT_EQ(ClassLine(Unknown, "taa"), "  taa: unknown from the bits");

  // With the section saved, the file gives it back whole, as text and as JSON.
  const ToolRun Saved = RunTool({"-s", "-m", std::string(TARVIK_DUMPS_DIR) + "/" + kRaptorLake}, TARVIK_VERSION);
  ASSERT_EQ(Saved.Status, kExitOk) << Saved.Err;
  // The expected section is computed without an MSR source, since the tool works from the dump
  // file and has no processor to read.
  const HostSpeculation Whole = SpeculationOf(Cpu, nullptr);
  DumpCpu Text;
  ASSERT_TRUE(ParseDump(Saved.Out, "saved.txt", Text, Error)) << Error;
  EXPECT_EQ(SpeculationOf(Text).Lines, Whole.Lines);
  const std::string Json = WithSpeculationMember(
      RunTool({"--json", std::string(TARVIK_DUMPS_DIR) + "/" + kRaptorLake}, TARVIK_VERSION).Out, Whole);
  DumpCpu FromJson;
  ASSERT_TRUE(ParseDump(Json, "saved.json", FromJson, Error)) << Error;
  EXPECT_EQ(SpeculationOf(FromJson).Lines, Whole.Lines);
  // The member is compared as well as the lines, so a flag or list lost on the way through JSON
  // shows in either form.
  EXPECT_EQ(SpeculationJsonMember(SpeculationOf(FromJson)), SpeculationJsonMember(Whole));
}

// The boot stick's file ends with its Raw answers: every register and the
// machine state's values as read, which give the section exactly, also
// where the file's own section lines are taken out of it.
TEST(SpeculationTest, AStickFileGivesTheSectionFromItsRawAnswers) {
  DumpCpu Cpu;
  FakeMsrs Msrs;
  ASSERT_NO_FATAL_FAILURE(LoadRaptorLake(Cpu, Msrs));
  std::string Error;
  TestFirmware Firmware;
  FakeVolume Volume;
  Volume.AttachTo(Firmware);
  // The key is queued before the run, so that the stick's prompt finds it waiting.
  Firmware.PressKey(u' ');
  FakeCpuArch Guard;
  Firmware.InstallProtocol(EFI_CPU_ARCH_PROTOCOL_GUID, Guard.Protocol());
  SetMsrSource(&Msrs);
  RunStickEdition(Firmware, Cpu);
  // The source is a global setting that points to a local object. It is taken back right after the
  // run, before an ASSERT can return and leave it pointing to a destroyed Msrs.
  SetMsrSource(nullptr);
  const auto Files = Volume.List("tarvik");
  ASSERT_EQ(Files.size(), 1u);
  const std::vector<UINT8> Bytes = Volume.Contents().at("tarvik\\" + Files[0]).Bytes;
  std::string Saved;
  // Skips the two bytes of the byte-order mark and keeps the low byte of each UCS-2 character: FF
  // FE 52 00 61 00 becomes "Ra". This holds for text whose characters fit in one byte.
  for (size_t I = 2; I + 1 < Bytes.size(); I += 2) {
    Saved += static_cast<char>(Bytes[I]);
  }
  const std::vector<std::string> Section = SpeculationOf(Cpu, &Msrs).Lines;
  // Makes sure that the expected section was built with the MSR read, since this verdict needs
  // RDCL_NO. Otherwise two sections that both lack the MSR could agree.
  ASSERT_EQ(ClassLine(Section, "meltdown"), "  meltdown: not affected (RDCL_NO)");
  std::string Text;
  for (const std::string &Line : SplitCrLf(Saved)) {
    const bool InSection = std::find(Section.begin(), Section.end(), Line) != Section.end();
    // Lines are recognised by being equal to the expected ones. A meltdown line that is not equal
    // would survive the filter and be parsed as a saved section, so it fails here.
    EXPECT_TRUE(InSection || Line.rfind("  meltdown: ", 0) != 0) << "the file's section differs: " << Line;
    if (!InSection) {
      // The split took the line ends off, so they are put back for the parser.
      Text += Line + "\r\n";
    }
  }
  DumpCpu Back;
  ASSERT_TRUE(ParseDump(Text, "stick.txt", Back, Error)) << Error;
  EXPECT_EQ(SpeculationOf(Back).Lines, Section);
}

// A saved section is read line by line through the line form: a class
// line's id, verdict, names and controls, and what is no line of it.
TEST(SpeculationTest, ClassLinesParseToTheirPartsAndOtherLinesToNone) {
  struct Case {
    const char *Line;
    SpeculationLineKind Kind;
    SpeculationVerdict Verdict;
    const char *Id, *Names, *Controls;
  };
  // The second row ends in a space and a carriage return, which must not reach the controls. The
  // Other rows break one rule each: unknown takes no names, a decided verdict needs at least one,
  // ids are lower case, the indent is two spaces, and the verdict must be a known one.
  const Case Cases[] = {
      {"  taa: not affected (!rtm !TSX_CTRL_MSR)",
       SpeculationLineKind::Class,
       SpeculationVerdict::NotAffected,
       "taa",
       "!rtm !TSX_CTRL_MSR",
       ""},
      {"  spectre_v2: affected (RRSBA); controls: spec_ctrl IBRS_ALL \r",
       SpeculationLineKind::Class,
       SpeculationVerdict::Affected,
       "spectre_v2",
       "RRSBA",
       "spec_ctrl IBRS_ALL"},
      {"  mds: unknown from the bits; controls: md_clear",
       SpeculationLineKind::Class,
       SpeculationVerdict::Unknown,
       "mds",
       "",
       "md_clear"},
      {"  mds: unknown from the bits (MDS_NO)", SpeculationLineKind::Other, SpeculationVerdict::Unknown, "", "", ""},
      {"  mds: not affected", SpeculationLineKind::Other, SpeculationVerdict::Unknown, "", "", ""},
      {"  mds: not affected ()", SpeculationLineKind::Other, SpeculationVerdict::Unknown, "", "", ""},
      {"  MDS: affected (X)", SpeculationLineKind::Other, SpeculationVerdict::Unknown, "", "", ""},
      {"mds: affected (X)", SpeculationLineKind::Other, SpeculationVerdict::Unknown, "", "", ""},
      {"  mds: maybe", SpeculationLineKind::Other, SpeculationVerdict::Unknown, "", "", ""},
      {kSpeculationTitle, SpeculationLineKind::Title, SpeculationVerdict::Unknown, "", "", ""},
      {kSpeculationHypervisorLine, SpeculationLineKind::Hypervisor, SpeculationVerdict::Unknown, "", "", ""},
      {kSpeculationMsrNotReadLine, SpeculationLineKind::MsrNotRead, SpeculationVerdict::Unknown, "", "", ""},
  };
  // A LineText is a start and a length without a terminating zero, so the copy must go by the
  // length.
  const auto Text = [](LineText T) { return std::string(T.Start, T.Length); };
  for (const Case &C : Cases) {
    // The parsed parts point into this string, so it has to outlive L.
    const std::string Line = C.Line;
    const SpeculationLine L = ParseSpeculationLine({Line.data(), Line.size()});
    EXPECT_EQ(L.Kind, C.Kind) << Line;
    // For the other kinds just the kind is compared; their empty fields in the table are fillers.
    if (C.Kind == SpeculationLineKind::Class) {
      EXPECT_EQ(L.Verdict, C.Verdict) << Line;
      EXPECT_EQ(Text(L.Id), C.Id) << Line;
      EXPECT_EQ(Text(L.Names), C.Names) << Line;
      EXPECT_EQ(Text(L.Controls), C.Controls) << Line;
    }
  }
}

TEST(SpeculationTest, TheJsonMemberSaysWhatTheLinesSay) {
  FakeProcessor P(kIntel);
  P.Cpu.Set(0x01, 0, 0, 1u << 31, 0);
  // Declaring the MSR and then refusing it is what makes msr_read false and msr_bits_unknown true
  // together. ECX bit 31 of leaf 1, set above, gives hypervisor true.
  P.Set(kSpeculationArchCapabilities);
  P.Msrs.Refuse(MSR_IA32_ARCH_CAPABILITIES);
  const std::string Member = SpeculationJsonMember(SpeculationOf(P.Cpu, &P.Msrs));
  // rfind with position 0 tests the beginning of the member, which fixes the order of the flags
  // and meltdown as the first class.
  EXPECT_EQ(Member.rfind("\"speculation\":{\"hypervisor\":true,\"msr_read\":false,\"msr_bits_unknown\":true,"
                         "\"classes\":[{\"id\":\"meltdown\",\"verdict\":\"unknown\",\"by\":[],\"controls\":[]},",
                         0),
            0u)
      << Member;
  // With nothing but zeros in CPUID, taa would be proved if the unread MSR bit counted as clear,
  // so the JSON must keep it unknown, with an empty "by".
  EXPECT_NE(Member.find("{\"id\":\"taa\",\"verdict\":\"unknown\",\"by\":[],\"controls\":[]}"), std::string::npos);
}

}  // namespace
