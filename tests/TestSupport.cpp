/*
 * Runs the application on a simulated processor and turns its console text into lines that tests
 * can compare. RunOn gathers text, lines, queries and pool bookkeeping into one RunResult, and
 * ReportLines and Queried read only that. The CPUID source and query log are set outside any
 * object, so RunOn installs the source and clears the log before each run.
 */
#include "TestSupport.h"

#include <cstdio>

RunResult RunOn(DumpCpu &Cpu) {
  RunResult R;
  ConsoleFirmware Firmware;
  SetCpuidSource(&Cpu);
  ClearCpuidLog();
  R.Status = RunApplication(Firmware);
  R.Queries = CpuidLog();
  // Cpu belongs to the caller and may be gone after the return, so the source must not keep
  // pointing to it.
  SetCpuidSource(nullptr);
  R.Text = Firmware.Text();
  R.Lines = SplitCrLf(R.Text);
  R.PrintCalls = Firmware.Calls().size();
  R.OutstandingPools = Firmware.OutstandingPools();
  R.BadFree = Firmware.BadFree();
  return R;
}

std::vector<std::string> SplitCrLf(const std::string &Text, bool *WellFormed) {
  std::vector<std::string> Lines;
  bool Ok = true;
  std::string Line;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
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
  // Text after the last CR LF is kept as a line but counts as malformed: "a\r\nb" gives {"a", "b"}
  // and false.
  if (!Line.empty()) {
    Ok = false;
    Lines.push_back(Line);
  }
  if (WellFormed != nullptr) *WellFormed = Ok;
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
      // Only the first run of matching blocks is returned; a header with another prefix ends it.
      if (In && !(Line.rfind(HeaderPrefix, 0) == 0)) break;
      In = In || Line.rfind(HeaderPrefix, 0) == 0;
    }
    if (In) Out.push_back(Line);
  }
  return Out;
}

std::string FieldLine(const std::string &Register, const std::string &Label, const std::string &Value) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "%5s%42s: %s", Register.c_str(), Label.c_str(), Value.c_str());
  return Buffer;
}

bool Queried(const RunResult &Run, uint32_t Leaf) {
  for (const CpuidQuery &Q : Run.Queries) {
    if (Q.Leaf == Leaf) return true;
  }
  return false;
}

bool Queried(const RunResult &Run, uint32_t Leaf, uint32_t SubLeaf) {
  for (const CpuidQuery &Q : Run.Queries) {
    if (Q.Leaf == Leaf && Q.SubLeaf == SubLeaf) return true;
  }
  return false;
}

DumpCpu CpuWithLimits(uint32_t MaxBasic, uint32_t MaxExtended) {
  DumpCpu Cpu;
  // The vendor string reads EBX, EDX, ECX, so "ntel" stands before "ineI" here.
  Cpu.Set(0x00, MaxBasic, 0x756E6547, 0x6C65746E, 0x49656E69);  // "GenuineIntel"
  Cpu.Set(0x80000000, MaxExtended, 0, 0, 0);
  return Cpu;
}
