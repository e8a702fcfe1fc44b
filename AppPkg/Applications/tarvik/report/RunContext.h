// What one run of the report carries from its entry point down to every
// report and section, instead of globals that only the order of the calls
// would keep right: made by the edition's entry point (firmware/), handed
// to the walk, to -m's section and to the sections after them.
#pragma once
#include "ReportOptions.h"
#include "Uefi.h"

struct MachineState;  // MachineState.h

struct RunContext {
  UINT32 Options;  // ReportOption bits: the command line's and the edition's
  // Highest basic leaf (EAX of leaf 0x00) and highest extended leaf (EAX of
  // leaf 0x80000000), stored as the processor returns them by the reports
  // of those two leaves and only read afterwards, by the gates.
  UINT32 MaxBasicLeaf;
  UINT32 MaxExtendedLeaf;
  // Where -m reads the running processor's machine state after its walk,
  // for the processors section and the stick's Raw answers: the entry
  // point's. Null for a processor's muted walk, which reads none.
  MachineState *Machine;
};

// The context of a run with these options that has not walked yet. A
// processor's muted walk gets its own, so that its leaf limits are its own.
constexpr RunContext NewRunContext(UINT32 Options, MachineState *Machine = nullptr) {
  return {Options, 0x00, 0x80000000, Machine};
}
