#include "maintenance/cleanup_command.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "maintenance/user_data_cleanup.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

constexpr std::u16string_view kAlice = u"C:\\Users\\alice";
constexpr std::u16string_view kAliceSid = u"S-1-5-21-1-2-3-1001";
constexpr std::u16string_view kBobSid = u"S-1-5-21-1-2-3-1002";

// ProfileList: alice (hive loaded), bob (hive not loaded, an expandable
// path), alice's folder again in other letter case, a relative path and a
// value of the wrong type.
constexpr std::string_view kRegistry = R"({
  "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1001":
      {"ProfileImagePath": {"type": "REG_SZ", "data": "C:\\Users\\alice"}},
  "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1002":
      {"ProfileImagePath": {"type": "REG_EXPAND_SZ", "data": "%QuillTestDrive%\\Users\\bob"}},
  "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1003":
      {"ProfileImagePath": {"type": "REG_SZ", "data": "c:/users/ALICE/"}},
  "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1004":
      {"ProfileImagePath": {"type": "REG_SZ", "data": "Users\\eve"}},
  "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\S-1-5-21-1-2-3-1005":
      {"ProfileImagePath": {"type": "REG_DWORD", "data": 1}},
  "HKU\\S-1-5-21-1-2-3-1001\\Software\\Tallowmere\\Quillmarrow\\Window": {"X": {"type": "REG_DWORD", "data": 1}},
  "HKU\\S-1-5-21-1-2-3-1001\\Software\\Other": {}
})";

std::u16string Below(std::u16string_view folder, std::u16string_view relative) {
  return std::u16string(folder) + u"\\" + std::u16string(relative);
}

class CleanupTest : public ::testing::Test {
 protected:
  CleanupTest() {
    platform::SetEnvironmentVariable(u"QuillTestDrive", u"C:");
    std::string error;
    EXPECT_TRUE(platform::Registry::Machine().LoadJson(kRegistry, error)) << error;
  }
  ~CleanupTest() override {
    platform::Registry::Machine().Clear();
    platform::SetEnvironmentVariable(u"QuillTestDrive", std::nullopt);
  }

  void File(std::u16string_view path, std::string_view content = "x") {
    const std::u16string folder(path.substr(0, path.rfind(u'\\')));
    machine_.MakeFolder(folder);
    machine_.WriteFile(path, content);
  }

  // Something in every per-user folder, a read-only file, a path past 260
  // characters, a link to a folder outside and the crash dumps.
  void FillProfile(std::u16string_view profile) {
    for (const std::u16string_view folder : kUserDataFolders) File(Below(Below(profile, folder), u"settings.json"));
    const std::u16string readOnly = Below(profile, u"AppData\\Local\\Tallowmere\\Quillmarrow\\logs\\old.log");
    File(readOnly);
    machine_.SetMode(readOnly, 0444);
    std::u16string deep = Below(profile, u"AppData\\Roaming\\com.tallowmere.quillmarrow");
    for (int level = 0; level < 5; ++level) deep = Below(deep, std::u16string(60, static_cast<char16_t>(u'a' + level)));
    File(Below(deep, u"cache.bin"));
    machine_.MakeLink(Below(profile, u"AppData\\Local\\mere.tallow.quillmarrow\\Downloads"), u"C:\\Shared");
    for (const auto* name : {u"quillui-1.dmp", u"QuillUI.DMP", u"other.dmp"}) {
      File(Below(Below(profile, kCrashDumpFolder), name));
    }
  }

  std::uint32_t Run(std::u16string option) {
    const std::vector<std::u16string> arguments{std::move(option)};
    errors_.str("");
    return RunCleanupCommand(arguments, errors_);
  }

  platform::TestMachine machine_;
  std::ostringstream errors_;
};

TEST_F(CleanupTest, CommandLinesThatAreNotThisCommandEndWith160AndPrintNothing) {
  const std::vector<std::vector<std::u16string>> lines = {
      {}, {u"--cleanup-user-data", u"x"}, {u"--cleanup"}, {u"\"--cleanup-user-data"}, {u"--cleanup-user-data\""}};
  for (const auto& line : lines) EXPECT_EQ(RunCleanupCommand(line, errors_), 160u);
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(CleanupTest, EveryProfileIsCleanedOnceAndTheLoadedHiveToo) {
  File(u"C:\\Shared\\keep.txt");
  FillProfile(kAlice);
  FillProfile(u"C:\\Users\\bob");
  File(u"C:\\Users\\bob\\AppData\\Local\\Tallowmere\\OtherProduct\\keep.txt");

  ASSERT_EQ(Run(u"--CLEANUP-user-DATA"), 0u);
  EXPECT_EQ(errors_.str(), "");
  for (const std::u16string_view profile : {kAlice, std::u16string_view(u"C:\\Users\\bob")}) {
    for (const std::u16string_view folder : kUserDataFolders) EXPECT_FALSE(machine_.Exists(Below(profile, folder)));
    EXPECT_EQ(machine_.List(Below(profile, kCrashDumpFolder)), std::vector<std::string>{"other.dmp"});
    EXPECT_FALSE(machine_.Exists(Below(profile, u"AppData\\Local\\Temp\\Tallowmere")));
  }
  EXPECT_FALSE(machine_.Exists(u"C:\\Users\\alice\\AppData\\Local\\Tallowmere"));
  EXPECT_TRUE(machine_.Exists(u"C:\\Users\\bob\\AppData\\Local\\Tallowmere\\OtherProduct\\keep.txt"));
  EXPECT_EQ(machine_.ReadFile(u"C:\\Shared\\keep.txt"), "x");

  auto& registry = platform::Registry::Machine();
  EXPECT_EQ(registry.OpenKey(platform::RegistryRoot::Users, Below(kAliceSid, u"Software\\Tallowmere")),
            platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry.OpenKey(platform::RegistryRoot::Users, Below(kAliceSid, u"Software\\Other")),
            platform::ERROR_SUCCESS);
  EXPECT_EQ(registry.OpenKey(platform::RegistryRoot::Users, kBobSid), platform::ERROR_FILE_NOT_FOUND);
}

std::vector<std::u16string> cleanedFolders;
platform::Win32Error RecordFolder(std::u16string_view folder) {
  cleanedFolders.emplace_back(folder);
  return platform::ERROR_SUCCESS;
}

TEST_F(CleanupTest, AFolderListedTwiceInOtherLetterCaseIsCleanedOnce) {
  cleanedFolders.clear();
  EXPECT_EQ(CleanupUserData(RecordFolder), 0u);
  EXPECT_EQ(cleanedFolders, (std::vector<std::u16string>{u"C:\\Users\\alice", u"C:\\Users\\bob"}));
}

TEST_F(CleanupTest, LinksAUserPlacedOnTheWayAreNeverFollowed) {
  File(u"C:\\Outside\\Quillmarrow\\precious.txt");
  File(u"C:\\OutsideDumps\\quillui-precious.dmp");
  File(Below(kAlice, u"AppData\\Roaming\\com.tallowmere.quillmarrow\\settings.json"));
  machine_.MakeFolder(Below(kAlice, u"AppData\\Local"));
  machine_.MakeLink(Below(kAlice, u"AppData\\Local\\Tallowmere"), u"C:\\Outside");
  machine_.MakeLink(Below(kAlice, kCrashDumpFolder), u"C:\\OutsideDumps");

  EXPECT_EQ(Run(u"--cleanup-user-data"), platform::ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(errors_.str(), "Quillmarrow cleanup failed with Windows error 1921\n");
  EXPECT_EQ(machine_.ReadFile(u"C:\\Outside\\Quillmarrow\\precious.txt"), "x");
  EXPECT_EQ(machine_.ReadFile(u"C:\\OutsideDumps\\quillui-precious.dmp"), "x");
  // The rest of the profile is cleaned, and the emptied maker folder's link
  // is removed itself.
  EXPECT_FALSE(machine_.Exists(Below(kAlice, u"AppData\\Roaming\\com.tallowmere.quillmarrow")));
  EXPECT_FALSE(machine_.Exists(Below(kAlice, u"AppData\\Local\\Tallowmere")));
}

TEST_F(CleanupTest, AMissingProfileListIsTheResultAndPrinted) {
  platform::Registry::Machine().Clear();
  FillProfile(kAlice);
  EXPECT_EQ(Run(u"--cleanup-user-data"), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(errors_.str(), "Quillmarrow cleanup failed with Windows error 2\n");
  EXPECT_TRUE(machine_.Exists(Below(kAlice, kUserDataFolders[0])));
}

}  // namespace
}  // namespace quill
