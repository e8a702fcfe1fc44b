// The command line's options table, its parser and its usage line.
#include "CommandLine.h"

#include "DevicePath.h"
#include "FirmwareContext.h"
#include "LoadedImage.h"
#include "Print.h"
#include "ShellInterface.h"
#include "ShellParameters.h"

CHAR16 gUploadUrl[kMaxUrlChars + 1] = {};

namespace {

// One row per option, in the order the usage line and the help show the
// listed ones.
constexpr CommandOption kCommandOptions[] = {
    {"-a", kOptionAllProcessors, "after the report, every logical processor and how their kinds differ"},
    {"-c", kOptionCheck, "last, the x86-64 level and which CPUID answers contradict each other"},
    {"-l", kOptionAllLeaves, "after the report, every further leaf of the CPUID field table"},
    {"-m", kOptionMachineState, "after the leaves, the microcode revision and the firmware's MSRs"},
    {"-s", kOptionSpeculation, "after the MSRs, what the bits say of speculative-execution attacks"},
    {.Flag = "-u",
     .Enables = kOptionUpload,
     .Help = "after the report, send it with HTTP PUT to URL (ending in /: as a new file there)",
     .Value = "URL"},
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
      Length += (Length == 0 ? 0 : 1) + TextLength(Option.Flag) + 2 +
                (Option.Value == nullptr ? 0 : 1 + TextLength(Option.Value));
    }
  }
  return Length;
}

// A flag and the word it takes, "-u URL", as the usage line and the help
// show it.
constexpr UINTN ShownFlagLength(const CommandOption &Option) {
  return TextLength(Option.Flag) + (Option.Value == nullptr ? 0 : 1 + TextLength(Option.Value));
}

constexpr bool FlagsFit() {
  for (const CommandOption &Option : kCommandOptions) {
    if (TextLength(Option.Flag) == 0 || ShownFlagLength(Option) > kMaxFlagChars) {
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
    if (Option.Value != nullptr) {
      Usage.Text[Length++] = ' ';
      for (const CHAR8 *P = Option.Value; *P != 0; ++P) {
        Usage.Text[Length++] = *P;
      }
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
  UINTN Length = 0;       // characters, before the first NUL or the end
  bool FromFile = false;  // a file's words, where the help is no option

  CHAR16 At(UINTN Index) const { return static_cast<CHAR16>(Bytes[2 * Index] | (Bytes[2 * Index + 1] << 8)); }
};

bool IsPrintable(CHAR16 C) { return C >= 0x20 && C <= 0x7E; }

// The image's Loaded Image protocol, or null.
const EFI_LOADED_IMAGE_PROTOCOL *FindLoadedImage(EFI_HANDLE ImageHandle) {
  VOID *Interface = nullptr;
  if (gBS->HandleProtocol(ImageHandle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &Interface) != EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Interface);
}

// The load options as UCS-2 text up to the first NUL, or false when they
// are none: nothing, or an odd number of bytes (no UCS-2 text, but a boot
// manager's binary data). Whether its words are text is BootEntryOptions'
// to judge. Nothing is read at or past LoadOptionsSize.
bool ReadLoadOptions(const EFI_LOADED_IMAGE_PROTOCOL *Image, CommandLineText &Text) {
  if (Image == nullptr || Image->LoadOptions == nullptr || Image->LoadOptionsSize % 2 != 0) {
    return false;
  }
  Text.Bytes = static_cast<const UINT8 *>(Image->LoadOptions);
  const UINTN Count = Image->LoadOptionsSize / 2;
  for (Text.Length = 0; Text.Length < Count && Text.At(Text.Length) != 0; ++Text.Length) {
  }
  return true;
}

// The last component of the file the image was loaded from (after its
// last '\'), as the last media file path node of its device path names
// it; empty where the path holds none, or one too long to be compared.
struct ImageFileName {
  static constexpr UINTN kMaxChars = 64;
  CHAR16 Chars[kMaxChars];
  UINTN Length = 0;
};

ImageFileName FindImageFileName(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  ImageFileName Name = {};
  if (Image == nullptr || Image->FilePath == nullptr) {
    return Name;
  }
  // Far more nodes than a file's path has: a path without its end node
  // is not walked forever.
  constexpr UINTN kMaxNodes = 64;
  const auto *Node = static_cast<const UINT8 *>(Image->FilePath);
  for (UINTN N = 0; N < kMaxNodes; ++N) {
    const UINTN Length = static_cast<UINTN>(Node[2] | (Node[3] << 8));
    if (Node[0] == END_DEVICE_PATH_TYPE || Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    if (Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP) {
      Name.Length = 0;
      bool Fits = true;
      for (UINTN At = sizeof(EFI_DEVICE_PATH_PROTOCOL); At + 1 < Length; At += 2) {
        const auto C = static_cast<CHAR16>(Node[At] | (Node[At + 1] << 8));
        if (C == 0) {
          break;
        }
        if (C == u'\\') {
          Name.Length = 0;
          Fits = true;
        } else if (Name.Length < ImageFileName::kMaxChars) {
          Name.Chars[Name.Length++] = C;
        } else {
          Fits = false;
        }
      }
      if (!Fits) {
        Name.Length = 0;
      }
    }
    Node += Length;
  }
  return Name;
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

// Whether every character of the word is printable ASCII.
bool IsPrintableWord(const CommandLineText &Line, const Argument &Arg) {
  for (UINTN Position = Arg.Start; Position < Arg.End; ++Position) {
    if (!IsPrintable(Line.At(Position))) {
      return false;
    }
  }
  return true;
}

// Whether the word names the image's own file: its last component (after
// its last '\', '/' or ':', quotes left out) is the file's, in either
// case. Some loaders pass the image's path as the first word.
bool NamesImageFile(const CommandLineText &Line, const Argument &Arg, const ImageFileName &Name) {
  if (Name.Length == 0) {
    return false;
  }
  UINTN From = Arg.Start;
  for (UINTN Position = Arg.Start; Position < Arg.End; ++Position) {
    const CHAR16 C = Line.At(Position);
    if (C == u'\\' || C == u'/' || C == u':') {
      From = Position + 1;
    }
  }
  UINTN Matched = 0;
  for (UINTN Position = From; Position < Arg.End; ++Position) {
    const CHAR16 C = Line.At(Position);
    if (C == u'"') {
      continue;
    }
    if (Matched == Name.Length || LowerCase(C) != LowerCase(Name.Chars[Matched])) {
      return false;
    }
    ++Matched;
  }
  return Matched == Name.Length;
}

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

// -u's URL: Each(Take) hands each of its characters to Take. It is kept in
// gUploadUrl; the reason it will not do comes back, or null when it does.
bool HasPrefix(const CHAR16 *Text, const CHAR8 *Prefix) {
  for (; *Prefix != 0; ++Prefix, ++Text) {
    if (LowerCase(*Text) != static_cast<CHAR16>(*Prefix)) {
      return false;
    }
  }
  return true;
}

template <typename EachChar>
const CHAR8 *TakeUrl(EachChar Each) {
  UINTN Length = 0;
  bool Printable = true;
  Each([&](CHAR16 C) {
    if (Length < kMaxUrlChars) {
      gUploadUrl[Length] = C;
    }
    ++Length;
    Printable = Printable && C > 0x20 && C <= 0x7E;
  });
  gUploadUrl[Length < kMaxUrlChars ? Length : kMaxUrlChars] = 0;
  const CHAR8 *Problem = nullptr;
  UINTN Host = 0;
  if (Length > kMaxUrlChars) {
    Problem = "the URL is longer than 1,000 characters";
  } else if (!Printable) {
    Problem = "the URL holds a space or a character that is not printable ASCII";
  } else if (HasPrefix(gUploadUrl, "http://")) {
    Host = 7;
  } else if (HasPrefix(gUploadUrl, "https://")) {
    Host = 8;
  } else {
    Problem = "the URL does not begin with http:// or https://";
  }
  if (Problem == nullptr) {
    // The host runs to the path; a user and a port may stand around it.
    UINTN End = Host;
    for (; gUploadUrl[End] != 0 && gUploadUrl[End] != u'/' && gUploadUrl[End] != u'?' && gUploadUrl[End] != u'#';
         ++End) {
      if (gUploadUrl[End] == u'@') {
        Host = End + 1;
      }
    }
    if (Host == End || gUploadUrl[Host] == u':') {
      Problem = "the URL names no host";
    }
  }
  if (Problem != nullptr) {
    gUploadUrl[0] = 0;
  }
  return Problem;
}

const CHAR8 *TakeShellUrl(const CHAR16 *Text) {
  return TakeUrl([&](auto Take) {
    // Past the limit the length alone matters.
    for (UINTN I = 0; Text[I] != 0 && I <= kMaxUrlChars; ++I) {
      Take(Text[I]);
    }
  });
}

}  // namespace

bool SetUploadUrl(const CHAR8 *Text, UINTN Length) {
  return TakeUrl([&](auto Take) {
           for (UINTN I = 0; I < Length && I <= kMaxUrlChars; ++I) {
             Take(static_cast<CHAR16>(static_cast<UINT8>(Text[I])));
           }
         }) == nullptr;
}

namespace {

void PrintUsageError(const CHAR16 *Format, const CHAR8 *Detail) { Print(Format, Detail, BuildUsageFlags().Text); }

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

// What a boot entry's, a firmware's or an options file's word is to the run.
enum class WordRole { Option, ProgramName, Ignored };

// The words of Line, each with its role and, for an option, the option:
// Use(Arg, Role, Option) sees each. -u takes the next word as its URL: one
// that will do is kept and both words are the option, else both are
// ignored. The first word of the load options may name the image's own
// file; the help is no option in a file.
template <typename UseWord>
void EachBootWord(const CommandLineText &Line, const ImageFileName &Name, UseWord Use) {
  UINTN Position = 0;
  Argument Arg;
  for (bool First = true; NextArgument(Line, Position, Arg); First = false) {
    const bool Printable = IsPrintableWord(Line, Arg);
    const CommandOption *Option = Printable ? FindOption(Arg) : nullptr;
    if (Option != nullptr && Line.FromFile && (Option->Enables & kOptionHelp) != 0) {
      Option = nullptr;
    }
    if (Option == nullptr) {
      const bool Program = Printable && First && !Line.FromFile && NamesImageFile(Line, Arg, Name);
      Use(Arg, Program ? WordRole::ProgramName : WordRole::Ignored, nullptr);
      continue;
    }
    if (Option->Value == nullptr) {
      Use(Arg, WordRole::Option, Option);
      continue;
    }
    Argument Url;
    const bool HasUrl = NextArgument(Line, Position, Url);
    const bool Good = HasUrl && IsPrintableWord(Line, Url) && TakeUrl([&](auto Take) {
                                                                for (UINTN At = Url.Start; At < Url.End; ++At) {
                                                                  if (Line.At(At) != u'"') {
                                                                    Take(Line.At(At));
                                                                  }
                                                                }
                                                              }) == nullptr;
    const WordRole Role = Good ? WordRole::Option : WordRole::Ignored;
    Use(Arg, Role, Option);
    if (HasUrl) {
      Use(Url, Role, Option);
    }
  }
}

// Words none of which is printable are a boot manager's binary data, not
// words: no arguments, and no line.
bool HoldsText(const CommandLineText &Line) {
  UINTN Position = 0;
  Argument Arg;
  while (NextArgument(Line, Position, Arg)) {
    if (IsPrintableWord(Line, Arg)) {
      return true;
    }
  }
  return false;
}

// The options of a boot entry's or a firmware's words, and of an options
// file's. These come from no one at the console, and an error would cost
// the report: a word that is no option (or holds a character outside
// printable ASCII) is named on one line and left out.
UINT32 BootEntryOptions(const CommandLineText *Lines, UINTN Count, const ImageFileName &Name) {
  UINT32 Options = 0;
  UINTN Ignored = 0;
  for (UINTN I = 0; I < Count; ++I) {
    if (!HoldsText(Lines[I])) {
      continue;
    }
    EachBootWord(Lines[I], Name, [&](const Argument &, WordRole Role, const CommandOption *Option) {
      if (Role == WordRole::Option) {
        Options |= Option->Enables;
      } else if (Role == WordRole::Ignored) {
        ++Ignored;
      }
    });
  }
  if (Ignored != 0) {
    // The second walk takes the URLs again, as the first did.
    Print(u"tarvik: ignored boot arguments:");
    for (UINTN I = 0; I < Count; ++I) {
      if (!HoldsText(Lines[I])) {
        continue;
      }
      EachBootWord(Lines[I], Name, [&](const Argument &Arg, WordRole Role, const CommandOption *) {
        if (Role == WordRole::Ignored) {
          Print(u" ");
          PrintWholeArgument(Lines[I], Arg);
        }
      });
    }
    Print(u"\n");
  }
  return Options;
}

}  // namespace

EFI_STATUS ReadCommandLine(EFI_HANDLE ImageHandle, UINT32 EditionOptions, UINT32 &RunOptions, bool &RunReport,
                           const CHAR16 *FileWords) {
  RunReport = false;
  gUploadUrl[0] = 0;
  UINT32 Options = EditionOptions;
  ShellArguments Shell;
  CommandLineText Lines[2];
  UINTN Count = 0;
  CommandLineText &Line = Lines[Count];
  const EFI_LOADED_IMAGE_PROTOCOL *Image = FindLoadedImage(ImageHandle);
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
      if (Option->Value != nullptr) {
        if (I + 1 >= Shell.Argc || Shell.Argv[I + 1] == nullptr) {
          PrintUsageError(u"tarvik: %a needs a URL. Usage: tarvik.efi %a\n", Option->Flag);
          return EFI_INVALID_PARAMETER;
        }
        const CHAR8 *Problem = TakeShellUrl(Shell.Argv[++I]);
        if (Problem != nullptr) {
          PrintUsageError(u"tarvik: -u URL: %a. Usage: tarvik.efi %a\n", Problem);
          return EFI_INVALID_PARAMETER;
        }
      }
      Options |= Option->Enables;
    }
  } else if (ReadLoadOptions(Image, Line)) {
    ++Count;
  }
  if (FileWords != nullptr) {
    CommandLineText &File = Lines[Count++];
    File.Bytes = reinterpret_cast<const UINT8 *>(FileWords);
    File.FromFile = true;
    for (; FileWords[File.Length] != 0; ++File.Length) {
    }
  }
  if (Count != 0) {
    Options |= BootEntryOptions(Lines, Count, FindImageFileName(Image));
  }
  // A later -u whose URL would not do has emptied the one before it.
  if (gUploadUrl[0] == 0) {
    Options &= ~static_cast<UINT32>(kOptionUpload);
  }
  RunOptions = Options;
  if ((Options & kOptionHelp) != 0) {
    Print(u"Usage: tarvik.efi %a\n", BuildUsageFlags().Text);
    for (const CommandOption &Option : kCommandOptions) {
      if (!Option.Unlisted) {
        CHAR8 Shown[kMaxFlagChars + 1] = {};
        UINTN Length = 0;
        for (const CHAR8 *P = Option.Flag; *P != 0; ++P) {
          Shown[Length++] = *P;
        }
        if (Option.Value != nullptr) {
          Shown[Length++] = ' ';
          for (const CHAR8 *P = Option.Value; *P != 0; ++P) {
            Shown[Length++] = *P;
          }
        }
        Print(kHelpLineFormat, Shown, Option.Help);
      }
    }
    return EFI_SUCCESS;
  }
  RunReport = true;
  return EFI_SUCCESS;
}

bool StartedFromShell(EFI_HANDLE ImageHandle) {
  ShellArguments Shell;
  return FindShellArguments(ImageHandle, Shell);
}
