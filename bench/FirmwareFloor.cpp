// The floor of the images' report on the firmware: a trivial image that
// prints the report's lines and returns, one OutputString call a line, as
// the report makes them, and nothing else. bench/firmware_time.py builds it
// with the lines of a boot's report (FirmwareFloorLines.inc: one u"..."
// string a line, CR LF included) and, for its --floor-code experiments, with
// blocks of straight-line code (FirmwareFloorCode.inc) that the image runs
// once before it returns, or only carries.
#include "SimpleTextOutput.h"
#include "Uefi.h"

namespace {

const CHAR16 *const kLines[] = {
#include "FirmwareFloorLines.inc"
};

#include "FirmwareFloorCode.inc"

}  // namespace

extern "C" EFI_STATUS EFIAPI FloorEntryPoint(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE *SystemTable) {
  for (const CHAR16 *Line : kLines) {
    SystemTable->ConOut->OutputString(SystemTable->ConOut, const_cast<CHAR16 *>(Line));
  }
#ifdef FLOOR_RUNS_CODE
  for (void (*Block)() : kCodeBlocks) {
    if (FLOOR_RUNS_CODE) {
      Block();
    }
  }
  // Carried, not run: the table (and so every block) stays in the image.
  asm volatile("" : : "r"(kCodeBlocks));
#endif
  return EFI_SUCCESS;
}
