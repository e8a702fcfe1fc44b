/*
 * Turns an EFI status into text in the caller's array: a status found in the table is copied out
 * by name, and one that is not is written as a hexadecimal code after a fixed lead. Both paths
 * append through one running length, and the terminating zero is added once at the end.
 */
#include "StatusName.h"

#include "NumberText.h"

namespace {

// As Uefi.h defines them.
constexpr StatusText kNamedStatuses[] = {
    {EFI_SUCCESS, "EFI_SUCCESS"},
    {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
    {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
    {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
    {EFI_NOT_READY, "EFI_NOT_READY"},
    {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
    {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
    {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
    {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
    {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
    {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
    {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
    {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
    {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
    {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
    {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
    {EFI_ICMP_ERROR, "EFI_ICMP_ERROR"},
    {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
    {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
    {EFI_HTTP_ERROR, "EFI_HTTP_ERROR"},
    {EFI_NETWORK_UNREACHABLE, "EFI_NETWORK_UNREACHABLE"},
    {EFI_HOST_UNREACHABLE, "EFI_HOST_UNREACHABLE"},
    {EFI_PROTOCOL_UNREACHABLE, "EFI_PROTOCOL_UNREACHABLE"},
    {EFI_PORT_UNREACHABLE, "EFI_PORT_UNREACHABLE"},
    {EFI_CONNECTION_FIN, "EFI_CONNECTION_FIN"},
    {EFI_CONNECTION_RESET, "EFI_CONNECTION_RESET"},
    {EFI_CONNECTION_REFUSED, "EFI_CONNECTION_REFUSED"},
};

}  // namespace

void NameEfiStatus(EFI_STATUS Status, CHAR8 (&Name)[kEfiStatusNameSize]) {
  const CHAR8 *Known = FindStatusText(kNamedStatuses, Status, nullptr);
  UINTN Length = 0;
  // Put checks no bound, so kEfiStatusNameSize must cover the longest name in the table, as well
  // as the 12-character lead with up to eight digits, plus the terminating zero.
  auto Put = [&](CHAR8 C) { Name[Length++] = C; };
  if (Known != nullptr) {
    for (; *Known != 0; ++Known) {
      Put(*Known);
    }
  } else {
    for (const CHAR8 *Lead = "EFI error 0x"; *Lead != 0; ++Lead) {
      Put(*Lead);
    }
    // The error bit is masked off first, so that only the code is shown: EFI_ERROR_BIT | 0x7F
    // becomes "EFI error 0x7F". The cast keeps the low 32 bits.
    Length += WriteHex(static_cast<UINT32>(Status & ~EFI_ERROR_BIT), 2, kUpperHexDigits, Name + Length);
  }
  Name[Length] = 0;
}
