// The command line's options table, its parser and its usage line.
#include "CommandLine.h"

#include "FirmwareContext.h"
#include "LoadedImage.h"
#include "Print.h"
#include "ShellInterface.h"
#include "ShellParameters.h"

UINT32 gReportOptions = 0;

namespace {

// One row per option, in the order the usage line and the help show the
// listed ones.
constexpr CommandOption kCommandOptions[] = {
    {"-a", kOptionAllProcessors, "after the report, every logical processor and how their kinds differ"},
    {"-c", kOptionCheck, "last, the x86-64 level and which CPUID answers contradict each other"},
    {"-l", kOptionAllLeaves, "after the report, every further leaf of the CPUID field table"},
    {"-m", kOptionMachineState, "after the leaves, the microcode revision and the firmware's MSRs"},
    {"-s", kOptionSpeculation, "after the MSRs, what the bits say of speculative-execution attacks"},
    {"-w", kOptionWaitForKey, "after the report, wait for a key (at most 30 s), as from a boot menu", true},
    {"-?", kOptionHelp, "show this help and print no report"},
};

// No flag is longer than this; it is also the width of the help's flag
// column, which the help line's format writes as a digit of its own.
constexpr UINTN kMaxFlagChars = 8;
constexpr CHAR16 kHelpLineFormat[] = u"  %-8a %a\n";
static_assert(kHelpLineFormat[4] == u'0' + kMaxFlagChars, "the help's flag column is kMaxFlagChars wide");
// An argument is compared (and an unknown one shown) up to this many
// characters; a longer one is no option anyway.
constexpr UINTN kMaxArgumentChars = 40;

// The flags part of the usage line: "[-?] [-a] ..."
constexpr UINTN UsageFlagsLength() {
  UINTN Length = 0;
  for (const CommandOption &Option : kCommandOptions) {
    if (!Option.Unlisted) {
      Length += (Length == 0 ? 0 : 1) + TextLength(Option.Flag) + 2;
    }
  }
  return Length;
}

constexpr bool FlagsFit() {
  for (const CommandOption &Option : kCommandOptions) {
    if (TextLength(Option.Flag) == 0 || TextLength(Option.Flag) > kMaxFlagChars) {
      return false;
    }
  }
  return true;
}
static_assert(FlagsFit(), "every flag fits the help's flag column");

// Holds the usage line's flags part; sized from the table itself.
struct UsageFlags {
  CHAR8 Text[UsageFlagsLength() + 1];
};

UsageFlags BuildUsageFlags() {
  UsageFlags Usage = {};
  UINTN Length = 0;
  for (const CommandOption &Option : kCommandOptions) {
    if (Option.Unlisted) {
      continue;
    }
    if (Length != 0) {
      Usage.Text[Length++] = ' ';
    }
    Usage.Text[Length++] = '[';
    for (const CHAR8 *P = Option.Flag; *P != 0; ++P) {
      Usage.Text[Length++] = *P;
    }
    Usage.Text[Length++] = ']';
  }
  Usage.Text[Length] = 0;
  return Usage;
}

// The load options as UCS-2 characters, read a byte at a time: the buffer
// need not be aligned.
struct CommandLineText {
  const UINT8 *Bytes = nullptr;
  UINTN Length = 0;  // characters, before the first NUL or the end

  CHAR16 At(UINTN Index) const { return static_cast<CHAR16>(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8)); }
};

bool IsCommandLineChar(CHAR16 C) { return C == u'\t' || (C >= 0x20 && C <= 0x7E); }

// The load options as text, or false when they are none: nothing, an odd
// number of bytes, or anything but printable ASCII before the first NUL
// (OVMF's own boot options carry 16 bytes of binary data there). Nothing is
// read at or past LoadOptionsSize.
bool ReadLoadOptions(EFI_HANDLE ImageHandle, CommandLineText &Text) {
  VOID *Interface = nullptr;
  if (gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface) != EFI_SUCCESS ||
      Interface == nullptr) {
    return false;
  }
  const auto *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
  if (Image->LoadOptions == nullptr || Image->LoadOptionsSize % 2 != 0) {
    return false;
  }
  Text.Bytes = static_cast<const UINT8 *>(Image->LoadOptions);
  const UINTN Count = Image->LoadOptionsSize / 2;
  for (Text.Length = 0; Text.Length < Count && Text.At(Text.Length) != 0; ++Text.Length) {
    if (!IsCommandLineChar(Text.At(Text.Length))) {
      return false;
    }
  }
  return true;
}

// The shell's split command line, Argv[0] the program. The Shell Parameters
// protocol is the shell's own; the Shell Interface protocol is what a
// Shell 1.0 installs instead, with Argv and Argc of the same meaning.
struct ShellArguments {
  CHAR16 *const *Argv = nullptr;
  UINTN Argc = 0;
};

bool FindShellArguments(EFI_HANDLE ImageHandle, ShellArguments &Shell) {
  VOID *Interface = nullptr;
  if (gBS->HandleProtocol(ImageHandle, &EFI_SHELL_PARAMETERS_PROTOCOL_GUID, &Interface) == EFI_SUCCESS &&
      Interface != nullptr) {
    const auto *Parameters = static_cast<const EFI_SHELL_PARAMETERS_PROTOCOL *>(Interface);
    Shell = {Parameters->Argv, Parameters->Argv == nullptr ? 0 : Parameters->Argc};
    return true;
  }
  Interface = nullptr;
  if (gBS->HandleProtocol(ImageHandle, &EFI_SHELL_INTERFACE_PROTOCOL_GUID, &Interface) == EFI_SUCCESS &&
      Interface != nullptr) {
    const auto *Old = static_cast<const EFI_SHELL_INTERFACE_PROTOCOL *>(Interface);
    Shell = {Old->Argv, Old->Argv == nullptr ? 0 : Old->Argc};
    return true;
  }
  return false;
}

// One argument: its first kMaxArgumentChars characters, its whole length,
// and (in the load options) where it stands.
struct Argument {
  CHAR16 Text[kMaxArgumentChars + 1];
  UINTN Length;
  UINTN Start;  // the position of its first character, quotes included
  UINTN End;    // the position after its last
};

void AddChar(Argument &Arg, CHAR16 C) {
  if (Arg.Length < kMaxArgumentChars) {
    Arg.Text[Arg.Length] = C;
  }
  ++Arg.Length;
  Arg.Text[Arg.Length < kMaxArgumentChars ? Arg.Length : kMaxArgumentChars] = 0;
}

Argument ShellArgument(const CHAR16 *Text) {
  Argument Arg = {};
  for (; *Text != 0; ++Text) {
    AddChar(Arg, *Text);
  }
  return Arg;
}

// The next argument of the load options from Position on. Spaces and tabs
// separate arguments; double quotes group text with spaces in it and are
// dropped, as in the shell's own command lines ("fs0:\my tools\tarvik.efi" -a).
bool NextArgument(const CommandLineText &Line, UINTN &Position, Argument &Arg) {
  while (Position < Line.Length && (Line.At(Position) == u' ' || Line.At(Position) == u'\t')) {
    ++Position;
  }
  if (Position >= Line.Length) {
    return false;
  }
  Arg = {};
  Arg.Start = Position;
  bool Quoted = false;
  for (; Position < Line.Length; ++Position) {
    const CHAR16 C = Line.At(Position);
    if (C == u'"') {
      Quoted = !Quoted;
      continue;
    }
    if (!Quoted && (C == u' ' || C == u'\t')) {
      break;
    }
    AddChar(Arg, C);
  }
  Arg.End = Position;
  return true;
}

CHAR16 LowerCase(CHAR16 C) { return C >= u'A' && C <= u'Z' ? static_cast<CHAR16>(C - u'A' + u'a') : C; }

const CommandOption *FindOption(const Argument &Arg) {
  if (Arg.Length > kMaxArgumentChars) {
    return nullptr;
  }
  for (const CommandOption &Option : kCommandOptions) {
    UINTN I = 0;
    while (Option.Flag[I] != 0 && LowerCase(static_cast<CHAR16>(Option.Flag[I])) == LowerCase(Arg.Text[I])) {
      ++I;
    }
    if (Option.Flag[I] == 0 && Arg.Text[I] == 0) {
      return &Option;
    }
  }
  return nullptr;
}

// Text for %a: printable ASCII as it stands, any other character as "?".
template <UINTN N>
struct ShownText {
  CHAR8 Chars[N + 1];
};

template <UINTN N>
ShownText<N> Shown(const CHAR16 *Text, UINTN Length) {
  ShownText<N> Out = {};
  for (UINTN I = 0; I < Length && I < N; ++I) {
    Out.Chars[I] = Text[I] >= 0x20 && Text[I] <= 0x7E ? static_cast<CHAR8>(Text[I]) : '?';
  }
  return Out;
}

void PrintUnknownArgument(const Argument &Arg) {
  const UINTN Kept = Arg.Length < kMaxArgumentChars ? Arg.Length : kMaxArgumentChars;
  Print(u"tarvik: unknown argument \"%a%a\". Usage: tarvik.efi %a\n",
        Shown<kMaxArgumentChars>(Arg.Text, Kept).Chars,
        Arg.Length > kMaxArgumentChars ? "..." : "",
        BuildUsageFlags().Text);
}

// An ignored word in full, as the load options give it less its quotes, in
// pieces that each fit one Print.
void PrintWholeArgument(const CommandLineText &Line, const Argument &Arg) {
  constexpr UINTN kPieceChars = 64;
  CHAR16 Piece[kPieceChars];
  UINTN Length = 0;
  for (UINTN Position = Arg.Start; Position < Arg.End; ++Position) {
    if (Line.At(Position) != u'"') {
      Piece[Length++] = Line.At(Position);
    }
    if (Length == kPieceChars || (Position + 1 == Arg.End && Length != 0)) {
      Print(u"%a", Shown<kPieceChars>(Piece, Length).Chars);
      Length = 0;
    }
  }
}

// The options of a boot entry's or a firmware's words. These come from no
// one at the console, and an error would cost the report: a word that is
// no option is named on one line and left out.
UINT32 BootEntryOptions(const CommandLineText &Line) {
  UINT32 Options = 0;
  UINTN Ignored = 0;
  UINTN Position = 0;
  Argument Arg;
  while (NextArgument(Line, Position, Arg)) {
    const CommandOption *Option = FindOption(Arg);
    if (Option == nullptr) {
      ++Ignored;
    } else {
      Options |= Option->Enables;
    }
  }
  if (Ignored != 0) {
    Print(u"tarvik: ignored boot arguments:");
    Position = 0;
    while (NextArgument(Line, Position, Arg)) {
      if (FindOption(Arg) == nullptr) {
        Print(u" ");
        PrintWholeArgument(Line, Arg);
      }
    }
    Print(u"\n");
  }
  return Options;
}

}  // namespace

EFI_STATUS ReadCommandLine(EFI_HANDLE ImageHandle, UINT32 EditionOptions, bool &RunReport) {
  RunReport = false;
  UINT32 Options = EditionOptions;
  ShellArguments Shell;
  CommandLineText Line;
  if (FindShellArguments(ImageHandle, Shell)) {
    for (UINTN I = 1; I < Shell.Argc; ++I) {
      if (Shell.Argv[I] == nullptr) {
        continue;
      }
      const Argument Arg = ShellArgument(Shell.Argv[I]);
      const CommandOption *Option = FindOption(Arg);
      if (Option == nullptr) {
        PrintUnknownArgument(Arg);
        return EFI_INVALID_PARAMETER;
      }
      Options |= Option->Enables;
    }
  } else if (ReadLoadOptions(ImageHandle, Line)) {
    Options |= BootEntryOptions(Line);
  }
  gReportOptions = Options;
  if ((Options & kOptionHelp) != 0) {
    Print(u"Usage: tarvik.efi %a\n", BuildUsageFlags().Text);
    for (const CommandOption &Option : kCommandOptions) {
      if (!Option.Unlisted) {
        Print(kHelpLineFormat, Option.Flag, Option.Help);
      }
    }
    return EFI_SUCCESS;
  }
  RunReport = true;
  return EFI_SUCCESS;
}
