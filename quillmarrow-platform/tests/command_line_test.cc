#include "platform/command_line.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/process_limits.h"
#include "platform/temp_folder.h"

namespace quill::platform {
namespace {

TEST(CommandLineTest, SplitsByTheRuntimesRules) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {}},
      {"  a  b\t", {"a", "b"}},
      {R"("a b" c)", {"a b", "c"}},
      {R"(a\\b)", {R"(a\\b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"("a""b")", {R"(a"b)"}},
      {R"("")", {""}},
      {R"("" "")", {"", ""}},
      {R"(x"y z"w)", {"xy zw"}},
  };
  for (const auto& [text, arguments] : cases) EXPECT_EQ(SplitCommandLineArguments(text), arguments) << text;
}

TEST(TempFolderTest, TakesTmpThenTempThenTheProfile) {
  const auto tmp = GetEnvironmentVariable(u"TMP");
  const auto temp = GetEnvironmentVariable(u"TEMP");
  const auto profile = GetEnvironmentVariable(u"USERPROFILE");
  SetEnvironmentVariable(u"TMP", u"C:\\T1\\");
  SetEnvironmentVariable(u"TEMP", u"C:\\T2");
  EXPECT_EQ(GetTempFolder(), u"C:\\T1");
  SetEnvironmentVariable(u"TMP", std::nullopt);
  EXPECT_EQ(GetTempFolder(), u"C:\\T2");
  SetEnvironmentVariable(u"TEMP", std::nullopt);
  SetEnvironmentVariable(u"USERPROFILE", std::nullopt);
  EXPECT_EQ(GetTempFolder(), u"C:\\Windows\\Temp");
  SetEnvironmentVariable(u"TMP", tmp);
  SetEnvironmentVariable(u"TEMP", temp);
  SetEnvironmentVariable(u"USERPROFILE", profile);
}

TEST(ProcessLimitsTest, OpenFileLimitAllowsThousandsOfHandles) { EXPECT_GE(RaiseOpenFileLimit(), 4096u); }

}  // namespace
}  // namespace quill::platform
