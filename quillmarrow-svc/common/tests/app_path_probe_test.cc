#include "common/app_path_probe.h"

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill {
namespace {

using platform::ScopedFault;
namespace fault = platform::fault;

class AppPathProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_.MakeFolder(u"C:\\Program Files\\Tool");
    machine_.WriteFile(u"C:\\Program Files\\Tool\\tool.exe", "MZ");
    machine_.MakeLink(u"C:\\Program Files\\Tool\\dangling.exe", u"C:\\Program Files\\Tool\\gone.exe");
  }
  static std::int32_t Probe(std::u16string_view path) { return static_cast<std::int32_t>(ProbeAppPath(path)); }

  platform::TestMachine machine_;
};

TEST_F(AppPathProbe, PresentMissingAndUncheckable) {
  struct Case {
    std::u16string_view path;
    std::int32_t expected;
  } cases[] = {
      {u"C:\\Program Files\\Tool\\tool.exe", 0},
      {u"\\Device\\HarddiskVolume3\\Program Files\\Tool\\tool.exe", 0},
      {u"C:\\Program Files\\Tool", 0},  // a folder is there too
      {u"C:\\Program Files\\Tool\\missing.exe", 1},
      {u"C:\\No Such Folder\\tool.exe", 1},
      {u"C:\\Program Files\\Tool\\dangling.exe", 1},
      {u"C:\\Program Files\\Tool\\tool.exe\\inside", 1},  // a file on the way
      {u"E:\\tool.exe", 1},                              // no such drive
      {u"C:\\bad|name.exe", 1},                          // invalid name
      {u"", 1},
      {u"SYSTEM", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Probe(c.path), c.expected) << platform::Utf16ToUtf8(c.path);
  }
}

TEST_F(AppPathProbe, SystemIsMissingWithoutTouchingTheFileSystem) {
  // A status query of any path would fail and show as 2.
  ScopedFault fault(fault::kFileStatus, platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Probe(u"SYSTEM"), 1);
  EXPECT_EQ(Probe(u""), 1);
  EXPECT_EQ(fault.MatchingCalls(), 0u);
  // The same word in another case is a path like any other.
  EXPECT_EQ(Probe(u"System"), 2);
  EXPECT_EQ(Probe(u"system"), 2);
  EXPECT_EQ(fault.MatchingCalls(), 2u);
}

TEST_F(AppPathProbe, FolderTheServiceMayNotReadIsUnchecked) {
  machine_.MakeFolder(u"C:\\Users\\Other\\AppData");
  machine_.WriteFile(u"C:\\Users\\Other\\AppData\\app.exe", "MZ");
  ScopedFault fault(fault::kFileStatus, platform::ERROR_ACCESS_DENIED, u"C:\\Users\\Other");
  EXPECT_EQ(Probe(u"C:\\Users\\Other\\AppData\\app.exe"), 2);
  EXPECT_EQ(Probe(u"C:\\Users\\Other\\AppData\\missing.exe"), 2);
  EXPECT_EQ(Probe(u"C:\\Program Files\\Tool\\tool.exe"), 0);
}

TEST_F(AppPathProbe, NotFoundErrorsAreMissingOthersUnchecked) {
  struct Case {
    platform::Win32Error error;
    std::int32_t expected;
  } cases[] = {
      {platform::ERROR_FILE_NOT_FOUND, 1},  {platform::ERROR_PATH_NOT_FOUND, 1},
      {platform::ERROR_BAD_NETPATH, 1},     {platform::ERROR_NETNAME_DELETED, 1},
      {platform::ERROR_INVALID_NAME, 1},    {platform::ERROR_DIRECTORY, 1},
      {platform::ERROR_ACCESS_DENIED, 2},   {platform::ERROR_SHARING_VIOLATION, 2},
      {platform::ERROR_NOT_READY, 2},       {platform::ERROR_CANT_RESOLVE_FILENAME, 2},
  };
  for (const Case& c : cases) {
    ScopedFault fault(fault::kFileStatus, c.error);
    EXPECT_EQ(Probe(u"C:\\Program Files\\Tool\\tool.exe"), c.expected) << c.error;
  }
}

}  // namespace
}  // namespace quill
