// The wait for a key after the report: the boot stick edition always waits,
// tarvik.efi with -w (a boot menu's entry, whose menu would otherwise be
// drawn over the report at once).
#pragma once
#include "Uefi.h"

// The longest wait for a key after the report: an unattended boot still goes
// on.
constexpr UINT32 kKeyWaitSeconds = 30;

// The prompt that ends the report's last line (the stick edition's saving
// line) or stands as a line of its own (-w).
#define KEY_PROMPT u"Press a key to go on (30 s).\n"

// Until a key is pressed, or kKeyWaitSeconds have passed. The key is read,
// so that it was for this wait and not for the boot manager after it.
void WaitForKeyOrTimeout();
