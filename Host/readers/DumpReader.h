// Loads a fake processor from a saved CPUID dump. These kinds of file are
// read, told apart by their content:
//   - the dump format of the public collections of real processors' dumps
//     ("CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]");
//   - the raw output of the Linux cpuid tool ("cpuid -r", and tarvik --raw);
//   - tarvik's own report, read back from its header and register lines
//     (UCS-2 with a byte-order mark as the UEFI shell saves it, UTF-8 or
//     ASCII, any line ends), or from its JSON view (tarvik --json).
// Each format's reader is a file of its own behind one interface
// (DumpFormats.h); the functions here tell the format and hand the text to
// it. ParseDump reads the first logical processor of a file,
// ParseDumpProcessors every one. A (leaf, sub-leaf) that the file does not hold answers zeros,
// but every processor must hold leaf 0's answer: a file without it is an
// error, not a report of zeros.
//
// A (leaf, sub-leaf) listed twice: in the collection dumps the first line
// counts (as their format says of untagged repeats, and so of tagged ones
// too). In cpuid -r lists and tarvik reports a repeat with the same values
// is accepted (two lists or reports of one processor joined) and one with
// other values is an error naming both lines: the file contradicts itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CpuidSource.h"

// As LogicalProcessors.h declares it (its first value, 0, is Answered).
enum class ProcessorState : uint8_t;

enum class DumpFormat { Unknown, CollectionDump, CpuidRaw, TarvikReport, Json };

// Files and lines beyond these are refused with an error rather than read:
// real dumps are a few KiB with lines under 200 characters, and a reader
// that accepted anything would let a wrong file eat memory and time.
constexpr size_t kMaxDumpBytes = 16u * 1024u * 1024u;
constexpr size_t kMaxDumpLineLength = 4096;

// Parses Text (the whole file as read). Name is what error messages call
// the file. On success Cpu gets every (leaf, sub-leaf) of the first
// processor (entries it already held stay unless the dump lists them) and
// Format, if given, says which kind of file it was. On failure Cpu is left
// unchanged and Error reads "NAME:LINE: what is wrong" (or "NAME: ..." for
// faults of the whole file).
bool ParseDump(const std::string &Text, const std::string &Name, DumpCpu &Cpu, std::string &Error,
               DumpFormat *Format = nullptr);

// Reads the file at Path ("-" is standard input) and parses it.
bool LoadDumpFile(const std::string &Path, DumpCpu &Cpu, std::string &Error, DumpFormat *Format = nullptr);

// A processor as the firmware listed it, where a file says (a boot stick's
// report with its Raw answers section).
struct DumpListing {
  uint32_t Number = 0;       // the firmware's processor number
  ProcessorState State{};    // Answered
  bool ApicIdGiven = false;  // the firmware's APIC ID, where the answers do not give it
  uint32_t ApicId = 0;
  std::string Note;  // on the first processor: the listing's note, if any
};

// One logical processor of a file.
struct DumpProcessor {
  DumpCpu Cpu;
  // The line that heads its section in the file, without surrounding
  // white space ("------[ Logical CPU #3 ]------", "CPU#003 AffMask: ...",
  // "CPU 3:"); empty where the file heads it with nothing (a section that
  // starts at its leaf 0 query, a tarvik report).
  std::string Label;
  size_t Line = 0;      // the line its section starts on (header or first query)
  bool Listed = false;  // Listing holds the firmware's listing of it
  DumpListing Listing;
};

// Every logical processor of a file, in file order. A collection dump's
// processor starts at a header line or, where there is none, at its own
// leaf 0 query (two leaf 0 queries in a row of lines are two processors);
// a cpuid -r list's at each "CPU n:" line; a tarvik report is of one
// processor. A header with no query under it (two header lines in a row, a
// header at the very end) starts no processor. The first element is the
// processor that ParseDump reads. On failure Cpus is left empty and Error
// is as for ParseDump, naming the line of the processor at fault.
bool ParseDumpProcessors(const std::string &Text, const std::string &Name, std::vector<DumpProcessor> &Cpus,
                         std::string &Error, DumpFormat *Format = nullptr);

// Every logical processor of a file, as ParseDumpProcessors finds them,
// handed to Each one by one as soon as its part of the file is read: a
// file of a hundred thousand processors is never held as that many tables.
// Each returning false ends the reading (true is still returned). On
// failure Error is as for ParseDumpProcessors; the processors before the
// fault have been handed over.
bool ForEachDumpProcessor(const std::string &Text, const std::string &Name,
                          const std::function<bool(DumpProcessor &)> &Each, std::string &Error,
                          DumpFormat *Format = nullptr);

// Reads the file at Path ("-" is standard input) and parses every processor.
bool LoadDumpFileProcessors(const std::string &Path, std::vector<DumpProcessor> &Cpus, std::string &Error,
                            DumpFormat *Format = nullptr);
