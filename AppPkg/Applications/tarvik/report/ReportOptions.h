// The options a run is made with (RunContext.h), which the reports and the
// sections after them read: the command line's (firmware/CommandLine.h)
// plus the edition's own.
#pragma once
#include "Uefi.h"

enum ReportOption : UINT32 {
  kOptionHelp = 1u << 0,           // print the usage and each option's help, no report
  kOptionAllProcessors = 1u << 1,  // after the report, the logical processors section
  kOptionAllLeaves = 1u << 2,      // after the walk, the further leaves (LeafCatalogue.h)
  kOptionCheck = 1u << 3,          // last, the check section (Check.h)
  kOptionWaitForKey = 1u << 4,     // tarvik.efi: after the report, wait for a key (KeyWait.h)
  kOptionMachineState = 1u << 5,   // after the leaves, the machine state section (MachineState.h)
  kOptionUpload = 1u << 6,         // after the report, send it to gUploadUrl (Upload.h)
  kOptionSpeculation = 1u << 7,    // after the machine state, the speculation section (Speculation.h)
};
