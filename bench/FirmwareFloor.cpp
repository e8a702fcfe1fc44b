// The floor of the images' report on the firmware: a trivial image that
// prints the report's lines and returns, one OutputString call a line, as
// the report makes them, and nothing else. bench/firmware_time.py builds it
// with the lines of a boot's report (FirmwareFloorLines.inc: one u"..."
// string a line, CR LF included).
#include "SimpleTextOutput.h"
#include "Uefi.h"

namespace {

const CHAR16 *const kLines[] = {
#include "FirmwareFloorLines.inc"
};

}  // namespace

extern "C" EFI_STATUS EFIAPI FloorEntryPoint(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE *SystemTable) {
  for (const CHAR16 *Line : kLines) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, const_cast<CHAR16 *>(Line));
  }
  return EFI_SUCCESS;
}
