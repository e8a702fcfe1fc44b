// The command line's options table, its parser and its usage line.
#include "CommandLine.h"

#include "FirmwareContext.h"
#include "LoadedImage.h"
#include "Print.h"

UINT32 gReportOptions = 0;

namespace {

// One row per option, in the order the usage line shows them.
constexpr CommandOption kCommandOptions[] = {
    {"-a", kOptionAllProcessors, "after the report, every logical processor and how their kinds differ"},
    {"-c", kOptionCheck, "last, the x86-64 level and which CPUID answers contradict each other"},
    {"-l", kOptionAllLeaves, "after the report, every further leaf of the CPUID field table"},
    {"-w", kOptionWaitForKey, "after the report, wait for a key (at most 30 s), as from a boot menu"},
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
    Length += (Length == 0 ? 0 : 1) + TextLength(Option.Flag) + 2;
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

// The shell's command line, or false when the image got none. Nothing is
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

// One argument: its first kMaxArgumentChars characters (ASCII, checked by
// ReadLoadOptions) and its whole length.
struct Argument {
  CHAR8 Text[kMaxArgumentChars + 1];
  UINTN Length;
};

// The next argument from Position on. Spaces and tabs separate arguments;
// double quotes group text with spaces in it and are dropped, as in the
// shell's own command lines ("fs0:\my tools\tarvik.efi" -a).
bool NextArgument(const CommandLineText &Line, UINTN &Position, Argument &Arg) {
  while (Position < Line.Length && (Line.At(Position) == u' ' || Line.At(Position) == u'\t')) {
    ++Position;
  }
  if (Position >= Line.Length) {
    return false;
  }
  Arg.Length = 0;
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
    if (Arg.Length < kMaxArgumentChars) {
      Arg.Text[Arg.Length] = static_cast<CHAR8>(C);
    }
    ++Arg.Length;
  }
  Arg.Text[Arg.Length < kMaxArgumentChars ? Arg.Length : kMaxArgumentChars] = 0;
  return true;
}

CHAR8 LowerCase(CHAR8 C) { return C >= 'A' && C <= 'Z' ? static_cast<CHAR8>(C - 'A' + 'a') : C; }

const CommandOption *FindOption(const Argument &Arg) {
  if (Arg.Length > kMaxArgumentChars) {
    return nullptr;
  }
  for (const CommandOption &Option : kCommandOptions) {
    UINTN I = 0;
    while (Option.Flag[I] != 0 && LowerCase(Option.Flag[I]) == LowerCase(Arg.Text[I])) {
      ++I;
    }
    if (Option.Flag[I] == 0 && Arg.Text[I] == 0) {
      return &Option;
    }
  }
  return nullptr;
}

}  // namespace

EFI_STATUS ReadCommandLine(EFI_HANDLE ImageHandle, UINT32 EditionOptions, bool &RunReport) {
  RunReport = false;
  UINT32 Options = EditionOptions;
  CommandLineText Line;
  if (ReadLoadOptions(ImageHandle, Line)) {
    UINTN Position = 0;
    Argument Arg;
    // The first argument is the program's own name.
    bool IsProgramName = true;
    while (NextArgument(Line, Position, Arg)) {
      if (IsProgramName) {
        IsProgramName = false;
        continue;
      }
      const CommandOption *Option = FindOption(Arg);
      if (Option == nullptr) {
        Print(u"tarvik: unknown argument \"%a%a\". Usage: tarvik.efi %a\n",
              Arg.Text,
              Arg.Length > kMaxArgumentChars ? "..." : "",
              BuildUsageFlags().Text);
        return EFI_INVALID_PARAMETER;
      }
      Options |= Option->Enables;
    }
  }
  gReportOptions = Options;
  if ((Options & kOptionHelp) != 0) {
    Print(u"Usage: tarvik.efi %a\n", BuildUsageFlags().Text);
    for (const CommandOption &Option : kCommandOptions) {
      Print(kHelpLineFormat, Option.Flag, Option.Help);
    }
    return EFI_SUCCESS;
  }
  RunReport = true;
  return EFI_SUCCESS;
}
