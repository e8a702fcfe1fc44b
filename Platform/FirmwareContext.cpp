/*
 * Defines the shared firmware pointers, null until other code sets them.
 */
#include "FirmwareContext.h"

EFI_HANDLE gImageHandle = nullptr;
EFI_SYSTEM_TABLE *gST = nullptr;
EFI_BOOT_SERVICES *gBS = nullptr;
