// Small helpers for the tests of the leaf reports: the header lines as the
// reports print them, and which sub-leaves of a leaf a run asked for.
#pragma once
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "DumpReader.h"
#include "TestSupport.h"

inline std::string LeafHeader(const std::string &Name, uint32_t Leaf) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "%s (Leaf %08X)", Name.c_str(), Leaf);
  return Buffer;
}

inline std::string SubLeafHeader(const std::string &Name, uint32_t Leaf, uint32_t SubLeaf) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "%s (Leaf %08X, Sub-Leaf %08X)", Name.c_str(), Leaf, SubLeaf);
  return Buffer;
}

inline std::string RegisterLine(uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx) {
  char Buffer[128];
  std::snprintf(Buffer, sizeof Buffer, "  EAX:%08X  EBX:%08X  ECX:%08X  EDX:%08X", Eax, Ebx, Ecx, Edx);
  return Buffer;
}

// The first processor of one of the real processors' dumps in tests/dumps.
inline bool LoadTestDump(const std::string &FileName, DumpCpu &Cpu, std::string &Error) {
  return LoadDumpFile(std::string(TARVIK_DUMPS_DIR) + "/" + FileName, Cpu, Error);
}

// Every line of the run that starts with Prefix, in order.
inline std::vector<std::string> LinesStartingWith(const RunResult &Run, const std::string &Prefix) {
  std::vector<std::string> Out;
  for (const std::string &Line : Run.Lines) {
    if (Line.rfind(Prefix, 0) == 0) Out.push_back(Line);
  }
  return Out;
}

// The sub-leaves of Leaf that the run queried (with or without a sub-leaf).
inline std::set<uint32_t> QueriedSubLeaves(const RunResult &Run, uint32_t Leaf) {
  std::set<uint32_t> Out;
  for (const CpuidQuery &Q : Run.Queries) {
    if (Q.Leaf == Leaf) Out.insert(Q.SubLeaf);
  }
  return Out;
}
