// The Raw answers section (its lines: LineForms.h): what every processor
// answered, so that a report read back from it recomputes every option's
// lines from the processors' own registers, not from the report's text of
// them (a register line shows 00000000 for what its query did not fetch).
//
// The running processor comes first, then the others in processor order.
// The first processor of each kind lists every query the walk and the
// check asked of it, each (leaf, sub-leaf) once, in leaf order, with all
// four registers; each other processor lists the queries that hold its
// identity (IsIdentityQuery) and any answer that is not its kind's first
// processor's, and takes the rest from that processor ("Other answers as
// CPU n"). With -m the running processor's machine state values follow
// its answers, and each kind's first processor's microcode revision.
#pragma once
#include "LogicalProcessors.h"
#include "MachineState.h"

// Machine is the running processor's state, or null without -m. Returns
// false when its memory could not be had (then some lines are missing and
// the caller drops the section).
BOOLEAN WriteRawAnswers(const ProcessorListing &Listing, const MachineState *Machine, const LineSink &Sink);
