// libFuzzer target for the diff of two reports (views/ReportDiff.cpp), as
// the stick runs it on a file it reads back: the input is two texts, before
// and after the first NUL byte, each byte a character. Either side reads as
// a report or is named with a line it has; a side that reads is the same
// as itself, with no line written; nothing crashes, hangs or reads out of
// bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "DiffViews.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Input(reinterpret_cast<const char *>(Data), Size);
  const size_t Nul = std::min(Input.find('\0'), Input.size());
  const DiffInput A = {Input.substr(0, Nul), "a"};
  const DiffInput B = {Nul < Input.size() ? Input.substr(Nul + 1) : std::string(), "b"};
  std::string Lines;
  const DiffResult R = DiffReportTexts(A, B, Lines);
  if (R.Outcome == DiffResult::kNoMemory) {
    __builtin_trap();
  }
  if (R.Outcome == DiffResult::kUnreadable) {
    const std::string &Bad = R.BadSide == 0 ? A.Text : B.Text;
    if (!Lines.empty() || R.BadLine == 0 ||
        R.BadLine > static_cast<size_t>(std::count(Bad.begin(), Bad.end(), '\n')) + 1) {
      __builtin_trap();
    }
    return 0;
  }
  if (static_cast<size_t>(std::count(Lines.begin(), Lines.end(), '\n')) != R.Lines) {
    __builtin_trap();
  }
  for (const DiffInput *Side : {&A, &B}) {
    std::string Self;
    const DiffResult Same = DiffReportTexts(*Side, *Side, Self);
    if (Same.Outcome != DiffResult::kSame || !Self.empty()) {
      __builtin_trap();
    }
  }
  return 0;
}
