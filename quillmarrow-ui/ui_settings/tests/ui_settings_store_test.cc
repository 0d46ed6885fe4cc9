// ui-settings.json: defaults, partial and bad files, the byte-order mark,
// the legacy folder, the exact layout, and saves that replace the file
// whole and report a failure.
#include <gtest/gtest.h>

#include "lib/tests/shell_fixture.h"
#include "platform/fault_injection.h"
#include "ui_settings/ui_settings_store.h"

namespace quill::ui_lib {
namespace {

constexpr char16_t kLegacyPath[] = u"C:\\Users\\alice\\AppData\\Roaming\\mere.tallow.quillmarrow\\ui-settings.json";

class UiSettingsFile : public ::testing::Test {
 protected:
  UiSettingsFile() {
    shell_.machine.MakeFolder(u"C:\\Users\\alice\\AppData\\Roaming\\com.tallowmere.quillmarrow");
    shell_.machine.MakeFolder(u"C:\\Users\\alice\\AppData\\Roaming\\mere.tallow.quillmarrow");
  }
  UiSettings load_with(const std::string& text) {
    shell_.machine.WriteFile(kSettingsPath, text);
    return UiSettingsStore::load().get();
  }
  ShellFixture shell_;
};

TEST(UiSettingsText, ReadsPartialFilesAndFallsBackToTheDefaultsOnAnyFault) {
  const UiSettings defaults;
  UiSettings minimizeOnly;
  minimizeOnly.minimizeToTray = true;
  UiSettings closeOff;
  closeOff.closeToTray = false;
  const std::pair<std::string, UiSettings> cases[] = {
      {R"({"minimizeToTray":true})", minimizeOnly},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{\"minimizeToTray\":true}", minimizeOnly},
      {" \t\r\n{\"closeToTray\":false,\"other\":{\"x\":[1]}}\n", closeOff},
      {"[false]", closeOff},
      {"[true,true,true,true,true]", defaults},
      {R"({"closeToTray":null})", defaults},
      {R"({"closeToTray":"false"})", defaults},
      {R"({"closeToTray":false,"closeToTray":false})", defaults},
      {R"({"closeToTray":false} x)", defaults},
      {"not json at all", defaults},
      {"", defaults},
      {"7", defaults},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_ui_settings(text), expected) << text;
  }
}

TEST(UiSettingsText, WritesTheFixedLayout) {
  UiSettings settings;
  settings.closeToTray = false;
  EXPECT_EQ(settings.to_file_text(),
            "{\n  \"closeToTray\": false,\n  \"minimizeToTray\": false,\n  \"runOnStartup\": true,\n"
            "  \"trayHintShown\": false\n}");
  EXPECT_EQ(settings.to_json(),
            R"({"closeToTray":false,"minimizeToTray":false,"runOnStartup":true,"trayHintShown":false})");
}

TEST(UiSettingsText, MapsTheNearestAppFolderToTheLegacyOne) {
  EXPECT_EQ(legacy_config_path(kSettingsPath), std::u16string(kLegacyPath));
  EXPECT_EQ(legacy_config_path(u"C:\\com.tallowmere.quillmarrow\\x\\com.tallowmere.quillmarrow\\f"),
            std::u16string(u"C:\\com.tallowmere.quillmarrow\\x\\mere.tallow.quillmarrow\\f"));
  EXPECT_EQ(legacy_config_path(u"ui-settings.json"), std::nullopt);
  EXPECT_EQ(legacy_config_path(u"C:\\COM.tallowmere.quillmarrow\\f"), std::nullopt);
}

TEST_F(UiSettingsFile, NoFileGivesTheDefaultsAndLoadingWritesNothing) {
  EXPECT_EQ(UiSettingsStore::load().get(), UiSettings());
  EXPECT_FALSE(shell_.machine.Exists(kSettingsPath));
}

TEST_F(UiSettingsFile, AHugeFileIsNotSettings) {
  EXPECT_EQ(load_with(std::string(100 * 1024 * 1024, ' ') + "{\"closeToTray\":false}"), UiSettings());
}

TEST_F(UiSettingsFile, OnlyTheLegacyFileIsReadAndTheFirstSetterWritesTheCurrentOne) {
  shell_.machine.WriteFile(kLegacyPath, R"({"runOnStartup":false})");
  UiSettingsStore store = UiSettingsStore::load();
  EXPECT_FALSE(store.get().runOnStartup);
  EXPECT_FALSE(store.set_close_to_tray(true).saveError);
  EXPECT_EQ(shell_.machine.ReadFile(kSettingsPath), store.get().to_file_text());
  EXPECT_EQ(shell_.machine.ReadFile(kLegacyPath), R"({"runOnStartup":false})");
}

TEST_F(UiSettingsFile, TheCurrentFileWinsEvenWhenInvalid) {
  shell_.machine.WriteFile(kLegacyPath, R"({"runOnStartup":false})");
  EXPECT_EQ(load_with("{broken"), UiSettings());
}

TEST_F(UiSettingsFile, EverySetterRewritesTheWholeFileThroughARename) {
  UiSettingsStore store = UiSettingsStore::load();
  const SettingsChange change = store.set_minimize_to_tray(true);
  EXPECT_TRUE(change.settings.minimizeToTray);
  EXPECT_EQ(shell_.machine.ReadFile(kSettingsPath), change.settings.to_file_text());
  // The same value again still writes, and by rename: a fault there leaves the file as it was.
  shell_.machine.WriteFile(kSettingsPath, "old");
  {
    platform::ScopedFault rename(platform::fault::kFileRename, platform::ERROR_DISK_FULL);
    const SettingsChange failed = store.set_minimize_to_tray(true);
    ASSERT_TRUE(failed.saveError);
    EXPECT_NE(failed.saveError->find("Failed to write the client settings file"), std::string::npos);
    EXPECT_TRUE(failed.settings.minimizeToTray);
  }
  EXPECT_EQ(shell_.machine.ReadFile(kSettingsPath), "old");
  EXPECT_EQ(shell_.machine.List(u"C:\\Users\\alice\\AppData\\Roaming\\com.tallowmere.quillmarrow"),
            (std::vector<std::string>{"ui-settings.json", "update-state.json"}));  // no temporary file left behind
  EXPECT_FALSE(store.set_run_on_startup(false).saveError);
  EXPECT_EQ(parse_ui_settings(shell_.machine.ReadFile(kSettingsPath)), store.get());
}

TEST_F(UiSettingsFile, AFolderThatCannotBeMadeIsReported) {
  UiSettingsStore store = UiSettingsStore::load();
  platform::ScopedFault folder(platform::fault::kDirCreate, platform::ERROR_ACCESS_DENIED);
  const SettingsChange change = store.set_tray_hint_shown();
  ASSERT_TRUE(change.saveError);
  EXPECT_NE(change.saveError->find("Failed to create the client settings folder"), std::string::npos);
  EXPECT_TRUE(store.get().trayHintShown);
}

}  // namespace
}  // namespace quill::ui_lib
