// Every report operation of the leaf walk, the run context whose two leaf
// limits gate them, and the leaf numbers by their header names.
#pragma once
#include "LeafCatalogue.h"
#include "LeafNumbers.h"
#include "LeafWalk.h"
#include "ReportOperations.h"
#include "RunContext.h"
#include "Uefi.h"
