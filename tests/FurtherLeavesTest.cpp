// The further leaves, printed with -l: after the unchanged report, in leaf
// and sub-leaf order, only where the processor declares the leaf and
// answers anything but zeros, each with the field table's short names; never
// asked without -l. Golden reports of three real processors, and the
// catalogue's rows against the field table they are generated from.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LeafCatalogue.h"
#include "TestSupport.h"
#include "Tool.h"

namespace {

const std::u16string kAllLeaves = u"tarvik.efi -l";

std::string ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}

bool IsFurther(uint32_t Leaf) {
  for (const LeafReport &Row : LeafCatalogueRows()) {
    if (Row.Leaf == Leaf) {
      return IsFurtherLeaf(Row);
    }
  }
  return false;
}

// The lines that -l adds after the plain report, which must come first and
// unchanged.
std::vector<std::string> FurtherLines(DumpCpu &Cpu, RunResult *AllRun = nullptr) {
  const RunResult Plain = RunOn(Cpu);
  const RunResult All = RunOn(Cpu, kAllLeaves);
  EXPECT_EQ(All.Status, EFI_SUCCESS);
  EXPECT_EQ(All.OutstandingPools, 0u);
  EXPECT_GE(All.Lines.size(), Plain.Lines.size());
  EXPECT_TRUE(std::equal(Plain.Lines.begin(), Plain.Lines.end(), All.Lines.begin())) << "the plain report first";
  if (AllRun != nullptr) {
    *AllRun = All;
  }
  return std::vector<std::string>(
      All.Lines.begin() + static_cast<std::ptrdiff_t>(std::min(Plain.Lines.size(), All.Lines.size())), All.Lines.end());
}

// A hybrid core under a hypervisor: basic limit 0x1F, extended 0x8000001E.
DumpCpu SmallProcessor() {
  DumpCpu Cpu = CpuWithLimits(0x1F, 0x8000001E);
  Cpu.Set(0x01, 0x000B0671, 0, 0x80000000, 0);                          // hypervisor present
  Cpu.Set(0x1A, 0x20000001, 0, 0, 0);                                   // an efficient core
  Cpu.Set(0x1F, 0, 0x00000001, 0x00000002, 0x00000100, 5);              // SMT level
  Cpu.Set(0x1F, 1, 0x00000004, 0x00000008, 0x00000201, 5);              // core level
  Cpu.Set(0x1F, 3, 0x00000000, 0x00000000, 0x00000003, 5);              // sub-leaf 2 answers zeros
  Cpu.Set(0x20, 0, 0, 1, 0, 0);                                         // above the basic limit
  Cpu.Set(0x40000000, 0x40000001, 0x4B4D564B, 0x564B4D56, 0x0000004D);  // "KVMKVMKVM"
  Cpu.Set(0x8000001E, 0x0000000A, 0x00000105, 0x00000102, 0);
  Cpu.Set(0x8000001F, 1, 0, 0, 0);  // above the extended limit
  return Cpu;
}

TEST(FurtherLeavesTest, BlocksFollowTheReportInLeafAndSubLeafOrder) {
  DumpCpu Cpu = SmallProcessor();
  const std::vector<std::string> Expected = {
      LeafHeader("CPUID_HYBRID_INFORMATION", 0x1A),
      RegisterLine(0x20000001, 0, 0, 0),
      FieldLine("Eax", "core_native_model", "1"),
      FieldLine("Eax", "core_type", "20"),
      SubLeafHeader("CPUID_V2_EXTENDED_TOPOLOGY", 0x1F, 0),
      RegisterLine(1, 2, 0x100, 5),
      FieldLine("Eax", "x2apic_id_shift", "1"),
      FieldLine("Ebx", "domain_lcpus_count", "2"),
      FieldLine("Ecx", "domain_level", "0"),
      FieldLine("Ecx", "domain_type", "1"),
      FieldLine("Edx", "x2apic_id", "5"),
      SubLeafHeader("CPUID_V2_EXTENDED_TOPOLOGY", 0x1F, 1),
      RegisterLine(4, 8, 0x201, 5),
      FieldLine("Eax", "x2apic_id_shift", "4"),
      FieldLine("Ebx", "domain_lcpus_count", "8"),
      FieldLine("Ecx", "domain_level", "1"),
      FieldLine("Ecx", "domain_type", "2"),
      FieldLine("Edx", "x2apic_id", "5"),
      SubLeafHeader("CPUID_V2_EXTENDED_TOPOLOGY", 0x1F, 3),
      RegisterLine(0, 0, 3, 5),
      FieldLine("Eax", "x2apic_id_shift", "0"),
      FieldLine("Ebx", "domain_lcpus_count", "0"),
      FieldLine("Ecx", "domain_level", "3"),
      FieldLine("Ecx", "domain_type", "0"),
      FieldLine("Edx", "x2apic_id", "5"),
      LeafHeader("CPUID_HYPERVISOR_SIGNATURE", 0x40000000),
      RegisterLine(0x40000001, 0x4B4D564B, 0x564B4D56, 0x4D),
      FieldLine("Eax", "max_hyp_leaf", "40000001"),
      FieldLine("Ebx", "hypervisor_id_0", "4B4D564B"),
      FieldLine("Ecx", "hypervisor_id_1", "564B4D56"),
      FieldLine("Edx", "hypervisor_id_2", "4D"),
      LeafHeader("CPUID_PROCESSOR_TOPOLOGY", 0x8000001E),
      RegisterLine(0xA, 0x105, 0x102, 0),
      FieldLine("Eax", "ext_apic_id", "A"),
      FieldLine("Ebx", "core_id", "5"),
      FieldLine("Ebx", "core_nthreads", "1"),
      FieldLine("Ecx", "node_id", "2"),
      FieldLine("Ecx", "nnodes_per_socket", "1"),
  };
  RunResult All;
  EXPECT_EQ(FurtherLines(Cpu, &All), Expected);

  // Sub-leaf rows are asked with ECX, each of their sub-leaves once and none
  // past the row's bound; leaf rows without.
  std::set<uint32_t> TopologySubLeaves;
  for (const CpuidQuery &Q : All.Queries) {
    if (Q.Leaf == 0x1F) {
      EXPECT_TRUE(Q.HasSubLeaf);
      EXPECT_TRUE(TopologySubLeaves.insert(Q.SubLeaf).second) << "sub-leaf " << Q.SubLeaf << " asked twice";
    }
    if (Q.Leaf == 0x1A || Q.Leaf == 0x40000000 || Q.Leaf == 0x8000001E) {
      EXPECT_FALSE(Q.HasSubLeaf);
    }
  }
  EXPECT_EQ(TopologySubLeaves, (std::set<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(QueriedSubLeaves(All, 0x18), []() {
    std::set<uint32_t> Each;
    for (uint32_t Sub = 0; Sub <= 0x1F; ++Sub) {
      Each.insert(Sub);
    }
    return Each;
  }());
  // Above the limits nothing is asked.
  EXPECT_FALSE(Queried(All, 0x20));
  EXPECT_FALSE(Queried(All, 0x8000001F));
}

TEST(FurtherLeavesTest, NeverAskedWithoutTheOption) {
  DumpCpu Cpu = SmallProcessor();
  for (const std::u16string Line : {u"", u"tarvik.efi", u"tarvik.efi -?"}) {
    const RunResult Run = RunOn(Cpu, Line);
    for (const CpuidQuery &Q : Run.Queries) {
      EXPECT_FALSE(IsFurther(Q.Leaf)) << "leaf " << std::hex << Q.Leaf;
    }
  }
  // The letter matches in either case, as the image's other options do.
  const RunResult Upper = RunOn(Cpu, u"tarvik.efi -L");
  EXPECT_TRUE(Queried(Upper, 0x1A));
}

// Each gate on its edge: the further leaves of one kind appear exactly
// when their limit (or the hypervisor flag) lets them.
TEST(FurtherLeavesTest, GatesOnTheirEdges) {
  struct Case {
    const char *Name;
    uint32_t MaxBasic;
    uint32_t MaxExtended;
    uint32_t Leaf1Ecx;
    std::vector<std::string> Headers;
  };
  const std::string Hybrid = LeafHeader("CPUID_HYBRID_INFORMATION", 0x1A);
  const std::string Hypervisor = LeafHeader("CPUID_HYPERVISOR_SIGNATURE", 0x40000000);
  const std::string L1 = LeafHeader("CPUID_EXTENDED_L1_CACHE_TLB_INFO", 0x80000005);
  const std::string Svm = LeafHeader("CPUID_SVM_FEATURES", 0x8000000A);
  const Case Cases[] = {
      {"every limit reached", 0x1A, 0x8000000A, 0x80000000, {Hybrid, Hypervisor, L1, Svm}},
      {"one below each limit", 0x19, 0x80000009, 0x80000000, {Hypervisor, L1}},
      {"no hypervisor flag", 0x1A, 0x8000000A, 0x7FFFFFFF, {Hybrid, L1, Svm}},
      // Without leaf 0x01 there is no flag to read.
      {"basic limit 0", 0x00, 0x8000000A, 0x80000000, {L1, Svm}},
      {"extended limit below 0x80000000", 0x1A, 0x0000001A, 0x80000000, {Hybrid, Hypervisor}},
      {"extended limit 0xFFFFFFFF", 0x1A, 0xFFFFFFFF, 0x80000000, {Hybrid, Hypervisor, L1, Svm}},
  };
  for (const Case &C : Cases) {
    DumpCpu Cpu = CpuWithLimits(C.MaxBasic, C.MaxExtended);
    Cpu.Set(0x01, 0, 0, C.Leaf1Ecx, 0);
    for (uint32_t Leaf : {0x1Au, 0x40000000u, 0x80000005u, 0x8000000Au}) {
      Cpu.Set(Leaf, 1, 0, 0, 0);
    }
    std::vector<std::string> Headers;
    for (const std::string &Line : FurtherLines(Cpu)) {
      if (Line.rfind("CPUID_", 0) == 0) {
        Headers.push_back(Line);
      }
    }
    EXPECT_EQ(Headers, C.Headers) << C.Name;
  }
}

// The golden -l reports are in tests/golden (GoldenReportTest); here, that
// each begins with the report as printed without -l.
TEST(FurtherLeavesTest, RealProcessorsPrintThePlainReportFirst) {
  for (const char *Name :
       {"GenuineIntel00B0671_RaptorLake_01", "AuthenticAMD0870F10_K17_Matisse", "GenuineIntel00606C1_ICX_01v"}) {
    DumpCpu Cpu;
    std::string Error;
    ASSERT_TRUE(LoadTestDump(std::string(Name) + "_CPUID.txt", Cpu, Error)) << Error;
    const std::string Plain = RenderReport(Cpu, true);
    const std::string All = RenderReport(Cpu, true, true);
    EXPECT_GT(All.size(), Plain.size()) << Name;
    EXPECT_EQ(All.substr(0, Plain.size()), Plain) << Name;
  }
}

// Every leaf of the field table is a row of the catalogue: a further leaf,
// or one the walk has tables of its own for. A leaf the names map misses
// would otherwise fall out of the report without a word.
TEST(FurtherLeavesTest, EveryLeafOfTheFieldTableHasARow) {
  std::istringstream Csv(ReadFile(std::string(TARVIK_SOURCE_DIR) + "/third_party/x86-cpuid-db/cpuid-fields.csv"));
  std::set<uint32_t> TableLeaves;
  for (std::string Line; std::getline(Csv, Line);) {
    const size_t Start = Line.find_first_not_of(" \t");
    if (Start == std::string::npos || Line[Start] == '#') {
      continue;
    }
    TableLeaves.insert(static_cast<uint32_t>(std::stoul(Line.substr(Start, Line.find(',') - Start), nullptr, 0)));
  }
  ASSERT_EQ(TableLeaves.size(), 62u);
  std::set<uint32_t> Walk, Further;
  for (const LeafReport &Row : LeafCatalogueRows()) {
    (IsFurtherLeaf(Row) ? Further : Walk).insert(Row.Leaf);
  }
  for (uint32_t Leaf : TableLeaves) {
    EXPECT_TRUE(Walk.count(Leaf) + Further.count(Leaf) == 1) << "leaf " << std::hex << Leaf;
  }
  for (uint32_t Leaf : Further) {
    EXPECT_TRUE(TableLeaves.count(Leaf)) << "leaf " << std::hex << Leaf;
  }
  EXPECT_EQ(Further.size(), 36u);
}

}  // namespace

// Transmeta's and Centaur's ranges: a leaf there is shown only when the
// range's first leaf answers an EAX with the range's upper 24 bits, not
// below the leaf. An Intel part echoes its highest basic leaf there, which
// declares nothing.
TEST(FurtherLeavesTest, VendorRangesAreShownOnlyWhereTheirFirstLeafDeclaresThem) {
  struct Case {
    uint32_t First;
    uint32_t FirstEax;
    uint32_t Leaf;
    bool Shown;
  };
  const Case Cases[] = {
      {0x80860000, 0x80860007, 0x80860007, true},   // the whole range
      {0x80860000, 0x80860002, 0x80860003, false},  // above the declared end
      {0x80860000, 0x80860002, 0x80860000, true},   // the first leaf itself
      {0x80860000, 0x00000D72, 0x80860001, false},  // garbage from another vendor's part
      {0x80860000, 0x80870007, 0x80860001, false},  // another range's upper bits
      {0x80860000, 0x80860100, 0x80860001, false},  // upper 24 bits not the range's
      {0xC0000000, 0xC0000001, 0xC0000001, true},
      {0xC0000000, 0xC0000000, 0xC0000001, false},
      {0xC0000000, 0x00000000, 0xC0000000, false},
  };
  for (const Case &C : Cases) {
    DumpCpu Cpu = CpuWithLimits(0x01, 0x80000000);
    Cpu.Set(C.First, C.FirstEax, 0x11111111, 0, 0);
    if (C.Leaf != C.First) {
      Cpu.Set(C.Leaf, 0x12345678, 0, 0, 0x1);
    }
    const std::vector<std::string> Lines = FurtherLines(Cpu);
    bool Shown = false;
    for (const std::string &Line : Lines) {
      char Leaf[16];
      std::snprintf(Leaf, sizeof Leaf, "(Leaf %08X)", C.Leaf);
      Shown |= Line.find(Leaf) != std::string::npos;
    }
    EXPECT_EQ(Shown, C.Shown) << std::hex << C.FirstEax << " " << C.Leaf;
  }
}
