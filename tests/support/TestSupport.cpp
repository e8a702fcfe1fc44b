/*
 * Runs the application or the boot stick edition on table-driven processors and host firmware,
 * then picks apart what was printed and queried. RunOn is the centre: it gathers output, query log
 * and pool state into a RunResult, which the line and query lookups then read without changing.
 * The other helpers build processors to feed it and the exact lines to compare its output with.
 */
#include "TestSupport.h"

#include <cstdio>

#include "DumpReader.h"
#include "StickEdition.h"

RunResult RunOn(DumpCpu &Cpu, const std::u16string &CommandLine) {
  RunResult R;
  TestFirmware Firmware;
  // An empty command line leaves the firmware's own default in place instead of setting an empty
  // one.
  if (!CommandLine.empty()) {
    Firmware.SetCommandLine(CommandLine);
  }
  R.Status = RunApplication(Firmware, Cpu, &R.Queries);
  R.Text = Firmware.Text();
  R.Lines = SplitCrLf(R.Text);
  R.PrintCalls = Firmware.Calls().size();
  R.OutstandingPools = Firmware.OutstandingPools();
  R.BadFree = Firmware.BadFree();
  return R;
}

// "a\r\nb" gives the lines "a" and "b", with the flag false because "b" has no line end. Empty
// text gives no lines and counts as well formed.
std::vector<std::string> SplitCrLf(const std::string &Text, bool *WellFormed) {
  std::vector<std::string> Lines;
  bool Ok = true;
  std::string Line;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    // The bound check keeps a CR that is the last character from being looked past; it falls
    // through to the lone CR branch.
    if (C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') {
      Lines.push_back(Line);
      Line.clear();
      ++I;
    } else if (C == '\r' || C == '\n') {
      Ok = false;
      Line.push_back(C);
    } else {
      Line.push_back(C);
    }
  }
  if (!Line.empty()) {
    Ok = false;
    Lines.push_back(Line);
  }
  if (WellFormed != nullptr) {
    *WellFormed = Ok;
  }
  return Lines;
}

namespace {
bool IsHeader(const std::string &Line) { return Line.rfind("CPUID_", 0) == 0; }
}  // namespace

std::vector<std::string> ReportLines(const RunResult &Run, const std::string &HeaderPrefix) {
  std::vector<std::string> Out;
  bool In = false;
  for (const std::string &Line : Run.Lines) {
    if (IsHeader(Line) || Line.rfind("Brand String = ", 0) == 0) {
      // Headers that share the prefix, such as the sub-leaves of one leaf, stay in one result. The
      // first other header, or the brand string line, ends it.
      if (In && !(Line.rfind(HeaderPrefix, 0) == 0)) {
        break;
      }
      In = In || Line.rfind(HeaderPrefix, 0) == 0;
    }
    if (In) {
      Out.push_back(Line);
    }
  }
  return Out;
}

std::string FieldLine(const std::string &Register, const std::string &Label, const std::string &Value) {
  char Buffer[128];
  // Both columns are right-aligned, so the colon stays in one place. A line over 127 characters
  // would be cut by snprintf.
  std::snprintf(Buffer, sizeof Buffer, "%5s%42s: %s", Register.c_str(), Label.c_str(), Value.c_str());
  return Buffer;
}

bool Queried(const RunResult &Run, uint32_t Leaf) {
  for (const CpuidQuery &Q : Run.Queries) {
    if (Q.Leaf == Leaf) {
      return true;
    }
  }
  return false;
}

bool Queried(const RunResult &Run, uint32_t Leaf, uint32_t SubLeaf) {
  for (const CpuidQuery &Q : Run.Queries) {
    if (Q.Leaf == Leaf && Q.SubLeaf == SubLeaf) {
      return true;
    }
  }
  return false;
}

DumpCpu CpuWithLimits(uint32_t MaxBasic, uint32_t MaxExtended) {
  DumpCpu Cpu;
  // The signature's text runs EBX, EDX, ECX, while the arguments go EBX, ECX, EDX, so its middle
  // part comes last here.
  Cpu.Set(0x00, MaxBasic, 0x756E6547, 0x6C65746E, 0x49656E69);  // "GenuineIntel"
  Cpu.Set(0x80000000, MaxExtended, 0, 0, 0);
  return Cpu;
}

DumpCpu SmallIntelCpu() {
  DumpCpu Cpu = CpuWithLimits(0x01, 0x80000001);
  Cpu.Set(0x01, 0x000506E3, 0x00010800, 0, 0);
  return Cpu;
}

std::string LeafHeader(const std::string &Name, uint32_t Leaf) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "%s (Leaf %08X)", Name.c_str(), Leaf);
  return Buffer;
}

std::string SubLeafHeader(const std::string &Name, uint32_t Leaf, uint32_t SubLeaf) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "%s (Leaf %08X, Sub-Leaf %08X)", Name.c_str(), Leaf, SubLeaf);
  return Buffer;
}

std::string RegisterLine(uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "  EAX:%08X  EBX:%08X  ECX:%08X  EDX:%08X", Eax, Ebx, Ecx, Edx);
  return Buffer;
}

bool LoadTestDump(const std::string &FileName, DumpCpu &Cpu, std::string &Error) {
  return LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/" + FileName, Cpu, Error);
}

std::vector<std::string> LinesStartingWith(const RunResult &Run, const std::string &Prefix) {
  std::vector<std::string> Out;
  for (const std::string &Line : Run.Lines) {
    if (Line.rfind(Prefix, 0) == 0) {
      Out.push_back(Line);
    }
  }
  return Out;
}

std::set<uint32_t> QueriedSubLeaves(const RunResult &Run, uint32_t Leaf) {
  std::set<uint32_t> Out;
  // Repeated queries of one sub-leaf collapse into a single entry, so the result shows coverage,
  // not counts or order.
  for (const CpuidQuery &Q : Run.Queries) {
    if (Q.Leaf == Leaf) {
      Out.insert(Q.SubLeaf);
    }
  }
  return Out;
}

EFI_STATUS RunStickEdition(TestFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries) {
  return RunImageEntry(StickEntryPoint, Firmware, Cpu, Queries);
}
