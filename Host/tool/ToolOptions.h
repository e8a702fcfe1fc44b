// The tool's command line: its options, as one table that the parser and
// --help read, and what a command line asks for.
#pragma once
#include <string>
#include <vector>

#include "Tool.h"

// What the command line asks for.
struct ToolOptions {
  bool All = false;
  bool AllLeaves = false;
  bool Machine = false;
  bool Speculation = false;
  bool Raw = false;
  bool Json = false;
  bool Diff = false;
  bool Check = false;
  bool KeepCrLf = false;
  long Cpu = -1;
  std::string Hwloc;  // --hwloc DIR
  bool HasHwloc = false;
  std::vector<std::string> Files;
};

// Reads the command line into O. False when the run ends there (--help,
// --version, the hidden --catalogue and --image-help, or a bad command
// line): Early is its result.
bool ParseArguments(const std::vector<std::string> &Args, ToolOptions &O, ToolRun &Early, const std::string &Version);
