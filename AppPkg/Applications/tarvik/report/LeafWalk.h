// The walk over the catalogue, and the one sub-leaf walk of the reports
// whose leaf ends at the processor's own end mark.
#pragma once
#include "LeafCatalogue.h"

// The sub-leaves of a row with an end mark, from its first, each printed
// until the one whose end mark reads 0, or up to the row's bound.
void ReportSubLeavesToEndMark(const LeafReport &Row);

// The walk: the operation of every row that has one, in order, each given
// Run (whose leaf limits the walk's first reports set).
void RunLeafWalk(RunContext &Run);
