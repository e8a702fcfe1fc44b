// libFuzzer target for the dump readers. Any input either parses, and then
// the report renders and is a fixed point (read back, as text and as its
// JSON view, it renders the same), or is refused with an error that names
// the file; nothing crashes, hangs or reads out of bounds. A report that
// holds the machine state section is a fixed point with it (-m) too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DumpReader.h"
#include "MsrSource.h"
#include "ReportModel.h"
#include "Tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char *>(Data), Size);
  DumpCpu Cpu;
  std::string Error;
  if (!ParseDump(Text, "input", Cpu, Error)) {
    if (Error.rfind("input", 0) != 0) {
      __builtin_trap();
    }
    return 0;
  }
  const auto Render = [](DumpCpu &Of, bool Machine) {
    // The reads write (the revision's sequence): each render reads a copy.
    FakeMsrs Msrs = Machine && Of.Machine() != nullptr ? *Of.Machine() : FakeMsrs();
    return RenderReport(Of, true, false, Machine ? &Msrs : nullptr);
  };
  for (const bool Machine : {false, true}) {
    if (Machine && Cpu.Machine() == nullptr) {
      break;
    }
    const std::string Report = Render(Cpu, Machine);
    DumpCpu Again;
    if (!ParseDump(Report, "report", Again, Error)) {
      __builtin_trap();
    }
    if (Render(Again, Machine) != Report) {
      __builtin_trap();
    }
    DumpCpu FromJson;
    if (!ParseDump(ReportJson(ModelOfReport(Report), nullptr), "json", FromJson, Error)) {
      __builtin_trap();
    }
    if (Render(FromJson, Machine) != Report) {
      __builtin_trap();
    }
  }
  return 0;
}
