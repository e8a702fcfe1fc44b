// The speculation section (-s, Speculation.h) on the host: of the processor
// tarvik runs on or of a file's, as the images print it, and its JSON
// member. A file read back from a tarvik report holds only the bits its
// lines show: the others are unknown, never zero; a report that saved the
// section gives it as it saved it.
#pragma once
#include <string>
#include <vector>

#include "CpuidSource.h"
#include "Speculation.h"

// A class's "verdict" in the JSON member, in SpeculationVerdict's order.
inline constexpr const char *kSpeculationJsonVerdicts[kSpeculationVerdictCount] = {
    "not affected", "affected", "unknown"};

// The section's lines (without line ends), and what its JSON member says
// beyond them.
struct HostSpeculation {
  std::vector<std::string> Lines;
  bool MsrRead = false;
};

// Of Cpu, its MSRs answered by Msrs (null: none can be read), under the
// guard as the images read them.
HostSpeculation SpeculationOf(CpuidSource &Cpu, MsrSource *Msrs);
// Of a file's processor: its saved section, or its bits with those the
// file does not hold unknown, IA32_ARCH_CAPABILITIES from its saved
// machine state.
HostSpeculation SpeculationOf(DumpCpu &Cpu);
// The bits a report's lines hold: a register of a (leaf, sub-leaf) the
// report printed, where the catalogue row decodes that bit. Every other bit
// a report's answers give is unknown.
void ForgetBitsNotInReport(const DumpCpu &Cpu, SpeculationState &State);

// The section's text, CR LF line ends kept or made LF.
std::string RenderSpeculation(const HostSpeculation &Section, bool KeepCrLf);

// The "speculation" member, without a comma before it:
//   "speculation":{"hypervisor":false,"msr_read":true,"msr_bits_unknown":false,
//                  "classes":[{"id":"meltdown","verdict":"not affected","by":["RDCL_NO"],"controls":[]}]}
std::string SpeculationJsonMember(const HostSpeculation &Section);
// A JSON document of one line with the member added as its last.
std::string WithSpeculationMember(const std::string &Document, const HostSpeculation &Section);
