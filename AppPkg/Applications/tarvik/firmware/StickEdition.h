// The boot stick edition: the image at the disk's removable-media boot path
// (EFI/BOOT/BOOTX64.EFI, BOOTIA32.EFI), which a boot manager starts on a
// machine without a shell. It is built from the same objects as tarvik.efi,
// with StickEntryPoint as its entry, and prints the same report; then
//   - it saves the report on the volume it was loaded from, as a new file
//     in \tarvik\ holding what the UEFI shell writes for `tarvik.efi > file`
//     (a UCS-2 byte-order mark, then the report's characters, CR LF line
//     ends), then the Raw answers section (RawAnswers.h), which the
//     console never shows, named VENDOR-SIGNATURE-NNN.txt: the vendor text of leaf 0x00
//     (letters and digits, anything else as "_"), leaf 0x01 EAX in eight hex
//     digits, and the first sequence number from 001 that no file has; an
//     existing file is never opened for writing;
//   - it prints one line saying where the report was saved, or why it was
//     not (nothing partial is left on the volume), and waits for a key, at
//     most kKeyWaitSeconds, so that the report can be read before the
//     firmware moves on, and an unattended boot still goes on.
// The copy for the file is taken by the console the report is printed on
// (the firmware's, wrapped), so the file holds exactly what went to the
// console, and then the section.
#pragma once
#include "CommandLine.h"
#include "Uefi.h"

// The options (ReportOption bits, CommandLine.h) that the edition always
// runs with, whatever its load options say: the stick's report is meant to
// be complete. To have an option always on in the stick, add its bit here,
// and its flag to STICK_EDITION_FLAGS in tests/CMakeFirmwareTests.cmake (the
// firmware test compares the stick's file with what tarvik.efi and those
// flags write from the shell). The report is meant to be complete: the
// further leaves (-l), the machine state (-m), the speculation section
// (-s), the logical processors section (-a) and the check (-c) are on.
constexpr UINT32 kStickEditionOptions =
    kOptionAllProcessors | kOptionAllLeaves | kOptionMachineState | kOptionSpeculation | kOptionCheck;

// No more than this many reports of one processor are kept (NNN is three
// digits).
constexpr UINT32 kMaxReportsPerProcessor = 999;

extern "C" EFI_STATUS EFIAPI StickEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
