// PrintLine on the firmware: the line through Print, as every other line.
// The host build has its own (Host/tool/ConsoleFirmware.cpp), whose
// console can take the line without Print's round trip through UCS-2.
#include "Print.h"

UINTN PrintLine(const CHAR8 *Line) { return Print(u"%a\n", Line); }
