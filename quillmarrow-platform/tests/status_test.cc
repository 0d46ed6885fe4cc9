#include "platform/status.h"

#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

TEST(Status, HresultFromWin32KeepsHresultsAndZero) {
  EXPECT_EQ(HresultFromWin32(ERROR_SUCCESS), S_OK);
  EXPECT_EQ(static_cast<std::uint32_t>(HresultFromWin32(ERROR_ACCESS_DENIED)), 0x80070005u);
  EXPECT_EQ(static_cast<std::uint32_t>(HresultFromWin32(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)), 0x80070427u);
  EXPECT_EQ(HresultFromWin32(static_cast<Win32Error>(FWP_E_FILTER_NOT_FOUND)), FWP_E_FILTER_NOT_FOUND);
}

TEST(Status, DeviceClientMappings) {
  struct Case {
    NTSTATUS status;
    std::uint32_t hresult;
  } cases[] = {
      {STATUS_BUFFER_TOO_SMALL, 0x8007007A},    {STATUS_BUFFER_OVERFLOW, 0x800700EA},
      {STATUS_CANCELLED, 0x800703E3},           {STATUS_DEVICE_BUSY, 0x800700AA},
      {STATUS_INVALID_PARAMETER, 0x80070057},   {STATUS_INVALID_DEVICE_REQUEST, 0x80070001},
      {STATUS_FWP_ALREADY_EXISTS, 0x80320009},  {STATUS_SUCCESS, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(HresultFromNtStatus(c.status)), c.hresult) << NtStatusName(c.status);
  }
  EXPECT_EQ(Win32ErrorFromNtStatus(static_cast<NTSTATUS>(0xC0FFEE01u)), ERROR_MR_MID_NOT_FOUND);
  // A Win32 error carried as a FACILITY_NTWIN32 status maps back to itself.
  EXPECT_EQ(static_cast<std::uint32_t>(NtStatusFromWin32(ERROR_BROKEN_PIPE)), 0xC007006Du);
  EXPECT_EQ(Win32ErrorFromNtStatus(NtStatusFromWin32(ERROR_BROKEN_PIPE)), ERROR_BROKEN_PIPE);
}

TEST(Status, MessageTextOfWin32AndHresult) {
  EXPECT_EQ(SystemMessageText(5), u"Access is denied.");
  EXPECT_EQ(SystemMessageText(HresultFromWin32(ERROR_PATH_NOT_FOUND)), u"The system cannot find the path specified.");
  EXPECT_EQ(SystemMessageText(E_FAIL), u"Unspecified error");
  EXPECT_TRUE(SystemMessageText(static_cast<HRESULT>(0x8123ABCDu)).empty());
}

TEST(HresultError, CarriesCodeMessageAndLocation) {
  try {
    ThrowWin32(ERROR_PATH_NOT_FOUND, u"ProgramData is unavailable");
    FAIL();
  } catch (const HresultError& e) {
    EXPECT_EQ(static_cast<std::uint32_t>(e.code()), 0x80070003u);
    EXPECT_EQ(e.message(), u"ProgramData is unavailable");
    EXPECT_STREQ(e.what(), "ProgramData is unavailable");
    EXPECT_NE(std::string(e.where().file).find("status_test.cc"), std::string::npos);
  }
  EXPECT_STREQ(HresultError(E_FAIL, u"").what(), "E_FAIL");
}

}  // namespace
}  // namespace quill::platform
