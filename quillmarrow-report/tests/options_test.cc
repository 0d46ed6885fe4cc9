#include "reporter/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace quill::report {
namespace {

// The current user's known folders come from the environment here.
class OptionsTest : public ::testing::Test {
 protected:
  OptionsTest() {
    saved_local_ = platform::GetEnvironmentVariable(u"LOCALAPPDATA");
    saved_roaming_ = platform::GetEnvironmentVariable(u"APPDATA");
    SetFolders(u"C:\\Users\\me\\AppData\\Local", u"C:\\Users\\me\\AppData\\Roaming");
  }
  ~OptionsTest() override {
    platform::SetEnvironmentVariable(u"LOCALAPPDATA", saved_local_);
    platform::SetEnvironmentVariable(u"APPDATA", saved_roaming_);
  }
  static void SetFolders(std::optional<std::u16string_view> local, std::optional<std::u16string_view> roaming) {
    platform::SetEnvironmentVariable(u"LOCALAPPDATA", local);
    platform::SetEnvironmentVariable(u"APPDATA", roaming);
  }
  static std::string ErrorOf(const std::vector<std::string>& arguments, bool administrator = false) {
    const OptionsOrError result = parse_options(arguments, administrator);
    const auto* error = std::get_if<std::string>(&result);
    return error != nullptr ? *error : std::string("(no error)");
  }
  static ReporterOptions OptionsOf(const std::vector<std::string>& arguments, bool administrator = false) {
    OptionsOrError result = parse_options(arguments, administrator);
    if (const auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
    auto* options = std::get_if<ReporterOptions>(&result);
    return options != nullptr ? std::move(*options) : ReporterOptions{};
  }

 private:
  std::optional<std::u16string> saved_local_;
  std::optional<std::u16string> saved_roaming_;
};

struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  bool administrator;
  const char* error;
};

// In the order in which parse_options tests them: the first failing step decides.
TEST_F(OptionsTest, EachFailureGivesItsSentenceInPrecedence) {
  const std::string invalid_utf8 = "\xC3\x28";
  const ErrorCase cases[] = {
      {"unknown option", {"--verbose"}, false, "The reporter arguments are invalid."},
      {"option joined to its value", {"--preconfigured", "--description=x"}, false,
       "The reporter arguments are invalid."},
      {"value option at the end before the preconfigured check", {"--email"}, false,
       "The reporter arguments are invalid."},
      {"option that is not UTF-8", {invalid_utf8}, false, "The reporter arguments are invalid."},
      {"names are case-sensitive", {"--Preconfigured"}, false, "The reporter arguments are invalid."},
      {"elevated relaunch without rights", {"--elevated-relaunch", "--bogus"}, false,
       "The reporter arguments are invalid."},
      {"elevated relaunch without rights, valid otherwise", {"--elevated-relaunch"}, false,
       "The elevated reporter arguments are invalid."},
      {"elevated relaunch without local folder",
       {"--elevated-relaunch", "--invoking-roaming-app-data", "C:\\r"}, true,
       "The elevated relaunch did not contain the original local application-data folder."},
      {"elevated relaunch without roaming folder",
       {"--elevated-relaunch", "--invoking-local-app-data", "C:\\l"}, true,
       "The elevated relaunch did not contain the original roaming application-data folder."},
      {"relative local folder",
       {"--elevated-relaunch", "--invoking-local-app-data", "Users\\l", "--invoking-roaming-app-data", "C:\\r"},
       true, "The invoking user's application-data path is invalid."},
      {"empty roaming folder",
       {"--elevated-relaunch", "--invoking-local-app-data", "C:\\l", "--invoking-roaming-app-data", ""}, true,
       "The invoking user's application-data path is invalid."},
      {"drive without separator",
       {"--elevated-relaunch", "--invoking-local-app-data", "C:l", "--invoking-roaming-app-data", "C:\\r"}, true,
       "The invoking user's application-data path is invalid."},
      {"single leading separator",
       {"--elevated-relaunch", "--invoking-local-app-data", "\\l", "--invoking-roaming-app-data", "C:\\r"}, true,
       "The invoking user's application-data path is invalid."},
      {"email without preconfigured", {"--email", "a@b.c"}, false, "The preconfigured report arguments are invalid."},
      {"include flag without preconfigured", {"--include-older-dumps"}, false,
       "The preconfigured report arguments are invalid."},
      {"description not UTF-8", {"--preconfigured", "--description", invalid_utf8, "--include-older-dumps"}, false,
       "The preconfigured report text is invalid."},
      {"description of 4001 characters",
       {"--preconfigured", "--description", std::string(4001, 'x'), "--include-older-dumps"}, false,
       "The preconfigured report text is invalid."},
      {"email of 321 characters", {"--preconfigured", "--email", std::string(321, 'e'), "--include-older-dumps"},
       false, "The preconfigured report text is invalid."},
      {"NUL in the description",
       {"--preconfigured", "--description", std::string("a\0b", 3), "--include-older-dumps"}, false,
       "The preconfigured report text is invalid."},
      {"no include flag", {"--preconfigured", "--description", "d"}, false,
       "The preconfigured report did not select diagnostic information."},
      {"a flag name as the description sets no flag", {"--preconfigured", "--description", "--include-older-dumps"},
       false, "The preconfigured report did not select diagnostic information."},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(ErrorOf(c.arguments, c.administrator), c.error) << c.name;
  }
}

TEST_F(OptionsTest, KnownFoldersThatAreMissingOrRelativeFail) {
  SetFolders(std::nullopt, u"C:\\r");
  EXPECT_EQ(ErrorOf({}), "The current user's local application-data folder is unavailable.");
  SetFolders(u"C:\\l", std::nullopt);
  EXPECT_EQ(ErrorOf({}), "The current user's roaming application-data folder is unavailable.");
  SetFolders(u"C:\\l", u"relative");
  EXPECT_EQ(ErrorOf({}), "The invoking user's application-data path is invalid.");
}

TEST_F(OptionsTest, NoArgumentsTakeTheCurrentUsersFolders) {
  const ReporterOptions options = OptionsOf({});
  EXPECT_EQ(options.invoking_local_app_data, u"C:\\Users\\me\\AppData\\Local");
  EXPECT_EQ(options.invoking_roaming_app_data, u"C:\\Users\\me\\AppData\\Roaming");
  EXPECT_FALSE(options.preconfigured.has_value());
}

TEST_F(OptionsTest, InvokingFoldersCountOnlyInTheElevatedRelaunch) {
  const ReporterOptions ignored =
      OptionsOf({"--invoking-local-app-data", "relative", "--invoking-roaming-app-data", "\\\\srv\\share"});
  EXPECT_EQ(ignored.invoking_local_app_data, u"C:\\Users\\me\\AppData\\Local");

  const ReporterOptions elevated = OptionsOf({"--invoking-roaming-app-data", "\\\\srv\\share\\r", "--elevated-relaunch",
                                              "--invoking-local-app-data", "D:/alice/local"},
                                             true);
  EXPECT_EQ(elevated.invoking_local_app_data, u"D:/alice/local");
  EXPECT_EQ(elevated.invoking_roaming_app_data, u"\\\\srv\\share\\r");
}

TEST_F(OptionsTest, PreconfiguredReportIsTrimmedAndCountedInCharacters) {
  const std::string spaces = " \t\xE3\x80\x80";  // space, tab, ideographic space
  const std::string alef_4000 = [] {
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "\xD8\xA7";  // U+0627, two bytes each
    return text;
  }();
  const ReporterOptions options = OptionsOf({"--include-latest-bsod-dump", "--preconfigured", "--description",
                                             spaces + alef_4000 + spaces, "--email", "--looks-like-an-option",
                                             "--include-logs-and-settings"});
  ASSERT_TRUE(options.preconfigured.has_value());
  EXPECT_EQ(options.preconfigured->description, alef_4000);
  EXPECT_EQ(options.preconfigured->email, "--looks-like-an-option");
  EXPECT_TRUE(options.preconfigured->include_logs_and_settings);
  EXPECT_FALSE(options.preconfigured->include_latest_ui_dump);
  EXPECT_TRUE(options.preconfigured->include_latest_bsod_dump);
  EXPECT_FALSE(options.preconfigured->include_older_dumps);
}

TEST_F(OptionsTest, EdgesOfThePreconfiguredReport) {
  const auto only_older = OptionsOf({"--preconfigured", "--include-older-dumps"}).preconfigured;
  ASSERT_TRUE(only_older.has_value());
  EXPECT_EQ(only_older->description, "");
  EXPECT_FALSE(only_older->email.has_value());

  const auto blank_email = OptionsOf({"--preconfigured", "--email", "   ", "--include-older-dumps"}).preconfigured;
  ASSERT_TRUE(blank_email.has_value());
  EXPECT_FALSE(blank_email->email.has_value());

  const auto limits = OptionsOf({"--preconfigured", "--description", std::string(4000, 'd'), "--email",
                                 std::string(320, 'e'), "--include-latest-ui-dump"})
                          .preconfigured;
  ASSERT_TRUE(limits.has_value());
  EXPECT_EQ(limits->email->size(), 320u);
}

TEST_F(OptionsTest, RepeatedOptionsTakeTheFirstValue) {
  const auto report = OptionsOf({"--preconfigured", "--description", "first", "--description", "second",
                                 "--include-older-dumps", "--include-older-dumps"})
                          .preconfigured;
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->description, "first");
  const std::vector<std::string> arguments = {"--email", "--description", "--description", "x"};
  EXPECT_EQ(option_value(arguments, "--email"), "--description");
  EXPECT_EQ(option_value(arguments, "--description"), "x");
  EXPECT_FALSE(has_option(std::vector<std::string>{"--email", "--preconfigured"}, "--preconfigured"));
}

}  // namespace
}  // namespace quill::report
