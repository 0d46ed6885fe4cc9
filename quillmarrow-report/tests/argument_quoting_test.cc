#include "reporter/argument_quoting.h"

#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace quill::report {
namespace {

TEST(QuoteArgument, FollowsTheBackslashRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"two words", R"("two words")"},
      {R"(C:\Users\alice\)", R"("C:\Users\alice\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(a\b)", R"("a\b")"},
      {R"(\\server\share\\)", R"("\\server\share\\\\")"},
  };
  for (const auto& [argument, quoted] : cases) {
    EXPECT_EQ(quote_argument(argument), quoted) << argument;
  }
}

// What the elevated copy's runtime splits back must be what was quoted.
TEST(QuoteArgument, RoundTripsThroughTheCommandLineSplit) {
  const std::vector<std::string> arguments = {
      "",     " ",   "\\",      "\\\\",   "\"",    "\\\"",     "a b\tc", "end\\", "x\\\\\"y\"\\", "--description",
      "\"\"", "ü ä", "\\\\?\\C:\\", "tab\t", "q\"\"q", "a\\\\b\\"};
  EXPECT_EQ(platform::SplitCommandLineArguments(join_quoted_arguments(arguments)), arguments);
}

TEST(ElevatedRelaunchArguments, NoPreconfiguredReportGivesTheFiveArguments) {
  ReporterOptions options{u"C:\\Users\\alice\\AppData\\Local\\", u"C:\\Users\\alice\\AppData\\Roaming", {}};
  const std::string text = join_quoted_arguments(elevated_relaunch_arguments(options));
  EXPECT_EQ(text, R"("--elevated-relaunch" "--invoking-local-app-data" "C:\Users\alice\AppData\Local\\" )"
                  R"("--invoking-roaming-app-data" "C:\Users\alice\AppData\Roaming")");
}

TEST(ElevatedRelaunchArguments, PreconfiguredReportFollowsInItsOrder) {
  PreconfiguredReport report;
  report.description = "";
  report.email = "a@b.c";
  report.include_older_dumps = true;
  report.include_logs_and_settings = true;
  ReporterOptions options{u"C:\\l", u"C:\\r", report};
  const std::vector<std::string> expected = {
      "--elevated-relaunch", "--invoking-local-app-data",   "C:\\l",        "--invoking-roaming-app-data",
      "C:\\r",               "--preconfigured",             "--description", "",
      "--email",             "a@b.c",                       "--include-logs-and-settings",
      "--include-older-dumps"};
  EXPECT_EQ(elevated_relaunch_arguments(options), expected);
  options.preconfigured->email.reset();
  EXPECT_EQ(elevated_relaunch_arguments(options).size(), expected.size() - 2);
}

}  // namespace
}  // namespace quill::report
