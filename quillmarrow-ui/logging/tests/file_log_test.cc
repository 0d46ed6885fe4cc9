// The file log: its line format, the levels per target, rotation aside
// under a time-stamped name with a bounded count, and the fault record.
#include <gtest/gtest.h>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "lib/tests/shell_fixture.h"
#include "logging/file_log.h"
#include "logging/panic_hook.h"

namespace quill::ui_lib::logging {
namespace {

constexpr char16_t kFolder[] = u"C:\\Users\\alice\\AppData\\Local\\com.tallowmere.quillmarrow\\logs";

// Back to a console default logger, as before the file log.
void drop_file_log() {
  spdlog::drop_all();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
}

std::chrono::system_clock::time_point at(int seconds) { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); }

TEST(FileLog, LinesCarryDateTimeLevelAndTarget) {
  EXPECT_EQ(format_record(at(1714555800), spdlog::level::info, "quillmarrow_ui_lib::logging", "hello"),
            "[2024-05-01][09:30:00][INFO][quillmarrow_ui_lib::logging] hello\n");
  EXPECT_EQ(rotated_file_name(at(1714555800)), "quillui_2024-05-01_09-30-00.log");
  EXPECT_EQ(level_for_target("qt.qpa.xcb"), spdlog::level::warn);
  EXPECT_EQ(level_for_target("qt.webenginecontext"), spdlog::level::warn);
  EXPECT_EQ(level_for_target("quillmarrow_ui_lib::tray"), spdlog::level::info);
}

TEST(FileLog, TheStartLineComesFirstAndTheWindowLayerNeedsWarn) {
  ShellFixture shell;
  init_file_log();
  log_startup("1.0.4");
  logger("qt.qpa.xcb")->info("dropped");
  logger("qt.qpa.xcb")->warn("kept");
  logger("quillmarrow_ui_lib")->debug("dropped too");
  const std::string text = shell.machine.ReadFile(std::u16string(kFolder) + u"\\quillui.log");
  drop_file_log();
  EXPECT_NE(text.find("][INFO][quillmarrow_ui_lib::logging] Quillmarrow client 1.0.4 starting (level=INFO)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("[WARN][qt.qpa.xcb] kept"), std::string::npos);
}

TEST(FileLog, AFullFileMovesAsideAndAtMostThreeRotatedFilesStay) {
  ShellFixture shell;
  auto sink = std::make_shared<RotatingFileSink>(kFolder, 200);
  // Rotated names that sort before any new one: the oldest must go.
  for (const char* old : {"quillui_2000-01-01_00-00-00.log", "quillui_2000-01-02_00-00-00.log",
                          "quillui_2000-01-03_00-00-00.log"}) {
    shell.machine.WriteFile(std::u16string(kFolder) + u"\\" + platform::Utf8ToUtf16(old), "old");
  }
  spdlog::logger log("quillmarrow_ui_lib", sink);
  for (int i = 0; i < 5; ++i) log.info("{}", std::string(60, 'x'));
  const std::vector<std::string> files = shell.machine.List(kFolder);
  // The two oldest went; the rotations of this second share one name.
  ASSERT_EQ(files.size(), 3u) << ::testing::PrintToString(files);
  EXPECT_EQ(files[0], "quillui.log");
  EXPECT_EQ(files[1], "quillui_2000-01-03_00-00-00.log");
  EXPECT_TRUE(files[2].starts_with("quillui_20")) << files[2];
  EXPECT_LE(shell.machine.ReadFile(std::u16string(kFolder) + u"\\quillui.log").size(), 200u);
}

TEST(FileLog, AFolderThatCannotBeMadeStopsTheStart) {
  ShellFixture shell;
  EXPECT_THROW(RotatingFileSink(u"Q:\\nowhere"), std::runtime_error);
}

TEST(PanicHook, TheRecordNamesTheFaultAndCarriesABacktrace) {
  EXPECT_EQ(panic_record("boom", "  frame\n"), "Quillmarrow client fault: boom\nBacktrace:\n  frame\n");
  ShellFixture shell;
  init_file_log();
  log_panic("task failed: boom");
  const std::string text = shell.machine.ReadFile(std::u16string(kFolder) + u"\\quillui.log");
  drop_file_log();
  EXPECT_NE(text.find("[ERROR][quillmarrow_ui_lib::logging] Quillmarrow client fault: task failed: boom\nBacktrace:\n"),
            std::string::npos);
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 3);
}

}  // namespace
}  // namespace quill::ui_lib::logging
