#include "start/run_reporter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/account_sids.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "platform/own_program_drive.h"
#include "platform/text.h"

namespace quill::report {
namespace {

// The start with recording doubles: who was asked to run elevated, which
// window opened, which sentence was shown.
class RunReporterTest : public ::testing::Test {
 protected:
  RunReporterTest() {
    saved_local_ = platform::GetEnvironmentVariable(u"LOCALAPPDATA");
    saved_roaming_ = platform::GetEnvironmentVariable(u"APPDATA");
    platform::SetEnvironmentVariable(u"LOCALAPPDATA", u"C:\\Users\\alice\\AppData\\Local\\");
    platform::SetEnvironmentVariable(u"APPDATA", u"C:\\Users\\alice\\AppData\\Roaming");
    services_.is_administrator = [this] { return administrator_; };
    services_.elevation_requester = [this] { return requester_; };
    services_.run_as = [this](std::u16string_view file, std::u16string_view parameters) {
      run_as_.emplace_back(std::u16string(file), platform::Utf16ToUtf8(parameters));
      return run_as_answer_;
    };
    services_.run_window = [this](const ReporterOptions& options) -> std::optional<std::string> {
      windows_.push_back(options);
      return std::nullopt;
    };
    services_.show_error = [this](const std::string& sentence) { errors_.push_back(sentence); };
  }
  ~RunReporterTest() override {
    platform::SetEnvironmentVariable(u"LOCALAPPDATA", saved_local_);
    platform::SetEnvironmentVariable(u"APPDATA", saved_roaming_);
  }
  void Run(const std::vector<std::string>& arguments) { run_reporter(arguments, services_); }

  platform::OwnProgramDrive drive_;
  ReporterStartServices services_;
  bool administrator_ = false;
  std::optional<std::uint32_t> requester_;
  std::intptr_t run_as_answer_ = 42;
  std::vector<std::pair<std::u16string, std::string>> run_as_;
  std::vector<ReporterOptions> windows_;
  std::vector<std::string> errors_;

 private:
  std::optional<std::u16string> saved_local_;
  std::optional<std::u16string> saved_roaming_;
};

TEST_F(RunReporterTest, WithoutRightsItRestartsElevatedWithTheFiveArguments) {
  Run({});
  ASSERT_EQ(run_as_.size(), 1u);
  EXPECT_EQ(run_as_[0].first, drive_.ProgramPath());
  EXPECT_EQ(run_as_[0].second,
            R"("--elevated-relaunch" "--invoking-local-app-data" "C:\Users\alice\AppData\Local\\" )"
            R"("--invoking-roaming-app-data" "C:\Users\alice\AppData\Roaming")");
  EXPECT_TRUE(windows_.empty());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(RunReporterTest, PreconfiguredReportSurvivesTheRelaunch) {
  Run({"--preconfigured", "--include-older-dumps", "--description", "  say \"hi\" \\\\\"  ",
       "--include-logs-and-settings"});
  ASSERT_EQ(run_as_.size(), 1u);
  const std::vector<std::string> arguments = platform::SplitCommandLineArguments(run_as_[0].second);
  EXPECT_THAT(arguments, ::testing::ElementsAre("--elevated-relaunch", "--invoking-local-app-data",
                                                "C:\\Users\\alice\\AppData\\Local\\", "--invoking-roaming-app-data",
                                                "C:\\Users\\alice\\AppData\\Roaming", "--preconfigured",
                                                "--description", "say \"hi\" \\\\\"", "--include-logs-and-settings",
                                                "--include-older-dumps"));
  // What the elevated copy reads back is what was asked for.
  OptionsOrError elevated = parse_options(arguments, true);
  ASSERT_TRUE(std::holds_alternative<ReporterOptions>(elevated));
  const ReporterOptions& options = std::get<ReporterOptions>(elevated);
  EXPECT_EQ(options.invoking_local_app_data, u"C:\\Users\\alice\\AppData\\Local\\");
  ASSERT_TRUE(options.preconfigured.has_value());
  EXPECT_EQ(options.preconfigured->description, "say \"hi\" \\\\\"");
}

// Folders that the machine cannot show to be the requester's are refused
// before any window opens (reporter/invoking_account.h has the cases).
TEST_F(RunReporterTest, AnElevatedCopyWithoutARequesterCollectsNothing) {
  administrator_ = true;
  Run({"--elevated-relaunch", "--invoking-local-app-data", "C:\\l", "--invoking-roaming-app-data", "C:\\r"});
  EXPECT_TRUE(windows_.empty());
  EXPECT_EQ(errors_, std::vector<std::string>{"The invoking user's application-data path is invalid."});
}

TEST_F(RunReporterTest, RefusedElevationShowsItsSentence) {
  run_as_answer_ = 5;
  Run({});
  EXPECT_EQ(errors_, std::vector<std::string>{"Quillmarrow could not start the problem reporter with administrator rights."});
}

TEST_F(RunReporterTest, ElevatedRelaunchWithoutRightsDoesNotLoop) {
  Run({"--elevated-relaunch", "--invoking-local-app-data", "C:\\l", "--invoking-roaming-app-data", "C:\\r"});
  EXPECT_TRUE(run_as_.empty());
  EXPECT_EQ(errors_, std::vector<std::string>{"The elevated reporter arguments are invalid."});
}

TEST_F(RunReporterTest, AnAdministratorOpensTheWindowForItsOwnFolders) {
  administrator_ = true;
  Run({});
  EXPECT_TRUE(run_as_.empty());
  ASSERT_EQ(windows_.size(), 1u);
  EXPECT_EQ(windows_[0].invoking_roaming_app_data, u"C:\\Users\\alice\\AppData\\Roaming");
  EXPECT_EQ(windows_[0].invoking_uid, platform::CurrentProcessUid());
  Run({"--verbose"});
  EXPECT_EQ(errors_, std::vector<std::string>{"The reporter arguments are invalid."});
}

}  // namespace
}  // namespace quill::report
