// The application id of a file: its device-form path, lower-cased, as the
// engine's ALE_APP_ID condition compares it.
#include "platform/wfp_app_id.h"

#include <gtest/gtest.h>

#include "platform/test_machine.h"
#include "wfp_test_fixture.h"

namespace quill::platform {
namespace {

TEST(WfpAppId, IsTheLowerCaseDeviceFormPathWithItsTerminator) {
  TestMachine machine;
  machine.MakeFolder(u"C:\\Program Files\\Tallowmere");
  machine.WriteFile(u"C:\\Program Files\\Tallowmere\\Quill\u00C9.exe", "x");
  struct Case {
    std::u16string_view fileName;
    std::u16string_view appId;
  } cases[] = {
      {u"C:\\Program Files\\Tallowmere\\Quill\u00C9.exe",
       u"\\device\\harddiskvolume3\\program files\\tallowmere\\quill\u00E9.exe"},
      {u"c:/Program Files/./Tallowmere/../Tallowmere/Quill\u00C9.exe",
       u"\\device\\harddiskvolume3\\program files\\tallowmere\\quill\u00E9.exe"},
      {u"\\\\?\\C:\\Program Files\\Tallowmere", u"\\device\\harddiskvolume3\\program files\\tallowmere"},
      {u"C:\\", u"\\device\\harddiskvolume3"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> appId;
    ASSERT_EQ(GetAppIdFromFileName(c.fileName, appId), S_OK) << std::string(c.fileName.begin(), c.fileName.end());
    EXPECT_EQ(appId, testing::AppIdBlob(c.appId));
  }
}

TEST(WfpAppId, FailsWithTheFileErrorAndLeavesTheIdAlone) {
  TestMachine machine;
  struct Case {
    std::u16string_view fileName;
    HRESULT result;
  } cases[] = {
      {u"", E_INVALIDARG},
      {u"C:\\missing.exe", HresultFromWin32(ERROR_FILE_NOT_FOUND)},
      {u"C:\\no\\such\\folder.exe", HresultFromWin32(ERROR_PATH_NOT_FOUND)},
      {u"Q:\\app.exe", HresultFromWin32(ERROR_PATH_NOT_FOUND)},
      {u"relative.exe", HresultFromWin32(ERROR_PATH_NOT_FOUND)},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> appId{9};
    EXPECT_EQ(GetAppIdFromFileName(c.fileName, appId), c.result) << std::string(c.fileName.begin(), c.fileName.end());
    EXPECT_EQ(appId, std::vector<std::uint8_t>{9});
  }
}

}  // namespace
}  // namespace quill::platform
