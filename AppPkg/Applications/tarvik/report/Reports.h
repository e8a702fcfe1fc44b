// Every report operation of the leaf walk, the run context whose two leaf
// limits gate them, and the leaf numbers by their header names.
#pragma once
#include "LeafCatalogue.h"
#include "LeafNumbers.h"
#include "LeafWalk.h"
#include "ReportOperations.h"
#include "RunContext.h"
#include "Uefi.h"

// The family, model and stepping of leaf 0x01's EAX, as the family line
// shows them and the machine state's gates read them (VersionInfo.cpp).
struct FamilyModel {
  UINT32 Family;
  UINT32 Model;
  UINT32 Stepping;
};
FamilyModel FamilyModelOf(const CpuidRegisters &Leaf1);
