/*
 * Reads the tool's command line and writes its help, both from one table of options.
 * ParseArguments looks each argument up in the table and either fills a ToolOptions or ends the
 * run early with a finished ToolRun; ToolUsage sets the table's rows, laid out by OptionsHelp,
 * between its fixed texts. A new flag therefore needs a row here and a bool in ToolOptions, but no
 * new parsing code. The synopsis at the top of the usage is written by hand and has to be kept in
 * step with the table.
 */
#include "ToolOptions.h"

#include <sys/stat.h>

#include "AllProcessors.h"
#include "LeafCatalogue.h"
#include "ToolOutput.h"

namespace {

// What the parser does with a match: Flag sets a bool, Cpu and Hwloc store a value, and the other
// four end the run with a text of their own. A new kind needs its case in the switch of
// ParseArguments.
enum class OptionKind { Flag, Cpu, Hwloc, Help, Version, Catalogue, ImageHelp };

// The options, in the order --help lists them. A row with no help text is
// not listed (--catalogue and --image-help are for the project's own
// scripts: the man page is built from --help and --image-help).
struct ToolOption {
  // Compared whole, dashes included; for a row with a Value, "Long=value" matches too.
  const char *Long;
  // Null where the option has no letter; the parser and the help both test for that before using
  // it.
  const char *Short;
  OptionKind Kind;
  // The member of ToolOptions to set. It must be non-null in a row of kind Flag, whose case
  // dereferences it untested; the rows of other kinds leave it null.
  bool ToolOptions::*Flag;
  // Also tells the parser that the option takes a value: non-null makes it use up the next
  // argument unless the value came after "=".
  const char *Value;  // the value's name in --help, for options that take one
  const char *Help;
  // Last and defaulted, so that rows without a second letter can leave it out.
  const char *OtherShort = nullptr;
};

// The rows are positional, in the field order of ToolOption. Help texts are broken by hand with \n
// and have none at the end: OptionsHelp indents the continuation lines and ends the last one.
constexpr ToolOption kToolOptions[] = {
    {"--all",
     "-a",
     OptionKind::Flag,
     &ToolOptions::All,
     nullptr,
     "after the report, the logical processors section: every online\n"
     "logical processor (each pinned in turn; one that goes offline\n"
     "is listed as not answering), or every one in FILE, grouped\n"
     "into kinds that answer alike (the APIC IDs, the hardware\n"
     "feedback row and the serial number aside), with the lines in\n"
     "which each kind differs from the reported processor's; with\n"
     "--all-leaves, the further leaves too"},
    {"--all-leaves",
     "-l",
     OptionKind::Flag,
     &ToolOptions::AllLeaves,
     nullptr,
     "after the report, the further leaves as tarvik.efi -l prints\n"
     "them: every other leaf that the CPUID field table of\n"
     "x86-cpuid-db documents (0x18 to 0x23, the hypervisor's\n"
     "0x40000000, 0x80000005, 0x8000000A, 0x80000019 to\n"
     "0x80000026, Transmeta's 0x80860000 to 0x80860007 and\n"
     "Centaur's 0xC0000000 and 0xC0000001 where their first leaf\n"
     "declares them), each sub-leaf that the processor declares and\n"
     "answers with anything but zeros, decoded by the table's\n"
     "short names"},
    {"--machine",
     "-m",
     OptionKind::Flag,
     &ToolOptions::Machine,
     nullptr,
     "after the leaves, the machine state section as tarvik.efi -m\n"
     "prints it: the microcode revision (from /proc/cpuinfo) and the\n"
     "MSRs (from /dev/cpu/N/msr: root and the msr module); with\n"
     "--all, each kind's revision; of a FILE, the section it holds"},
    {"--speculation",
     "-s",
     OptionKind::Flag,
     &ToolOptions::Speculation,
     nullptr,
     "after the machine state, the speculation section\n"
     "as tarvik.efi -s prints it: per attack class, what the\n"
     "bits of CPUID and IA32_ARCH_CAPABILITIES (from\n"
     "/dev/cpu/N/msr) alone prove, and the controls they\n"
     "enumerate; of a FILE, the section it saved, or its bits\n"
     "with those it does not hold unknown"},
    {"--check",
     "-c",
     OptionKind::Flag,
     &ToolOptions::Check,
     nullptr,
     "last, the check: the x86-64 level (v1 to v4) the processor\n"
     "offers and what in its CPUID answers contradicts itself (a\n"
     "feature without the one it requires, without its XSAVE state,\n"
     "a broken topology walk, processors that differ); the check\n"
     "asks its own queries, so a saved report, which holds only what\n"
     "it printed, can give another verdict than the image printed"},
    {"--raw",
     "-r",
     OptionKind::Flag,
     &ToolOptions::Raw,
     nullptr,
     "instead of the report, list every CPUID query the report made\n"
     "with its four registers, in the form of cpuid -r; cpuid -f\n"
     "decodes that list and tarvik reads it back; with --all, one\n"
     "such list per logical processor"},
    {"--json",
     "-j",
     OptionKind::Flag,
     &ToolOptions::Json,
     nullptr,
     "the report as one JSON document on one line (JSON Lines with\n"
     "several files, each document with its \"file\"); tarvik reads it\n"
     "back to the same report"},
    {"--diff",
     "-d",
     OptionKind::Flag,
     &ToolOptions::Diff,
     nullptr,
     "compare two processors field by field: FILE and FILE, or FILE\n"
     "and the processor tarvik runs on; print only what differs (with\n"
     "-m also the machine state, with --all the logical processors)"},
    {"--crlf",
     nullptr,
     OptionKind::Flag,
     &ToolOptions::KeepCrLf,
     nullptr,
     "end lines with CR LF as the firmware does (default: LF)"},
    {"--cpu", "-p", OptionKind::Cpu, nullptr, "N", "report logical CPU N (live runs only)"},
    {"--hwloc",
     nullptr,
     OptionKind::Hwloc,
     nullptr,
     "DIR",
     "instead of the report, write every logical processor of this\n"
     "machine or of FILE into DIR as hwloc's CPUID dump, which\n"
     "HWLOC_CPUID_PATH=DIR HWLOC_COMPONENTS=x86,stop lstopo draws;\n"
     "DIR is made if missing and may hold only an earlier export,\n"
     "which is replaced whole; a processor that cannot be rebuilt\n"
     "exactly is named and left out (exit status 1)"},
    // -? as well: the images' help letter.
    {"--help", "-h", OptionKind::Help, nullptr, nullptr, "print this usage, the options and the exit statuses", "-?"},
    {"--version", "-V", OptionKind::Version, nullptr, nullptr, "the version of tarvik and of its CPUID field table"},
    {"--catalogue", nullptr, OptionKind::Catalogue, nullptr, nullptr, nullptr},
    {"--image-help", nullptr, OptionKind::ImageHelp, nullptr, nullptr, nullptr},
};

// Lays out each listed row as its names, padding, then its help text, for the Options part of
// ToolUsage.
std::string OptionsHelp() {
  // The column, counted from 0, where help text starts. Names that reach past it push only their
  // first line to the right: "  --all-leaves, -l " is 19 characters, so its text starts at 19 and
  // its further lines at 17.
  constexpr size_t kColumn = 17;
  std::string Out;
  for (const ToolOption &O : kToolOptions) {
    if (O.Help == nullptr) {
      continue;
    }
    std::string Names = std::string("  ") + O.Long;
    if (O.Value != nullptr) {
      Names += std::string(" ") + O.Value;
    }
    // The value's name is repeated after each letter, which gives "--cpu N, -p N".
    for (const char *Short : {O.Short, O.OtherShort}) {
      if (Short != nullptr) {
        Names += std::string(", ") + Short + (O.Value != nullptr ? std::string(" ") + O.Value : "");
      }
    }
    // One space is added before the padding, so that names already as wide as the column still
    // stand apart from their text.
    Names += ' ';
    while (Names.size() < kColumn) {
      Names += ' ';
    }
    Out += Names;
    // Copied character by character so that every line break inside the text is followed by the
    // indent.
    for (const char *C = O.Help; *C != 0; ++C) {
      Out += *C;
      if (*C == '\n') {
        Out += std::string(kColumn, ' ');
      }
    }
    Out += '\n';
  }
  return Out;
}

// True for anything stat can reach, a folder included; a path that cannot be examined for whatever
// reason counts as not there.
bool IsFile(const std::string &Path) {
  struct stat Status = {};
  return stat(Path.c_str(), &Status) == 0;
}

}  // namespace

std::string ToolUsage() {
  return R"(Usage: tarvik [-a] [-c] [-l] [-m] [-s] [--raw | --json] [--crlf] [--cpu N]
       tarvik [-a] [-c] [-l] [-m] [-s] [--raw | --json] [--crlf] FILE|- ...
       tarvik --diff [-a] [-l] [-m] [--json] [--cpu N] A [B]
       tarvik --hwloc DIR [FILE|-]
       tarvik --help | --version

Prints the CPUID report of the UEFI application tarvik, line for line as the
firmware images print it: a banner, then one report per known leaf (0x00 to
0x17, 0x80000000 to 0x80000008) with its raw registers and decoded fields.

Without FILE the report is of the processor tarvik runs on, through the
CPUID instruction. The whole run stays on one logical CPU, the one it
started on or the one --cpu names, so that a hybrid processor or a move
between CPUs cannot mix two processors' answers in one report.

With FILE (or - for standard input) the report is of the processor saved
in that file. The first logical processor of the file is read (with --all,
every one); a (leaf, sub-leaf) that the file does not hold answers zeros,
but the file must hold leaf 0's answer. Four kinds of file are recognised by their content:
  - a CPUID dump as the public collections of real processors' dumps keep
    them:  CPUID 00000004: 1C004121-01C0003F-0000003F-00000000 [SL 00]
  - the raw output of the Linux cpuid tool (cpuid -r, or tarvik --raw):
       0x00000004 0x01: eax=0x1c004122 ebx=0x01c0003f ecx=0x0000003f edx=0x00000000
    and its older form without the sub-leaf (0x00000004: eax=...)
  - a report of tarvik itself, read back from its header and register
    lines, as tarvik.efi > report.txt saves it in the UEFI shell (UCS-2
    with a byte-order mark), or UTF-8 or ASCII, with CR LF, LF or CR line
    ends; a serial console capture with firmware lines around the report
    will do
  - a report of tarvik in JSON (tarvik --json)

With several FILEs each one's report follows the other, each preceded by
a line "==> FILE <==" (with --json: one document per line). A FILE that
cannot be read is named on standard error and skipped; the others are
still written.

--diff A B compares the processors of two FILEs (- is standard input);
--diff A compares the processor of A with the one tarvik runs on. For
each block that differs it prints the block's header, then each register,
field or line that differs as "LABEL: A-value -> B-value"; a block that
only one side has is named as such. With -m the machine state follows
("Machine state", then each value that differs), with --all the logical
processors (their count, kinds and which processors each kind holds); a
section only one side holds is named once, as not compared.
Two boot stick files are compared on their Raw answers: every register
of the processor the report ran on, its APIC IDs left out.

Options:
)" + OptionsHelp() +
         R"(
Exit status:
  0  the report (or the query list) was written; with --diff: no difference;
     with --check: no finding
  1  the report could not be written to standard output (a full disk, or a
     closed pipe: that one without a message, as the reader chose to stop);
     with --diff: the two processors differ; with --check: a finding; with
     --hwloc: a processor could not be rebuilt and was left out (or DIR
     could not be written)
  2  bad command line, a bad --cpu, or a FILE that cannot be read or is not
     a CPUID dump in a known format; the message on standard error names
     the file, the line and what is wrong. Nothing is written to standard
     output, except the reports of the other FILEs when several are given.
     With --diff and --check, also output that could not be written (a
     full disk or a closed pipe), since 1 says "they differ" or "a finding"
)";
}

// Returns true with O filled, or false with Early as the whole result of the run; O may then be
// half filled and is not to be used. Arguments are taken from left to right and the first that
// ends the run wins: "--help --bogus" prints the usage, "--bogus --help" fails. Which options go
// together is not judged here but in RunTool.
bool ParseArguments(const std::vector<std::string> &Args, ToolOptions &O, ToolRun &Early, const std::string &Version) {
  bool OptionsDone = false;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string &A = Args[I];
    // A lone "-" is shorter than two characters and so is kept as a FILE, the name for standard
    // input. After "--" everything is a FILE: "-- -r" names a file called -r.
    if (OptionsDone || A.size() < 2 || A[0] != '-') {
      O.Files.push_back(A);
      continue;
    }
    if (A == "--") {
      OptionsDone = true;
      continue;
    }
    const ToolOption *Found = nullptr;
    std::string Value;
    bool HasValue = false;
    // Letters cannot be joined, as an argument has to equal a name in full: "-al" and "-p3" are
    // unknown options.
    for (const ToolOption &Row : kToolOptions) {
      const std::string Long = Row.Long;
      if (A == Long || (Row.Short != nullptr && A == Row.Short) || (Row.OtherShort != nullptr && A == Row.OtherShort)) {
        Found = &Row;
      } else if (Row.Value != nullptr && A.rfind(Long + "=", 0) == 0) {
        // "--cpu=3" matches the prefix "--cpu=", and the text from position 6 on, "3", is the
        // value. "--cpu=" gives an empty value but still sets HasValue, so the next argument is
        // not taken in its place. A flag given as "--all=1" matches no row and is refused as
        // unknown.
        Found = &Row;
        Value = A.substr(Long.size() + 1);
        HasValue = true;
      }
      if (Found != nullptr) {
        break;
      }
    }
    if (Found == nullptr) {
      Early = Failure("unknown option " + A + " (see tarvik --help)");
      return false;
    }
    if (Found->Value != nullptr && !HasValue) {
      if (I + 1 >= Args.size()) {
        Early = Failure(std::string(Found->Long) +
                        (Found->Kind == OptionKind::Cpu ? " needs a CPU number" : " needs a folder") +
                        " (see tarvik --help)");
        return false;
      }
      Value = Args[++I];
    }
    // Before -c was the check's letter it chose the CPU: "-c 3" is refused
    // rather than read as the check of a file named 3 that is not there.
    long Number = 0;
    // Only the letter is tested, so "--check 3" goes on with 3 as a FILE. "-c 3" goes on as well
    // when something named 3 exists. Number only receives the parsed value and is not used
    // afterwards.
    if (A == "-c" && I + 1 < Args.size() && ParseCpuNumber(Args[I + 1], Number) && !IsFile(Args[I + 1])) {
      Early = Failure("-c is --check; choose a CPU with --cpu N (-p N)");
      return false;
    }
    switch (Found->Kind) {
      case OptionKind::Flag:
        // Setting the same flag twice changes nothing.
        O.*(Found->Flag) = true;
        break;
      case OptionKind::Cpu:
        // When --cpu is repeated, the last valid number stands.
        if (!ParseCpuNumber(Value, O.Cpu)) {
          Early = Failure("--cpu " + Value + ": not a CPU number");
          return false;
        }
        break;
      case OptionKind::Hwloc:
        O.Hwloc = Value;
        // Kept apart from the folder's name, so that "--hwloc=" with an empty name still counts as
        // the option given.
        O.HasHwloc = true;
        break;
      case OptionKind::Help:
        // False here means finished, not failed: the status is kExitOk and the text goes to
        // standard output. The three cases below work the same way.
        Early = {kExitOk, ToolUsage(), ""};
        return false;
      case OptionKind::Version:
        Early = {kExitOk, "tarvik " + Version + "\nCPUID field table: " + FieldTableVersion() + "\n", ""};
        return false;
      case OptionKind::Catalogue:
        Early = {kExitOk, RenderCatalogue(), ""};
        return false;
      case OptionKind::ImageHelp:
        Early = {kExitOk, RenderImageHelp(), ""};
        return false;
    }
  }
  // Reached with no arguments too: O is then as the caller made it, and with no FILE RunTool goes
  // on to the live report.
  return true;
}
