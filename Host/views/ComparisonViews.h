// A boot stick's comparison with its earlier report, as its saved file
// holds it (LineForms.h, comparison lines): printed again after the
// report's sections, and the JSON member that carries it.
#pragma once
#include <string>
#include <vector>

// The lines, CR LF line ends kept or made LF.
std::string RenderComparison(const std::vector<std::string> &Lines, bool KeepCrLf);

// The "comparison" member, without a comma before it:
//   "comparison":{"outcome":"changed","with":"\\tarvik\\NAME.txt",
//                 "lines":["Machine state","  Microcode revision: 000000F0 -> 000000F1"]}
// "outcome" is "unchanged", "changed" or "not compared" (then "reason",
// "line 3", in place of "lines"); "lines" are the diff's, without the
// part's indent.
std::string ComparisonJsonMember(const std::vector<std::string> &Lines);
// A JSON document of one line with the member added as its last; the
// document as it is without lines.
std::string WithComparisonMember(const std::string &Document, const std::vector<std::string> &Lines);
