// The tool's modes, each a run of its own once the command line is read:
// the report of the processor it runs on, of each FILE, and the diff.
#pragma once
#include <string>

#include "Tool.h"
#include "ToolOptions.h"

// The report of the processor tarvik runs on (with --all, of every online
// processor), added to Run.
ToolRun RunLive(const ToolOptions &O, ToolRun Run);

// Each FILE in turn, its output handed to Sink as it is made; a bad one is
// named on standard error and skipped.
ToolRun RunFiles(const ToolOptions &O, ToolRun Run, ToolSink *Sink);

// --diff: two processors' reports, field by field.
ToolRun RunDiff(const ToolOptions &O);

// The processor tarvik runs on, as a report (pinned to one CPU first),
// with what -l, -m and --all add to it; with RawAnswers, the Raw answers
// section a stick would save after it there (RenderRawAnswers).
bool LiveReport(const ToolOptions &O, std::string &Report, std::string &Name, std::string &Error,
                std::string *RawAnswers = nullptr);

// A file's text (as read), as a report with what -l, -m and --all add to
// it; false with Error when it does not read.
bool FileReport(std::string Text, const std::string &Name, const ToolOptions &O, std::string &Report,
                std::string &Error);
