// Every report operation of the leaf walk, the two leaf limits that gate
// them, and the leaf numbers by their header names.
#pragma once
#include "LeafCatalogue.h"
#include "LeafNumbers.h"
#include "LeafWalk.h"
#include "ReportOperations.h"
#include "Uefi.h"

// Highest basic leaf (EAX of leaf 0x00) and highest extended leaf (EAX of
// leaf 0x80000000), stored as the processor returns them by the reports of
// those two leaves and only read afterwards.
extern UINT32 MaxBasicLeaf;
extern UINT32 MaxExtendedLeaf;
