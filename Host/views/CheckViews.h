// The check (-c, Check.h) on the host: each processor's verdict from any
// CPUID source, the section as the images print it, and its JSON member.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Check.h"
#include "CpuidSource.h"

// The processors a check covers, in their order; Reference is processor 0's
// place (the one tarvik ran on, or the file's first).
struct HostCheck {
  std::vector<CheckVerdict> Verdicts;
  size_t Reference = 0;

  CheckedProcessors View() const { return {const_cast<CheckVerdict *>(Verdicts.data()), Verdicts.size(), Reference}; }
  bool HasFindings() const { return ForEachCheckFinding(View(), nullptr, nullptr) != 0; }
};

// Cpu's verdict: the check's own queries asked of it. Number is how the
// section's lists show the processor.
CheckVerdict CheckOf(CpuidSource &Cpu, uint32_t Number);

// The section, as PrintCheckSection writes it; CR LF line ends kept or made LF.
std::string RenderCheck(const HostCheck &Check, bool KeepCrLf);

// The "check" member, without a comma before it:
//   "check":{"level":"x86-64-v3","lacks":[...],"findings":[...]}
// "processors" holds the indexes (0 = the first processor) a finding holds on.
std::string CheckJsonMember(const HostCheck &Check);

// A JSON document of one line (ending in "}\n" or "}\r\n") with the member
// added as its last.
std::string WithCheckMember(const std::string &Document, const HostCheck &Check);
