#include "StatusName.h"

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
    {EFI_TIMEOUT, "EFI_TIMEOUT"},
    {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
    {EFI_ABORTED, "EFI_ABORTED"},
};

// The names by error code (EFI_SUCCESS's at 0), built from the list above
// at compile time: a pointer for each code up to the highest named.
constexpr UINTN kNamedCodes = 22;
struct NamesByCode {
  const CHAR8 *Names[kNamedCodes];
};
constexpr NamesByCode IndexNames() {
  NamesByCode Index = {};
  for (const StatusText &N : kNamedStatuses) {
    const UINTN Code = static_cast<UINTN>(N.Status & ~EFI_ERROR_BIT);
    if (Code >= kNamedCodes || (Code == 0) != (N.Status == EFI_SUCCESS)) {
      Index.Names[0] = nullptr;  // fails the check below
      return Index;
    }
    Index.Names[Code] = N.Text;
  }
  return Index;
}
constexpr NamesByCode kNamesByCode = IndexNames();
static_assert(kNamesByCode.Names[0] != nullptr, "a named status past the index, or an error of code 0");

}  // namespace

void NameEfiStatus(EFI_STATUS Status, CHAR8 (&Name)[kEfiStatusNameSize]) {
  // Only errors and EFI_SUCCESS have names here; a warning is shown by its
  // code.
  const UINTN Number = static_cast<UINTN>(Status & ~EFI_ERROR_BIT);
  const CHAR8 *Known = (Status == EFI_SUCCESS || (EFI_ERROR(Status) && Number != 0)) && Number < kNamedCodes
                           ? kNamesByCode.Names[Number]
                           : nullptr;
  UINTN Length = 0;
  auto Put = [&](CHAR8 C) { Name[Length++] = C; };
  if (Known != nullptr) {
    for (; *Known != 0; ++Known) {
      Put(*Known);
    }
  } else {
    for (const CHAR8 *Lead = "EFI error 0x"; *Lead != 0; ++Lead) {
      Put(*Lead);
    }
    constexpr CHAR8 kHex[] = "0123456789ABCDEF";
    const UINT32 Code = static_cast<UINT32>(Status & ~EFI_ERROR_BIT);
    UINTN Shift = 28;
    while (Shift > 4 && ((Code >> Shift) & 0xF) == 0) {
      Shift -= 4;
    }
    for (;; Shift -= 4) {
      Put(kHex[(Code >> Shift) & 0xF]);
      if (Shift == 0) {
        break;
      }
    }
  }
  Name[Length] = 0;
}
