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

struct CommandOption {
  const CHAR8 *Flag;  // as the user types it, e.g. "-a"; letters match in either case
  UINT32 Enables;     // ReportOption bits
  const CHAR8 *Help;  // one line
  // Left out of the usage line and the help: an option for boot menus'
  // entries (GRUB's pass -w), not one a person at the shell types.
  bool Unlisted = false;
};

// Reads the command line into RunOptions, EditionOptions added, and says
// what to do next:
//   - no arguments or only options: EFI_SUCCESS, RunReport set;
//   - the help option: prints the usage and the options' help lines,
//     EFI_SUCCESS, RunReport clear;
//   - from the shell, an unknown argument: prints one usage line naming it,
//     EFI_INVALID_PARAMETER, RunReport clear;
//   - outside the shell, words that are no option: prints one line,
//     "tarvik: ignored boot arguments: " and those words, and goes on with
//     the options among them (nobody at the console typed them, and a stick
//     must not lose its report to a firmware's default arguments).
// Load options that are no text (nothing, an odd number of bytes, or bytes
// that are not printable ASCII UCS-2 text, such as a boot manager's binary
// optional data) count as no arguments.
EFI_STATUS ReadCommandLine(EFI_HANDLE ImageHandle, UINT32 EditionOptions, UINT32 &RunOptions, bool &RunReport);

// Whether the UEFI shell started the image (its Shell Parameters protocol, or
// a Shell 1.0's Shell Interface protocol, is on the image's handle).
bool StartedFromShell(EFI_HANDLE ImageHandle);
