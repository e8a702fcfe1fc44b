#include "MachineStateText.h"

MachineStateLine ParseMachineStateLine(std::string_view Line) {
  const MachineLine Parsed = ParseMachineLine({Line.data(), Line.size()});
  MachineStateLine L;
  L.Type = Parsed.Kind;
  L.HasValue = Parsed.HasValue;
  L.Refused = Parsed.Refused;
  L.Index = Parsed.Index;
  L.Name = std::string(Parsed.Name.Start, Parsed.Name.Length);
  L.Value = Parsed.Value;
  L.Reason = std::string(Parsed.Reason.Start, Parsed.Reason.Length);
  return L;
}
