// hwloc's CPUID dump: the folder that hwloc-gather-cpuid writes and that
// hwloc's x86 backend reads back (HWLOC_CPUID_PATH=DIR), so that lstopo
// draws a machine from answers taken before any operating system booted.
// The folder holds "hwloc-cpuid-info" and one file "puN" per logical
// processor, each line one query: "MASK EAX EBX ECX EDX => EAX EBX ECX EDX"
// in lower-case hexadecimal without leading zeros, MASK saying which input
// registers the query sets (1: EAX, 5: EAX and ECX).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CpuidSource.h"

// Whether the source of a processor holds one register of one query: a
// dump holds every register of every query (what it does not list answers
// zeros), a report without its raw answers only the registers its lines
// show. Register: 0 EAX to 3 EDX.
using HeldRegister = std::function<bool(uint32_t Leaf, uint32_t SubLeaf, unsigned Register)>;

// The queries hwloc's backend makes of a processor, asked of Cpu: leaves 0,
// 1, 2, 4 to its end, 7, 0x0B and 0x1F to their ends, 0x1A, 0x80000000 to
// 0x80000008, 0x8000001D to its end, 0x8000001E and 0x80000026 to its end,
// each within the limits the processor declares. A walk to an end includes
// the sub-leaf that ends it, which the backend reads too.
std::vector<CpuidQuery> HwlocQueries(CpuidSource &Cpu);

// The first register of Queries that Held says the source lacks, as
// "leaf 00000007 sub-leaf 00 EDX"; empty when every one is held.
std::string FirstRegisterNotHeld(const std::vector<CpuidQuery> &Queries, const HeldRegister &Held);

// The processor's APIC ID from its queries (leaf 0x0B's x2APIC ID where the
// leaf counts processors, else leaf 0x01's initial APIC ID); false for a
// processor that holds neither.
bool HwlocApicId(const std::vector<CpuidQuery> &Queries, uint32_t &ApicId);

// The text of "hwloc-cpuid-info" and of one processor's "puN".
std::string HwlocInfoText();
std::string HwlocProcessorText(const std::vector<CpuidQuery> &Queries);

// Writes the export into Dir: creates it when missing; refuses a Dir that
// holds anything but a previous export (nothing of the user's is touched);
// replaces a previous export whole, so no stale puN is left. Processors[N]
// is the text of puN. False with Error on a refusal (Refused set) or a
// failed write.
bool WriteHwlocExport(const std::string &Dir, const std::vector<std::string> &Processors, std::string &Error,
                      bool &Refused);
