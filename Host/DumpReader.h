// Loads a fake processor from a saved CPUID dump. Three kinds of file are
// read, told apart by their content:
//   - the dump format of the public collections of real processors' dumps
//     ("CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]");
//   - the raw output of the Linux cpuid tool ("cpuid -r", and tarvik --raw);
//   - tarvik's own report, read back from its header and register lines
//     (UCS-2 with a byte-order mark as the UEFI shell saves it, UTF-8 or
//     ASCII, CR LF or LF line ends).
// Only the first logical processor of a file is read. A (leaf, sub-leaf)
// that the file does not hold answers zeros.
//
// A (leaf, sub-leaf) listed twice: in the collection dumps the first line
// counts (as their format says of untagged repeats, and so of tagged ones
// too). In cpuid -r lists and tarvik reports a repeat with the same values
// is accepted (two lists or reports of one processor joined) and one with
// other values is an error naming both lines: the file contradicts itself.
#pragma once
#include <cstddef>
#include <string>

#include "CpuidSource.h"

enum class DumpFormat { Unknown, CollectionDump, CpuidRaw, TarvikReport };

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
