// The stick's answer to "what changed since the last boot?": in \tarvik\,
// the newest earlier report of this processor (the same VENDOR-SIGNATURE-
// at the start of its name, the highest number; a stick that visits many
// machines may hold it from another machine of the same model), read back
// and compared with this boot's report by the diff of two reports
// (ReportDiff.h). The lines (LineForms.h, comparison lines) are printed
// after the check and kept in the file before its Raw answers, so the file
// says what changed; a processor's first report on a stick prints none, and
// its file is what it was before the comparison existed.
//
// The file is read through the stick's guarded way to its files
// (StickFiles.h), its own FAT chain checked first where the FAT can be read,
// and read whole into the pool, at most kMaxEarlierReportBytes; the
// comparison runs after that use has ended.
#pragma once
#include "ReportCopy.h"

// A larger file is named and not read: the report of 448 logical processors
// with its Raw answers is 457 KB.
constexpr UINT32 kMaxEarlierReportBytes = 4u * 1024u * 1024u;
// What the line says of such a file, in place of its line number.
inline constexpr CHAR8 kEarlierReportTooLarge[] = "over 4 MiB";
static_assert(kMaxEarlierReportBytes == 4u << 20, "the line names the limit");

// Kept: this boot's report, its Raw answers section after it. Prints the
// comparison's lines and puts them into Kept before the section.
void CompareWithEarlierReport(KeptReport &Kept);
