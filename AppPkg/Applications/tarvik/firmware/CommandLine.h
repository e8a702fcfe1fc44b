// The image's command line: the options a user types after the program name
// in the UEFI shell (its Shell Parameters protocol, or a Shell 1.0's Shell
// Interface protocol), or the words a boot entry's optional data or a
// firmware's variables give as the load options (U-Boot's bootefi passes
// its bootargs), which hold no program name.
//
// Every option is one row of kCommandOptions (CommandLine.cpp): its flag,
// the ReportOption bits it turns on, and one line of help. The parser, the
// usage line and the help are all built from that table. To add an option:
//   1. give it a bit in ReportOption (ReportOptions.h);
//   2. add its row to kCommandOptions;
//   3. where the option changes the run, test the bit in the run's Options
//      (RunContext.h).
// An edition that always runs with an option on lists that option's bit
// among its own options (see StickEdition.h), not here.
#pragma once
#include "ReportOptions.h"
#include "Uefi.h"

// -u's URL: printable ASCII, http:// or https:// and a host; set with
// kOptionUpload, NUL-terminated.
constexpr UINTN kMaxUrlChars = 1000;
extern CHAR16 gUploadUrl[kMaxUrlChars + 1];
// Keeps Text (Length 8-bit characters) as -u's URL when it is one -u takes.
bool SetUploadUrl(const CHAR8 *Text, UINTN Length);

struct CommandOption {
  const CHAR8 *Flag;  // as the user types it, e.g. "-a"; letters match in either case
  UINT32 Enables;     // ReportOption bits
  const CHAR8 *Help;  // one line
  // Left out of the usage line and the help: an option for boot menus'
  // entries (GRUB's pass -w), not one a person at the shell types.
  bool Unlisted = false;
  // The word the option takes after it, as the usage line names it ("URL");
  // null for a flag alone.
  const CHAR8 *Value = nullptr;
};

// Reads the command line into RunOptions, EditionOptions added, and says
// what to do next:
//   - no arguments or only options: EFI_SUCCESS, RunReport set;
//   - the help option: prints the usage and the options' help lines,
//     EFI_SUCCESS, RunReport clear;
//   - from the shell, an unknown argument, or -u without a URL or with one
//     that is no http:// or https:// URL: prints one usage line saying so,
//     EFI_INVALID_PARAMETER, RunReport clear;
//   - outside the shell, words that are no option: prints one line,
//     "tarvik: ignored boot arguments: " and those words, and goes on with
//     the options among them (nobody at the console typed them, and a stick
//     must not lose its report to a firmware's default arguments); -u with
//     a URL that does not do is ignored with that URL.
// Load options that are no text (nothing, an odd number of bytes, or bytes
// that are not printable ASCII UCS-2 text, such as a boot manager's binary
// optional data) count as no arguments.
// FileWords: more words of that kind, from an options file (the stick's
// \tarvik\options.txt), NUL-terminated, read after the command line's; the
// help option is none there.
EFI_STATUS ReadCommandLine(EFI_HANDLE ImageHandle, UINT32 EditionOptions, UINT32 &RunOptions, bool &RunReport,
                           const CHAR16 *FileWords = nullptr);

// Whether the UEFI shell started the image (its Shell Parameters protocol, or
// a Shell 1.0's Shell Interface protocol, is on the image's handle).
bool StartedFromShell(EFI_HANDLE ImageHandle);
