// Entry point, banner and the leaf walk (the catalogue's rows, LeafCatalogue.cpp).
#include "Tarvik.h"

#include "FirmwareContext.h"
#include "Print.h"
#include "LeafCatalogue.h"

EFI_STATUS ApplicationMain(EFI_HANDLE /*ImageHandle*/, EFI_SYSTEM_TABLE * /*SystemTable*/) {
  Print(u"UEFI TARVIK Version 0.5\n");
  RunLeafWalk();
  return EFI_SUCCESS;
}

extern "C" EFI_STATUS EFIAPI ImageEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable->BootServices;
  gRT = SystemTable->RuntimeServices;
  return ApplicationMain(ImageHandle, SystemTable);
}
