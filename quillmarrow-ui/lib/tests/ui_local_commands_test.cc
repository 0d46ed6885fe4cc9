// The UI-local commands through the registry: settings replies, tray
// labels and counts, opening a program's folder (hostile paths refused),
// the problem reporter's arguments and the user's hour cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/executable_folder.h"
#include "lib/problem_reporter.h"
#include "lib/tests/shell_fixture.h"
#include "lib/user_format_locale.h"
#include "platform/fault_injection.h"
#include "platform/process_start.h"
#include "platform/shell.h"

#include <chrono>
#include <future>
#include <thread>

namespace quill::ui_lib {
namespace {

using ::testing::ElementsAre;

std::string local_rejection(const CallSettlement& settlement) {
  EXPECT_FALSE(settlement.ok) << settlement.json;
  return settlement.ok ? "" : nlohmann::json::parse(settlement.json).get<std::string>();
}

TEST(UiLocalCommands, SettingsCommandsReplyWithTheWholeRecordAndReportAFailedSave) {
  ShellFixture shell;
  const CallSettlement set = shell.call("set_close_to_tray", R"({"enabled":false})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.json, R"({"closeToTray":false,"minimizeToTray":false,"runOnStartup":true,"trayHintShown":false})");
  EXPECT_EQ(shell.call("get_ui_settings").json, set.json);
  EXPECT_THAT(local_rejection(shell.call("set_close_to_tray", R"({"enabled":"true"})")),
              ::testing::StartsWith("invalid args `enabled` for command `set_close_to_tray`: "));
  EXPECT_EQ(local_rejection(shell.call("set_close_to_tray", "{}")),
            "invalid args `enabled` for command `set_close_to_tray`: command set_close_to_tray missing required key "
            "enabled");
  platform::ScopedFault full(platform::fault::kFileWrite, platform::ERROR_DISK_FULL);
  EXPECT_EQ(local_rejection(shell.call("set_run_on_startup", R"({"enabled":false})")), kSettingsNotSaved);
}

TEST(UiLocalCommands, TrayCommandsFeedTheTrayState) {
  ShellFixture shell;
  EXPECT_TRUE(shell.call("set_tray_security_count", R"({"count":0})").ok);
  EXPECT_FALSE(shell.call("set_tray_security_count", R"({"count":-1})").ok);
  EXPECT_TRUE(shell.call("set_tray_security_count", R"({"count":4})").ok);
  EXPECT_TRUE(shell.call("set_tray_labels", R"({"labels":["O","E","P","S","C","D","X","A","T","B"]})").ok);
  const TrayView view = shell.tray.current_view();
  EXPECT_EQ(view.security.text, "S (4)");
  EXPECT_EQ(view.open, "O");
  EXPECT_EQ(shell.tray.hint_texts(), std::make_pair(std::string("T"), std::string("B")));
}

TEST(UiLocalCommands, UpdateCommandsReplyWithTheManagersStatus) {
  ShellFixture shell;
  const CallSettlement status = shell.call("get_update_status");
  ASSERT_TRUE(status.ok) << status.json;
  EXPECT_EQ(status.json, shell.updates.status().to_json());
  EXPECT_THAT(status.json, ::testing::StartsWith(R"({"installedVersion":"1.0.4","installedChannel":"beta",)"));

  const CallSettlement beta = shell.call("set_include_beta_updates", R"({"enabled":true})");
  ASSERT_TRUE(beta.ok) << beta.json;
  EXPECT_EQ(nlohmann::json::parse(beta.json)["includeBetaUpdates"], true);
  const CallSettlement off = shell.call("set_automatic_update_checks", R"({"enabled":false})");
  ASSERT_TRUE(off.ok) << off.json;
  EXPECT_EQ(nlohmann::json::parse(off.json)["nextAutomaticCheckAt"], nullptr);
  const auto events = shell.update_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], std::make_pair(std::string("update://status"), off.json));
  EXPECT_THAT(local_rejection(shell.call("set_include_beta_updates", R"({"enabled":1})")),
              ::testing::StartsWith("invalid args `enabled` for command `set_include_beta_updates`: "));

  EXPECT_EQ(local_rejection(shell.call("open_update_release_notes")), updates::kNoUpdateAvailable);
  EXPECT_TRUE(platform::ReadShellRecords().empty());
}

TEST(UiLocalCommands, TheUpdateTasksReplyWithTheStatusAndNeverReject) {
  ShellFixture shell;
  const CommandRegistry registry(update_command_entries(shell.updates), shell.pool);
  const auto call = [&](const char* name) {
    std::promise<CallSettlement> settled;
    EXPECT_TRUE(registry.dispatch(name, "{}", [&](CallSettlement s) { settled.set_value(std::move(s)); }));
    return settled.get_future().get();
  };
  const CallSettlement cancelled = call("cancel_update_download");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(nlohmann::json::parse(cancelled.json)["phase"], "idle");
  EXPECT_TRUE(shell.update_events().empty());

  const CallSettlement download = call("download_and_install_update");
  ASSERT_TRUE(download.ok);
  const nlohmann::json status = nlohmann::json::parse(download.json);
  EXPECT_EQ(status["phase"], "failed");
  EXPECT_EQ(status["error"], "No update is available to download.");
  EXPECT_TRUE(shell.update_events().empty());
}

TEST(ExecutableFolder, OnlyAbsoluteLocalDrivePathsAreAccepted) {
  const std::pair<const char*, const char*> accepted[] = {
      {"  C:\\Apps\\tool.exe  ", "C:\\Apps\\tool.exe"},
      {"c:/Apps//x/../tool.exe", "C:\\Apps\\tool.exe"},
      {"D:\\", "D:\\"},
      {"C:\\Program Files\\A B\\.\\b.exe", "C:\\Program Files\\A B\\b.exe"},
  };
  for (const auto& [text, canonical] : accepted) {
    const CheckedPath checked = check_executable_path(text);
    EXPECT_EQ(checked.refusal, std::nullopt) << text;
    EXPECT_EQ(checked.path, platform::Utf8ToUtf16(canonical)) << text;
  }
  const char* refused[] = {
      "\\\\server\\share\\x.exe", "\\\\?\\C:\\x.exe", "\\\\.\\PhysicalDrive0", "C:relative.exe", "Apps\\x.exe",
      "C:\\a\\..\\..\\x.exe",     "C:\\a\"b.exe",     "C:\\a\nb.exe",         "C:\\x.exe\" /c calc",
      "C:\\a\\b.exe:stream",      "C:\\a\tb.exe",     "C:\\a|b",              "\xFF\xFE",
      "C:\\\\..\\x.exe",         "C:\\a:b\\..\\x.exe",
  };
  for (const char* text : refused) {
    EXPECT_EQ(check_executable_path(text).refusal, std::optional<std::string>(kInvalidExecutablePath)) << text;
  }
  EXPECT_EQ(check_executable_path("   ").refusal, std::optional<std::string>(kPathRequired));
}

TEST(ExecutableFolder, OpensAFolderAndShowsAFileOrAMissingPathSelected) {
  ShellFixture shell;
  shell.machine.MakeFolder(u"C:\\Apps");
  shell.machine.WriteFile(u"C:\\Apps\\tool.exe", "MZ");
  EXPECT_TRUE(shell.call("open_executable_folder", R"({"path":"C:\\Apps"})").ok);
  EXPECT_TRUE(shell.call("open_executable_folder", R"({"path":" C:\\Apps\\tool.exe "})").ok);
  EXPECT_TRUE(shell.call("open_executable_folder", R"({"path":"C:\\Apps\\gone.exe"})").ok);
  EXPECT_EQ(local_rejection(shell.call("open_executable_folder", R"({"path":"   "})")), kPathRequired);
  EXPECT_EQ(local_rejection(shell.call("open_executable_folder", R"({"path":"C:\\x.exe\" & calc"})")),
            kInvalidExecutablePath);
  std::vector<std::string> seen;
  for (const platform::ShellRecord& record : platform::ReadShellRecords()) {
    seen.push_back(record.operation + " " + record.target);
  }
  EXPECT_THAT(seen, ElementsAre("open C:\\Apps", "select C:\\Apps\\tool.exe", "select C:\\Apps\\gone.exe"));
}

ProblemReportRequest preset(std::string description, std::string email = "") {
  return {std::move(description), std::move(email), true, false, false, true};
}

TEST(ProblemReporter, ArgumentsAreTrimmedCheckedAndInTheirFixedOrder) {
  EXPECT_THAT(reporter_arguments(preset("  it broke \t", "  a@b.c ")).arguments,
              ElementsAre("--preconfigured", "--description", "it broke", "--email", "a@b.c",
                          "--include-logs-and-settings", "--include-older-dumps"));
  EXPECT_THAT(reporter_arguments(preset("\xC2\xA0 \n", "   ")).arguments,
              ElementsAre("--preconfigured", "--description", "", "--include-logs-and-settings",
                          "--include-older-dumps"));
  std::string euros;
  for (int i = 0; i < 4000; ++i) euros += "\xE2\x82\xAC";
  EXPECT_EQ(reporter_arguments(preset(euros)).refusal, std::nullopt);
  EXPECT_EQ(reporter_arguments(preset(std::string(5, ' ') + std::string(4000, 'x') + std::string(5, ' '))).refusal,
            std::nullopt);
  EXPECT_EQ(reporter_arguments(preset(std::string(4001, 'x'))).refusal, "The problem report text is too long.");
  EXPECT_EQ(reporter_arguments(preset("x", std::string(321, 'e'))).refusal, "The problem report text is too long.");
  EXPECT_EQ(reporter_arguments(preset(std::string("a\0b", 3))).refusal, "The problem report text is too long.");
  ProblemReportRequest nothing = preset("x");
  nothing.includeLogsAndSettings = nothing.includeOlderDumps = false;
  EXPECT_EQ(reporter_arguments(nothing).refusal, "Select diagnostic information to include in the report.");
}

TEST(ProblemReporter, TheReporterLivesBesideTheProgramsFolder) {
  EXPECT_EQ(reporter_path(u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe"),
            std::u16string(u"C:\\Program Files\\Quillmarrow\\reporter\\quillreport.exe"));
  EXPECT_EQ(reporter_path(u"C:\\quillui.exe"), std::nullopt);
  EXPECT_EQ(reporter_path(u"C:\\ui\\quillui.exe"), std::nullopt);
}

TEST(ProblemReporter, AMissingReporterIsReportedBeforeAnyFaultOfThePreset) {
  ShellFixture shell;
  const std::string invalid = R"({"request":{"description":"x","email":"","includeLogsAndSettings":false,)"
                              R"("includeLatestUiDump":false,"includeLatestBsodDump":false,"includeOlderDumps":false}})";
  for (const std::string& args : {std::string("{}"), invalid}) {
    const std::string refusal = local_rejection(shell.call("launch_problem_reporter", args));
    EXPECT_TRUE(refusal == "The Quillmarrow problem reporter is not installed." ||
                refusal == "Quillmarrow could not locate its installation folder.")
        << refusal;
  }
}

TEST(ProblemReporter, ArgumentsReachTheStartedProgramUnchanged) {
  ShellFixture shell;
  shell.machine.MakeFolder(u"C:\\reporter");
  shell.machine.InstallProgram(u"C:\\reporter\\probe.exe", QUILL_ARGUMENT_PROBE);
  const std::string out = shell.machine.HostPath(u"C:\\reporter\\arguments.txt");
  const ReporterArguments built = reporter_arguments(preset(R"( say "hi" \ trailing\\ )"));
  std::vector<std::u16string> arguments{platform::Utf8ToUtf16(out)};
  for (const std::string& argument : built.arguments) arguments.push_back(platform::Utf8ToUtf16(argument));
  ASSERT_EQ(platform::StartDetachedProcess(u"C:\\reporter\\probe.exe", arguments), platform::ERROR_SUCCESS);
  for (int i = 0; i < 500 && !shell.machine.Exists(u"C:\\reporter\\arguments.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The description is in no argument vector that another account could read.
  EXPECT_EQ(shell.machine.ReadFile(u"C:\\reporter\\arguments.txt"),
            "argv: " + shell.machine.HostPath(u"C:\\reporter\\probe.exe") +
                "\n--preconfigured\n--description\nsay \"hi\" \\ trailing\\\\\n--include-logs-and-settings\n"
                "--include-older-dumps\n");
  EXPECT_EQ(platform::StartDetachedProcess(u"C:\\reporter\\missing.exe", {}), platform::ERROR_FILE_NOT_FOUND);
}

TEST(UserFormatLocale, TheHourCycleFollowsTheCapitalH) {
  EXPECT_EQ(hour_cycle_of(u"HH:mm"), "h23");
  EXPECT_EQ(hour_cycle_of(u"H.mm"), "h23");
  EXPECT_EQ(hour_cycle_of(u"h:mm tt"), "h12");
  ScopedVariable locale(u"QUILL_USER_LOCALE", u"de-DE");
  ScopedVariable format(u"QUILL_USER_SHORT_TIME", u"HH:mm");
  EXPECT_EQ(user_format_locale_json(), R"({"locale":"de-DE","hourCycle":"h23"})");
}

}  // namespace
}  // namespace quill::ui_lib
