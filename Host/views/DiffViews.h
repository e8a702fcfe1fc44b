// The tool's --diff: the application's diff (views/ReportDiff.h) of two
// reports' texts, as its lines or as one JSON document.
#pragma once
#include <string>

#include "ReportDiff.h"

struct DiffInput {
  std::string Text;  // a report as RenderReport writes it, with any sections after it (UTF-8, LF or CR LF)
  std::string Name;  // what the lines that say what only this side has call it
};

// The lines, each ending in LF, in Out. Outcome kUnreadable names the side
// and its line; kNoMemory cannot happen on the host (the pool is the heap).
DiffResult DiffReportTexts(const DiffInput &A, const DiffInput &B, std::string &Out);

// The same differences as one JSON document on one line, ending in LF:
//   {"a": NAME, "b": NAME, "identical": BOOL,
//    "blocks": [{"header": NAME, "leaf": N, "subleaf": N, "only": "a"|"b"}
//               or {..., "changes": [{"label": L, "a": V, "b": V}, ...]}, ...]
//    (a raw query that no block shows is a block of header "Raw answers"),
//    then, where there are any, "sections": [{"section": NAME, "changes":
//    [{"label": L, "under": HEADING, "a": V, "b": V}, ...]}, ...] and
//    "not_compared": [{"section": NAME, "only": "a"|"b"}, ...]}
// V is a number for a field or the family line's value, else the line's
// text, null for the side without it.
DiffResult DiffReportJson(const DiffInput &A, const DiffInput &B, std::string &Out);
