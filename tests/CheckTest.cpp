// The check (-c, --check): each rule on a small processor that breaks
// exactly one thing, the kinds of topology finding, the gates of "How a bit
// is read", several processors and their lists, the JSON member, the real
// dumps (the Hyper-V guest's processor trace without its XSS state), and
// the image's section against the tool's for the same answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "Check.h"
#include "CheckViews.h"
#include "DumpReader.h"
#include "TestSupport.h"
#include "Tool.h"

namespace {

// A processor at x86-64-v4 that contradicts nothing: leaf 1's, leaf 7's
// and 0x80000001's level bits (and OSXSAVE, PCID), AVX-512's and processor
// trace's state, XSAVES, INVLPGB, and two topology levels in 0x0B and 0x1F.
DumpCpu CleanProcessor(uint32_t ApicId = 0) {
  DumpCpu Cpu = CpuWithLimits(0x1F, 0x80000008);
  Cpu.Set(0x01, 0x000606A6, ApicId << 24, 0x3CDA3201, 0x07808101);
  Cpu.Set(0x07, 0, 1, 0xD2030128, 0, 0);           // the level's bits, processor trace; sub-leaves 0-1
  Cpu.Set(0x0D, 0, 0x000000E7, 0, 0, 0);           // x87, SSE, AVX, the three AVX-512 components
  Cpu.Set(0x0D, 1, 0x00000008, 0, 0x00000100, 0);  // XSAVES; XSS: processor trace
  Cpu.Set(0x80000001, 0, 0, 0x00000021, 0x20000000);
  Cpu.Set(0x80000008, 0, 0x3030, 0x00000008, 0, 0);  // INVLPGB (with PCID)
  for (uint32_t Leaf : {0x0Bu, 0x1Fu}) {
    Cpu.Set(Leaf, 0, 1, 2, 0x100, ApicId);  // SMT
    Cpu.Set(Leaf, 1, 4, 8, 0x201, ApicId);  // core
    Cpu.Set(Leaf, 2, 0, 0, 0x002, ApicId);  // type 0: the end
  }
  return Cpu;
}

// Sets or clears Mask in one register of an answer.
void Change(DumpCpu &Cpu, uint32_t Leaf, uint32_t SubLeaf, int Register, uint32_t Mask, bool Set) {
  CpuidAnswer A = Cpu.Answer(Leaf, SubLeaf, true);
  uint32_t *R[] = {&A.Eax, &A.Ebx, &A.Ecx, &A.Edx};
  *R[Register] = Set ? (*R[Register] | Mask) : (*R[Register] & ~Mask);
  Cpu.Set(Leaf, SubLeaf, A.Eax, A.Ebx, A.Ecx, A.Edx);
}
enum { kEax, kEbx, kEcx, kEdx };

// The check section of tarvik.efi -c on Cpu: its lines from "Check: " on.
std::vector<std::string> CheckLines(DumpCpu &Cpu) {
  const RunResult Run = RunOn(Cpu, u"tarvik.efi -c");
  EXPECT_EQ(Run.Status, EFI_SUCCESS);
  EXPECT_EQ(Run.OutstandingPools, 0u);
  std::vector<std::string> Lines;
  bool In = false;
  for (const std::string &Line : Run.Lines) {
    In = In || Line.rfind("Check: ", 0) == 0;
    if (In) {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

TEST(CheckTest, TheCleanProcessorIsAtV4WithoutFindings) {
  DumpCpu Cpu = CleanProcessor();
  EXPECT_EQ(CheckLines(Cpu), std::vector<std::string>{"Check: x86-64-v4, 0 findings"});
  // The check comes last, after the report it leaves as it was.
  const RunResult Plain = RunOn(Cpu);
  const RunResult Checked = RunOn(Cpu, u"tarvik.efi -c");
  EXPECT_EQ(Checked.Text.substr(0, Plain.Text.size()), Plain.Text);
}

// Each case breaks one thing of the clean processor and gives exactly its
// section.
TEST(CheckTest, EachRuleOnAProcessorThatBreaksOneThing) {
  struct Case {
    const char *What;
    std::function<void(DumpCpu &)> Break;
    std::vector<std::string> Section;
  };
  const Case Cases[] = {
      {"level: no AVX2",
       [](DumpCpu &C) { Change(C, 0x07, 0, kEbx, 1u << 5, false); },
       {"Check: x86-64-v2, 0 findings", "  Lacks for x86-64-v3: avx2"}},
      {"level: no long mode",
       [](DumpCpu &C) { Change(C, 0x80000001, 0, kEdx, 1u << 29, false); },
       {"Check: none, 0 findings", "  Lacks for x86-64-v1: lm"}},
      {"level: OSXSAVE is the OS's, not the level's",
       [](DumpCpu &C) { Change(C, 0x01, 0, kEcx, 1u << 27, false); },
       {"Check: x86-64-v4, 0 findings"}},
      {"requires: INVLPGB without PCID",
       [](DumpCpu &C) { Change(C, 0x01, 0, kEcx, 1u << 17, false); },
       {"Check: x86-64-v4, 1 finding", "  requires: invlpgb without pcid"}},
      {"xsave: processor trace without its XSS component",
       [](DumpCpu &C) { Change(C, 0x0D, 1, kEcx, 1u << 8, false); },
       {"Check: x86-64-v4, 1 finding", "  xsave: intel_pt without XSS component 8"}},
      {"xsave: AVX without its XCR0 component",
       [](DumpCpu &C) { Change(C, 0x0D, 0, kEax, 1u << 2, false); },
       {"Check: x86-64-v4, 1 finding", "  xsave: avx without XCR0 component 2"}},
      {"xsave: XSS is not checked without XSAVES",
       [](DumpCpu &C) {
         Change(C, 0x0D, 1, kEax, 1u << 3, false);
         Change(C, 0x0D, 1, kEcx, 1u << 8, false);
       },
       {"Check: x86-64-v4, 0 findings"}},
      {"topology: a level numbered wrong",
       [](DumpCpu &C) { C.Set(0x0B, 1, 4, 8, 0x202, 0); },
       {"Check: x86-64-v4, 1 finding", "  topology: leaf 0x0B sub-leaf 1: level number"}},
      {"topology: a type 0x0B does not know",
       [](DumpCpu &C) { C.Set(0x0B, 1, 4, 8, 0x301, 0); },
       {"Check: x86-64-v4, 1 finding", "  topology: leaf 0x0B sub-leaf 1: level type"}},
      {"topology: 0x1F knows the die, not type 6",
       [](DumpCpu &C) {
         C.Set(0x1F, 1, 4, 8, 0x501, 0);
         C.Set(0x1F, 2, 6, 16, 0x602, 0);
       },
       {"Check: x86-64-v4, 1 finding", "  topology: leaf 0x1F sub-leaf 2: level type"}},
      {"topology: a level not above the one before",
       [](DumpCpu &C) { C.Set(0x1F, 1, 4, 8, 0x101, 0); },
       {"Check: x86-64-v4, 1 finding", "  topology: leaf 0x1F sub-leaf 1: level order"}},
      {"topology: a shift below the one before",
       [](DumpCpu &C) { C.Set(0x0B, 1, 0, 8, 0x201, 0); },
       {"Check: x86-64-v4, 1 finding", "  topology: leaf 0x0B sub-leaf 1: shift"}},
      {"topology: a level of no processors",
       [](DumpCpu &C) { C.Set(0x0B, 0, 1, 0, 0x100, 0); },
       {"Check: x86-64-v4, 1 finding", "  topology: leaf 0x0B sub-leaf 0: no processors"}},
      {"topology: the x2APIC ID changes between levels",
       [](DumpCpu &C) { C.Set(0x1F, 1, 4, 8, 0x201, 1); },
       {"Check: x86-64-v4, 1 finding", "  topology: leaf 0x1F sub-leaf 1: x2apic id"}},
      {"topology: the first failing test names the finding",
       [](DumpCpu &C) { C.Set(0x0B, 1, 0, 0, 0x302, 7); },
       {"Check: x86-64-v4, 1 finding", "  topology: leaf 0x0B sub-leaf 1: level number"}},
      {"topology and requires: rules in their order, topology 0x0B first",
       [](DumpCpu &C) {
         C.Set(0x1F, 1, 4, 8, 0x101, 0);
         C.Set(0x0B, 0, 1, 0, 0x100, 0);
         Change(C, 0x01, 0, kEcx, 1u << 17, false);
       },
       {"Check: x86-64-v4, 3 findings",
        "  requires: invlpgb without pcid",
        "  topology: leaf 0x0B sub-leaf 0: no processors",
        "  topology: leaf 0x1F sub-leaf 1: level order"}},
  };
  for (const Case &C : Cases) {
    DumpCpu Cpu = CleanProcessor();
    C.Break(Cpu);
    EXPECT_EQ(CheckLines(Cpu), C.Section) << C.What;
  }
}

// "How a bit is read": what the limits do not declare reads as zeros, so
// the same bits above a limit give no finding.
TEST(CheckTest, LeavesTheLimitsDoNotDeclareReadAsZeros) {
  struct Case {
    const char *What;
    std::function<void(DumpCpu &)> Setup;
    std::vector<std::string> Section;
  };
  const auto FredWithoutLkgs = [](DumpCpu &C) { C.Set(0x07, 1, 1u << 17, 0, 0, 0); };
  const Case Cases[] = {
      {"leaf 7 sub-leaf 1 declared", FredWithoutLkgs, {"Check: x86-64-v4, 1 finding", "  requires: fred without lkgs"}},
      {"leaf 7 sub-leaf 1 above leaf 7's EAX",
       [&](DumpCpu &C) {
         FredWithoutLkgs(C);
         Change(C, 0x07, 0, kEax, 1, false);
       },
       {"Check: x86-64-v4, 0 findings"}},
      {"0x80000008 above the extended limit",
       [](DumpCpu &C) {
         Change(C, 0x01, 0, kEcx, 1u << 17, false);
         C.Set(0x80000000, 0, 0x80000007, 0, 0, 0);
       },
       {"Check: x86-64-v4, 0 findings"}},
      {"no extended leaves at all: an extended limit below 0x80000000",
       [](DumpCpu &C) { C.Set(0x80000000, 0, 0x00000D72, 0, 0, 0); },
       {"Check: none, 0 findings", "  Lacks for x86-64-v1: lm"}},
      {"0x1F above the basic limit: no walk",
       [](DumpCpu &C) {
         C.Set(0x00, 0, 0x1E, 0x756E6547, 0x6C65746E, 0x49656E69);
         C.Set(0x1F, 1, 4, 8, 0x101, 0);
       },
       {"Check: x86-64-v4, 0 findings"}},
  };
  for (const Case &C : Cases) {
    DumpCpu Cpu = CleanProcessor();
    C.Setup(Cpu);
    EXPECT_EQ(CheckLines(Cpu), C.Section) << C.What;
  }
}

// A topology walk that never ends stops after 64 levels.
TEST(CheckTest, ATopologyWalkIsBounded) {
  DumpCpu Cpu = CleanProcessor();
  Cpu.SetAllSubLeaves(0x0B, 1, 2, 0x100, 0);
  const RunResult Run = RunOn(Cpu, u"tarvik.efi -c");
  size_t Walked = 0;
  bool Past = false;
  for (const CpuidQuery &Q : Run.Queries) {
    Walked += Q.Leaf == 0x0B && Q.HasSubLeaf ? 1 : 0;
    Past |= Q.Leaf == 0x0B && Q.SubLeaf >= kMaxTopologySubLeaves;
  }
  EXPECT_FALSE(Past);
  EXPECT_LE(Walked, kMaxTopologySubLeaves + 64u);  // the report's own walk, and the check's
}

// Hostile answers (every register all ones, random words in every leaf the
// check reads): the check asks at most its queries and two bounded walks,
// and prints a section of well-formed lines whose count is its first line's.
TEST(CheckTest, HostileAnswersGiveABoundedWellFormedSection) {
  uint64_t State = 0x9E3779B97F4A7C15u;
  const auto Next = [&State] {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return static_cast<uint32_t>(State);
  };
  for (int Round = 0; Round < 200; ++Round) {
    DumpCpu Cpu;
    if (Round == 0) {
      for (uint32_t Leaf : {0x0u, 0x1u, 0x7u, 0xBu, 0xDu, 0xFu, 0x12u, 0x1Fu, 0x80000000u, 0x80000001u, 0x80000008u}) {
        Cpu.SetAllSubLeaves(Leaf, ~0u, ~0u, ~0u, ~0u);
      }
    } else {
      Cpu.Set(0x00, 0, Round % 3 == 0 ? Next() : 0x1F, 0, 0, 0);
      Cpu.Set(0x80000000, 0, Round % 5 == 0 ? Next() : 0x80000008, 0, 0, 0);
      for (uint32_t Leaf : {0x1u, 0x7u, 0xBu, 0xDu, 0xFu, 0x12u, 0x1Fu, 0x80000001u, 0x80000008u}) {
        for (uint32_t Sub = 0; Sub < 4; ++Sub) {
          Cpu.Set(Leaf, Sub, Next(), Next(), Next(), Next());
        }
        if (Round % 2 == 0) {
          Cpu.SetAllSubLeaves(Leaf, Next(), Next(), Next() | 0x100, Next());
        }
      }
    }
    const RunResult Run = RunOn(Cpu, u"tarvik.efi -c");
    const RunResult Plain = RunOn(Cpu);
    EXPECT_LE(Run.Queries.size() - Plain.Queries.size(), 2 + CountOf(kCheckQueries) + 2 * kMaxTopologySubLeaves)
        << Round;
    std::vector<std::string> Lines(Run.Lines.begin() + static_cast<long>(Plain.Lines.size()), Run.Lines.end());
    ASSERT_FALSE(Lines.empty()) << Round;
    unsigned Findings = 0;
    ASSERT_EQ(std::sscanf(Lines[0].c_str(), "Check: %*[^,], %u finding", &Findings), 1) << Lines[0];
    size_t FindingLines = 0;
    for (size_t I = 1; I < Lines.size(); ++I) {
      EXPECT_LE(Lines[I].size(), 79u) << Lines[I];
      FindingLines += Lines[I].rfind("  Lacks for ", 0) == 0 ? 0 : 1;
    }
    EXPECT_EQ(FindingLines, Findings) << Round;
  }
}

HostCheck CheckOfAll(std::vector<DumpCpu> &Cpus, size_t Reference = 0) {
  HostCheck Check;
  for (size_t I = 0; I < Cpus.size(); ++I) {
    Check.Verdicts.push_back(CheckOf(Cpus[I], static_cast<uint32_t>(I)));
  }
  Check.Reference = Reference;
  return Check;
}

// Over several processors every finding names the processors it holds on;
// uniform names those that differ from processor 0, OSXSAVE aside.
TEST(CheckTest, SeveralProcessorsNameTheProcessorsOfEachFinding) {
  std::vector<DumpCpu> Cpus;
  for (uint32_t I = 0; I < 7; ++I) {
    Cpus.push_back(CleanProcessor(I));
  }
  for (size_t I : {1u, 2u, 3u, 6u}) {
    Change(Cpus[I], 0x01, 0, kEcx, 1u << 17, false);  // INVLPGB without PCID
  }
  Change(Cpus[5], 0x80000001, 0, kEcx, 1u << 8, true);
  Change(Cpus[4], 0x01, 0, kEcx, 1u << 27, false);  // the OS's OSXSAVE differs
  Cpus[6].Set(0x0B, 1, 4, 8, 0x202, 6);
  const HostCheck Check = CheckOfAll(Cpus);
  EXPECT_EQ(RenderCheck(Check, false),
            "Check: x86-64-v4, 4 findings\n"
            "  requires: invlpgb without pcid on processors 1-3, 6\n"
            "  topology: leaf 0x0B sub-leaf 1: level number on processors 6\n"
            "  uniform: leaf 0x01 sub-leaf 0 ECX differs on processors 1-3, 6\n"
            "  uniform: leaf 0x80000001 sub-leaf 0 ECX differs on processors 5\n");
  EXPECT_EQ(CheckJsonMember(Check),
            "\"check\":{\"level\":\"x86-64-v4\",\"lacks\":[],\"findings\":["
            "{\"rule\":\"requires\",\"feature\":\"invlpgb\",\"requires\":\"pcid\",\"processors\":[1,2,3,6]},"
            "{\"rule\":\"topology\",\"leaf\":11,\"subleaf\":1,\"problem\":\"level number\",\"processors\":[6]},"
            "{\"rule\":\"uniform\",\"leaf\":1,\"subleaf\":0,\"register\":\"ecx\",\"processors\":[1,2,3,6]},"
            "{\"rule\":\"uniform\",\"leaf\":2147483649,\"subleaf\":0,\"register\":\"ecx\",\"processors\":[5]}]}");
  // The level and its lacks are processor 0's; a reference of another
  // level compares the others with it.
  Change(Cpus[2], 0x07, 0, kEbx, 1u << 31, false);
  const HostCheck FromTwo = CheckOfAll(Cpus, 2);
  const std::string Text = RenderCheck(FromTwo, false);
  EXPECT_EQ(Text.substr(0, Text.find('\n', Text.find('\n') + 1) + 1),
            "Check: x86-64-v3, 5 findings\n  Lacks for x86-64-v4: avx512vl\n");
  EXPECT_NE(Text.find("  uniform: leaf 0x07 sub-leaf 0 EBX differs on processors 0-1, 3-6\n"), std::string::npos);
}

// With -m each verdict carries its processor's microcode revision: the
// microcode rule names the processors whose revision differs from
// processor 0's, after the uniform findings; a revision not read (on
// either side) is compared with none, and verdicts without -m (every one
// NotRead) give the check of today.
TEST(CheckTest, MicrocodeNamesTheProcessorsWhoseRevisionDiffers) {
  struct Case {
    const char *Name;
    std::vector<std::pair<MsrReading, uint32_t>> Revisions;
    size_t Reference;
    const char *Line;  // the microcode line, or null for none
    const char *Json;  // its finding, or null
  };
  const MsrReading Read = MsrReading::Read;
  const MsrReading NotRead = MsrReading::NotRead;
  const MsrReading Refused = MsrReading::Refused;
  const Case Cases[] = {
      {"two, the second differs",
       {{Read, 0xF0}, {Read, 0xF1}},
       0,
       "  microcode: revision differs on processors 1",
       "{\"rule\":\"microcode\",\"processors\":[1]}"},
      {"three, the middle one differs",
       {{Read, 0xF0}, {Read, 0xF1}, {Read, 0xF0}},
       0,
       "  microcode: revision differs on processors 1",
       "{\"rule\":\"microcode\",\"processors\":[1]}"},
      {"three, processor 0 is the odd one",
       {{Read, 0xF1}, {Read, 0xF0}, {Read, 0xF0}},
       0,
       "  microcode: revision differs on processors 1-2",
       "{\"rule\":\"microcode\",\"processors\":[1,2]}"},
      {"the reference is the second",
       {{Read, 0xF0}, {Read, 0xF1}, {Read, 0xF0}},
       1,
       "  microcode: revision differs on processors 0, 2",
       "{\"rule\":\"microcode\",\"processors\":[0,2]}"},
      {"all equal", {{Read, 0xF0}, {Read, 0xF0}, {Read, 0xF0}}, 0, nullptr, nullptr},
      {"without -m", {{NotRead, 0}, {NotRead, 0}}, 0, nullptr, nullptr},
      {"one not read, one refused",
       {{Read, 0xF0}, {NotRead, 0}, {Refused, 0}, {Read, 0xF2}},
       0,
       "  microcode: revision differs on processors 3",
       "{\"rule\":\"microcode\",\"processors\":[3]}"},
      {"processor 0's not read", {{NotRead, 0}, {Read, 0xF1}, {Read, 0xF2}}, 0, nullptr, nullptr},
  };
  for (const Case &C : Cases) {
    std::vector<DumpCpu> Cpus;
    for (uint32_t I = 0; I < C.Revisions.size(); ++I) {
      Cpus.push_back(CleanProcessor(I));
    }
    Change(Cpus[1], 0x80000001, 0, kEcx, 1u << 8, true);  // a uniform finding to follow
    HostCheck Check = CheckOfAll(Cpus, C.Reference);
    for (size_t I = 0; I < C.Revisions.size(); ++I) {
      Check.Verdicts[I].RevisionState = C.Revisions[I].first;
      Check.Verdicts[I].Revision = C.Revisions[I].second;
    }
    const std::string Uniform = std::string("  uniform: leaf 0x80000001 sub-leaf 0 ECX differs on processors ") +
                                (C.Reference == 1 ? "0, 2" : "1") + "\n";
    const std::string Text = RenderCheck(Check, false);
    EXPECT_EQ(Text,
              std::string("Check: x86-64-v4, ") + (C.Line != nullptr ? "2 findings\n" : "1 finding\n") + Uniform +
                  (C.Line != nullptr ? std::string(C.Line) + "\n" : ""))
        << C.Name;
    const std::string Json = CheckJsonMember(Check);
    EXPECT_EQ(Json.find("\"microcode\"") != std::string::npos, C.Json != nullptr) << C.Name << Json;
    if (C.Json != nullptr) {
      const std::string Last = std::string(",") + C.Json + "]}";  // after the uniform finding
      EXPECT_EQ(Json.substr(Json.size() - Last.size()), Last) << C.Name << Json;
    }
  }
}

// A finding that holds on many processors wraps its list as the logical
// processors section does.
TEST(CheckTest, ALongListGoesOnOverLines) {
  std::vector<DumpCpu> Cpus;
  for (uint32_t I = 0; I < 40; ++I) {
    Cpus.push_back(CleanProcessor(I));
    if (I % 2 == 1) {
      Change(Cpus.back(), 0x0D, 1, kEcx, 1u << 8, false);
    }
  }
  const std::vector<std::string> Lines = SplitCrLf(RenderCheck(CheckOfAll(Cpus), true));
  ASSERT_GE(Lines.size(), 3u);
  EXPECT_EQ(Lines[1].rfind("  xsave: intel_pt without XSS component 8 on processors 1, 3, 5,", 0), 0u);
  EXPECT_EQ(Lines[2].rfind("    ", 0), 0u);
  for (const std::string &Line : Lines) {
    EXPECT_LE(Line.size(), 79u);
  }
}

std::string DumpPath(const std::string &Name) { return std::string(TARVIK_DUMPS_DIR) + "/" + Name + "_CPUID.txt"; }

// Every real dump: its level and findings over all its processors. The
// Hyper-V guest offers processor trace without its XSS state, on all eight.
TEST(CheckTest, RealDumps) {
  struct Case {
    const char *Dump;
    const char *Check;
  };
  const Case Cases[] = {
      {"GenuineIntel00606C1_ICX_01v",
       "Check: x86-64-v4, 1 finding\n  xsave: intel_pt without XSS component 8 on processors 0-7\n"},
      {"GenuineIntel00B0671_RaptorLake_01",
       "Check: x86-64-v3, 0 findings\n  Lacks for x86-64-v4: avx512f avx512bw avx512cd avx512dq avx512vl\n"},
      {"GenuineIntel0050654_SkylakeXeon", "Check: x86-64-v4, 0 findings\n"},
      {"AuthenticAMD0870F10_K17_Matisse",
       "Check: x86-64-v3, 0 findings\n  Lacks for x86-64-v4: avx512f avx512bw avx512cd avx512dq avx512vl\n"},
      {"GenuineIntel00006F2_Conroe", "Check: x86-64-v1, 0 findings\n  Lacks for x86-64-v2: popcnt sse4_1 sse4_2\n"},
      {"GenuineIntel0000673_P3_Tanner", "Check: none, 0 findings\n  Lacks for x86-64-v1: lm sse2\n"},
      {"CentaurHauls0000673_C5B_Samuel2", "Check: none, 0 findings\n  Lacks for x86-64-v1: lm cmov fxsr sse sse2\n"},
  };
  for (const Case &C : Cases) {
    const ToolRun Run = RunTool({"--check", "--all", DumpPath(C.Dump)}, "test");
    const size_t At = Run.Out.find("\nCheck: ");
    ASSERT_NE(At, std::string::npos) << C.Dump;
    EXPECT_EQ(Run.Out.substr(At + 1), C.Check) << C.Dump;
    EXPECT_EQ(Run.Status, std::string(C.Check).find(" 0 findings") == std::string::npos ? 1 : 0) << C.Dump;
  }
  const ToolRun Json = RunTool({"--check", "--all", "--json", DumpPath("GenuineIntel00606C1_ICX_01v")}, "test");
  EXPECT_EQ(Json.Status, kExitFindings);
  const std::string Member =
      ",\"check\":{\"level\":\"x86-64-v4\",\"lacks\":[],\"findings\":[{\"rule\":\"xsave\",\"feature\":\"intel_pt\","
      "\"register\":\"xss\",\"component\":8,\"processors\":[0,1,2,3,4,5,6,7]}]}}\n";
  ASSERT_GE(Json.Out.size(), Member.size());
  EXPECT_EQ(Json.Out.substr(Json.Out.size() - Member.size()), Member);
}

// The tool's section is the image's, byte for byte, for the same answers;
// the tool's report before it is the report without --check.
TEST(CheckTest, TheToolPrintsTheImagesSection) {
  for (const char *Name : {"GenuineIntel00606C1_ICX_01v", "GenuineIntel00B0671_RaptorLake_01"}) {
    DumpCpu Cpu;
    std::string Error;
    ASSERT_TRUE(LoadDumpFile(DumpPath(Name), Cpu, Error)) << Error;
    for (const std::u16string &Options : {std::u16string(u"-c"), std::u16string(u"-l -c")}) {
      const RunResult Image = RunOn(Cpu, u"tarvik.efi " + Options);
      std::vector<std::string> Args = {"--check", "--crlf", DumpPath(Name)};
      if (Options.size() > 2) {
        Args.push_back("-l");
      }
      const ToolRun Tool = RunTool(Args, "test");
      EXPECT_EQ(Tool.Out, Image.Text) << Name;
    }
    const RunResult Plain = RunOn(Cpu);
    const ToolRun Tool = RunTool({"--crlf", DumpPath(Name)}, "test");
    EXPECT_EQ(Tool.Out, Plain.Text) << "without --check, the report alone";
  }
}

TEST(CheckTest, ToolExitStatusAndUsageErrors) {
  const std::string Icx = DumpPath("GenuineIntel00606C1_ICX_01v");
  const std::string Clean = DumpPath("GenuineIntel0050654_SkylakeXeon");
  EXPECT_EQ(RunTool({"--check", Clean}, "test").Status, 0);
  EXPECT_EQ(RunTool({"--check", Icx}, "test").Status, 1);
  EXPECT_EQ(RunTool({"--check", Clean, Icx}, "test").Status, 1);
  const ToolRun Bad = RunTool({"--check", Icx, "/nonexistent/dump.txt"}, "test");
  EXPECT_EQ(Bad.Status, 2);
  EXPECT_NE(Bad.Out.find("Check: x86-64-v4, 1 finding"), std::string::npos) << "the good file is still checked";
  EXPECT_EQ(RunTool({Icx}, "test").Status, 0) << "without --check a finding is no status";
  struct Usage {
    std::vector<std::string> Args;
    const char *Message;
  };
  const Usage Usages[] = {
      {{"--check", "--diff", Icx, Clean}, "tarvik: --check checks a report; --diff does not go with it\n"},
      {{"--check", "--raw", Icx}, "tarvik: --check checks a report; --raw does not go with it\n"},
  };
  for (const Usage &U : Usages) {
    const ToolRun Run = RunTool(U.Args, "test");
    EXPECT_EQ(Run.Status, 2);
    EXPECT_EQ(Run.Err, U.Message);
    EXPECT_EQ(Run.Out, "");
  }
  // -c is the check, as on the images; a CPU number after it is the old
  // meaning, refused with the one that now chooses the CPU.
  EXPECT_EQ(RunTool({"-c", "3", Icx}, "test").Err, "tarvik: -c is --check; choose a CPU with --cpu N (-p N)\n");
  EXPECT_EQ(RunTool({"-c", Icx}, "test").Out, RunTool({"--check", Icx}, "test").Out);
  EXPECT_EQ(RunTool({"-p", "x", Icx}, "test").Err, "tarvik: --cpu x: not a CPU number\n");
}

// A saved report holds only the registers it printed: read back, its
// check reads the others as zeros (the register line of leaf 0x80000008
// shows no EBX, so INVLPGB is gone).
TEST(CheckTest, ASavedReportIsCheckedOnWhatItPrinted) {
  DumpCpu Cpu = CleanProcessor();
  Change(Cpu, 0x01, 0, kEcx, 1u << 17, false);
  ASSERT_EQ(CheckLines(Cpu)[1], "  requires: invlpgb without pcid");
  DumpCpu Saved;
  std::string Error;
  ASSERT_TRUE(ParseDump(RunOn(Cpu, u"tarvik.efi -c").Text, "saved.txt", Saved, Error)) << Error;
  EXPECT_EQ(CheckLines(Saved), std::vector<std::string>{"Check: x86-64-v4, 0 findings"});
}

}  // namespace
