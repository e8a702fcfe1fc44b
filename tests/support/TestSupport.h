// What the host tests share: run the application on a processor answered
// from a table and on the host console firmware, look at the lines it
// printed, and write the lines a report is expected to print.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "CpuidSource.h"
#include "TestFirmware.h"

struct RunResult {
  EFI_STATUS Status = 0;
  std::string Text;                 // the whole output, CR LF line ends kept
  std::vector<std::string> Lines;   // the lines, without their CR LF
  std::vector<CpuidQuery> Queries;  // every CPUID query, in order
  size_t PrintCalls = 0;            // OutputString calls
  size_t OutstandingPools = 0;
  bool BadFree = false;
};

// Runs the application on the given processor, with the image's command
// line when one is given ("tarvik.efi -l").
RunResult RunOn(DumpCpu &Cpu, const std::u16string &CommandLine = u"");

// Runs the boot stick edition (StickEntryPoint) on this firmware, as
// RunApplication runs the plain one.
EFI_STATUS RunStickEdition(TestFirmware &Firmware, CpuidSource &Cpu, std::vector<CpuidQuery> *Queries = nullptr);

// Splits CR LF terminated text into lines; a line without its CR LF, or a
// lone CR or LF inside a line, is a test failure (reported by the caller
// through the returned flag).
std::vector<std::string> SplitCrLf(const std::string &Text, bool *WellFormed = nullptr);

// The lines of one report: from the header line that starts with Name up to
// (not including) the next header line of any leaf, or the end.
std::vector<std::string> ReportLines(const RunResult &Run, const std::string &HeaderPrefix);

// The field line as the report prints it: "%5a%42a: %x".
std::string FieldLine(const std::string &Register, const std::string &Label, const std::string &Value);

// True when a query of that leaf (and sub-leaf) was made.
bool Queried(const RunResult &Run, uint32_t Leaf);
bool Queried(const RunResult &Run, uint32_t Leaf, uint32_t SubLeaf);

// A vendor's signature as leaf 0x00 answers it in EBX, ECX and EDX.
struct VendorSignature {
  uint32_t Ebx, Ecx, Edx;
};
inline constexpr VendorSignature kIntel = {0x756E6547, 0x6C65746E, 0x49656E69};
inline constexpr VendorSignature kAmd = {0x68747541, 0x444D4163, 0x69746E65};
inline constexpr VendorSignature kHygon = {0x6F677948, 0x656E6975, 0x6E65476E};
inline constexpr VendorSignature kCentaur = {0x746E6543, 0x736C7561, 0x48727561};

// A processor with the given limits and nothing else.
DumpCpu CpuWithLimits(uint32_t MaxBasic, uint32_t MaxExtended);
// A GenuineIntel 000506E3 with leaf 0x01 and no more: a report of a few
// lines, saved and sent under names that start GenuineIntel-000506E3-.
DumpCpu SmallIntelCpu();

// The header lines as the reports print them, and the register line.
std::string LeafHeader(const std::string &Name, uint32_t Leaf);
std::string SubLeafHeader(const std::string &Name, uint32_t Leaf, uint32_t SubLeaf);
std::string RegisterLine(uint32_t Eax, uint32_t Ebx, uint32_t Ecx, uint32_t Edx);

// The first processor of one of the real processors' dumps in tests/dumps.
bool LoadTestDump(const std::string &FileName, DumpCpu &Cpu, std::string &Error);

// Every line of the run that starts with Prefix, in order.
std::vector<std::string> LinesStartingWith(const RunResult &Run, const std::string &Prefix);

// The sub-leaves of Leaf that the run queried (with or without a sub-leaf).
std::set<uint32_t> QueriedSubLeaves(const RunResult &Run, uint32_t Leaf);
