// The stick's \tarvik\options.txt: more options for the boot stick edition,
// so that a lab prepares one stick with its collector's URL. One line of
// the command line's words, at most kMaxOptionsFileBytes, in UTF-8 (a
// byte-order mark or none) or UCS-2 with its byte-order mark; CR or LF ends
// the line. A longer file is named and left unread.
#pragma once
#include "SimpleFileSystem.h"

constexpr UINTN kMaxOptionsFileBytes = 2000;
// In the stick's \tarvik\ folder.
constexpr CHAR16 kOptionsFileName[] = u"options.txt";

// The line for a file past kMaxOptionsFileBytes.
void PrintOptionsFileTooLong();

// The line's words as UCS-2, NUL-terminated, or null when the volume has no
// such file (or it cannot be read, or is too long). The text stays until
// the next call.
const CHAR16 *ReadOptionsFile(EFI_FILE_PROTOCOL *Root);
