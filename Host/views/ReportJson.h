// The report model's JSON view: what its writer (ReportJson.cpp), its reader
// (ReportJsonReader.cpp) and the diff's JSON (DiffViews.cpp) share.
#pragma once
#include <cstdint>

#include "CpuidRegisters.h"
#include "CpuidSource.h"
#include "Json.h"
#include "ReportModel.h"

// The registers' names as members of "registers" and "hex".
inline constexpr const char *kJsonRegisterNames[] = {"eax", "ebx", "ecx", "edx"};

// Register R (0 to 3: EAX to EDX) of an answer.
inline uint32_t RegisterOf(const CpuidAnswer &A, int R) { return RegisterOf(A, static_cast<CpuidRegister>(R)); }

// An item's value: a number when it reads as one, its text otherwise.
void JsonItemValue(JsonWriter &W, const ReportItem &Item);

// The members that name a block: its header name, leaf and sub-leaf.
void JsonBlockKey(JsonWriter &W, const ReportBlock &B);
