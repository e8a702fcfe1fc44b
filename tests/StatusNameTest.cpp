// The names of the statuses that lines quote as the firmware answered them:
// each error status this layer defines by its own name, any other by its
// code.
#include <gtest/gtest.h>

#include <string>

#include "StatusName.h"

namespace {

TEST(StatusNameTest, EachStatusByItsNameAndAnyOtherByItsCode) {
  const struct {
    EFI_STATUS Status;
    const char *Name;
  } Cases[] = {
      {EFI_SUCCESS, "EFI_SUCCESS"},
      {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
      {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
      {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
      {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
      {EFI_NOT_READY, "EFI_NOT_READY"},
      {EFI_ABORTED, "EFI_ABORTED"},
      {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
      {EFI_CONNECTION_RESET, "EFI_CONNECTION_RESET"},
      {EfiErrorCode(29), "EFI error 0x1D"},
      {EfiErrorCode(1), "EFI error 0x01"},
      // An error of code 0 is no success, and a warning has no name here.
      {EfiErrorCode(0), "EFI error 0x00"},
      {EFI_WARN_DELETE_FAILURE, "EFI error 0x02"},
      {EfiErrorCode(0x12345), "EFI error 0x12345"},
      {EfiErrorCode(0xFFFFFFFF), "EFI error 0xFFFFFFFF"},
  };
  for (const auto &C : Cases) {
    CHAR8 Name[kEfiStatusNameSize];
    NameEfiStatus(C.Status, Name);
    EXPECT_EQ(std::string(Name), C.Name);
  }
}

}  // namespace
