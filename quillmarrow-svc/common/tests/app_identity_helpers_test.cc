#include "common/app_identity_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/own_program_drive.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill {
namespace {

TEST(LowerCaseJoinKey, LowerCasesBothTextsAroundALineFeed) {
  EXPECT_EQ(LowerCaseJoinKey(u"C:\\Apps\\\u00C4PP.exe", u"NT SERVICE\\Dnscache"),
            u"c:\\apps\\\u00E4pp.exe\nnt service\\dnscache");
  EXPECT_EQ(LowerCaseJoinKey(u"", u""), u"\n");
  EXPECT_EQ(LowerCaseJoinKey(u"\u0391\u03A3", u"x"), u"\u03B1\u03C3\nx");
}

TEST(DisplayNameFromPath, TakesTheLastComponentAfterTheRoot) {
  const struct {
    std::u16string_view path;
    std::string expected;
  } cases[] = {
      {u"C:\\Windows\\System32\\svchost.exe", "svchost.exe"},
      {u"C:/tools/run.exe", "run.exe"},
      {u"C:\\tools\\", "C:\\tools\\"},
      {u"C:\\", "C:\\"},
      {u"C:", "C:"},
      {u"C:app.exe", "app.exe"},
      {u"SYSTEM", "SYSTEM"},
      {u"\\\\server\\share", "share"},
      {u"\\\\server", "\\\\server"},
      {u"\\\\server\\share\\bin\\t\u00E4st.exe", "t\u00E4st.exe"},
      {u"\\Device\\HarddiskVolume3\\a.exe", "a.exe"},
      {u"", "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    EXPECT_EQ(DisplayNameFromPath(c.path), c.expected);
  }
}

TEST(ServiceExecutable, ProgramOutsideEveryDriveHasNoPath) {
  platform::TestMachine machine;
  EXPECT_FALSE(ServiceExecutablePath());
  EXPECT_FALSE(IsServiceExecutablePath(u""));
  EXPECT_FALSE(IsServiceExecutablePath(u"D:\\quillsvc_common_tests"));
}

TEST(ServiceExecutable, OwnPathMatchesIgnoringCaseOnly) {
  const platform::OwnProgramDrive drive;
  const std::u16string& own = drive.ProgramPath();
  EXPECT_EQ(ServiceExecutablePath(), own);
  EXPECT_TRUE(IsServiceExecutablePath(own));
  EXPECT_TRUE(IsServiceExecutablePath(platform::ToLower(own)));
  EXPECT_TRUE(IsServiceExecutablePath(platform::ToUpper(own)));
  EXPECT_FALSE(IsServiceExecutablePath(own + u" "));
  EXPECT_FALSE(IsServiceExecutablePath(own.substr(0, own.size() - 1)));
  EXPECT_FALSE(IsServiceExecutablePath(u"E" + own.substr(1)));
}

}  // namespace
}  // namespace quill
