// Pinning the process to one logical CPU, so that a whole walk is one
// processor's answers.
#pragma once
#include <string>

// Pins the process to one logical CPU: Cpu, or the one it runs on now
// when Cpu is negative. Returns the CPU pinned to, or -1 with Error set.
int PinToCpu(long Cpu, std::string &Error);
