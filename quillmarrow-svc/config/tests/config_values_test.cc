// The single-value readers and writers of the configuration file.
#include "config/config_values.h"

#include <gtest/gtest.h>

#include "config/service_config.h"
#include "common/text_conversion.h"

namespace quill {
namespace {

TEST(ConfigValuesTest, IntegersReadOnlyWhole) {
  struct Case {
    std::string_view text;
    std::int32_t expected;
  };
  constexpr std::int32_t kFallback = -77;
  const Case cases[] = {
      {"5", 5},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", kFallback},
      {"-2147483649", kFallback},
      {"99999999999999999999999", kFallback},
      {"", kFallback},
      {"+", kFallback},
      {"-", kFallback},
      {"+-5", kFallback},
      {"--5", kFallback},
      {"5 # comment", kFallback},
      {"5x", kFallback},
      {"0x10", kFallback},
      {"1e3", kFallback},
      {"\"5\"", kFallback},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseConfigInt(c.text, kFallback), c.expected) << c.text;
}

TEST(ConfigValuesTest, UnsignedIntegers) {
  EXPECT_EQ(ParseConfigUInt64("18446744073709551615", 3), UINT64_MAX);
  EXPECT_EQ(ParseConfigUInt64("18446744073709551616", 3), 3u);
  EXPECT_EQ(ParseConfigUInt64("0", 3), 0u);
  EXPECT_EQ(ParseConfigUInt64("-1", 3), 3u);
  EXPECT_EQ(ParseConfigUInt64("", 3), 3u);
  EXPECT_EQ(ParseConfigUInt64("12 GiB", 3), 3u);
}

TEST(ConfigValuesTest, BooleansAreExact) {
  EXPECT_TRUE(ParseConfigBool("true", false));
  EXPECT_FALSE(ParseConfigBool("false", true));
  for (std::string_view text : {"True", "yes", "1", "", "\"true\"", "true "}) {
    EXPECT_TRUE(ParseConfigBool(text, true)) << text;
    EXPECT_FALSE(ParseConfigBool(text, false)) << text;
  }
}

TEST(ConfigValuesTest, Enumerations) {
  EXPECT_EQ(ParseQuotaResetType("hourly", 0), 1);
  EXPECT_EQ(ParseQuotaResetType("manual", 0), 5);
  EXPECT_EQ(ParseQuotaResetType("Monthly", 9), 9);
  EXPECT_EQ(ParseFirewallAction("permit"), kFwActionAllow);
  EXPECT_EQ(ParseFirewallAction("block"), kFwActionDeny);
  EXPECT_EQ(ParseFirewallAction("ask"), kFwActionAsk);
  EXPECT_EQ(ParseFirewallAction("Allow"), kFwActionNone);
  for (std::string_view text : {"app", "process", "none", "0", "3", "-1", "x", ""}) {
    EXPECT_EQ(ParseContainerKind(text), kContainerKindApp) << text;
  }
  EXPECT_EQ(ParseContainerKind("package"), kContainerKindPackage);
  EXPECT_EQ(ParseContainerKind("1"), kContainerKindPackage);
  EXPECT_EQ(ParseContainerKind("service"), kContainerKindService);
  EXPECT_EQ(ParseContainerKind("2"), kContainerKindService);
  EXPECT_EQ(NormalizeAutoAllowSigned("allSigned"), "allSigned");
  EXPECT_EQ(NormalizeAutoAllowSigned("allsigned"), "none");
  EXPECT_EQ(NormalizeDefaultAllowDuration("untilExit"), "untilExit");
  EXPECT_EQ(NormalizeDefaultAllowDuration("12h"), "12h");
  EXPECT_EQ(NormalizeDefaultAllowDuration("24h"), "always");
}

TEST(ConfigValuesTest, UnquoteTable) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},    {"\"\"", ""},
      {"\"", "\""},          {"\"abc", "\"abc"},
      {"abc\"", "abc\""},    {R"("a\"b")", "a\"b"},
      {R"("a\\b")", "a\\b"}, {R"("\n\r\t")", "\n\r\t"},
      {R"("\q\%")", "q%"},   {R"("tail\")", "tail\\"},
      {R"("\")", "\\"},      {"\"a\0b\""s, "ab"},
      {"a\0b"s, "ab"},       {"\"\\\0\""s, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UnquoteConfigValue(c.text), c.expected) << c.text;
}

TEST(ConfigValuesTest, QuoteIsUndoneByUnquote) {
  for (std::string_view text : {"", "x", "\"", "\\", "a\\\"b", "\t\n\r", "trailing\\", "#: {}"}) {
    EXPECT_EQ(UnquoteConfigValue(QuoteConfigValue(text)), text) << text;
  }
  EXPECT_EQ(QuoteConfigValue("a\"\\\t\n\r\x01"), "\"a\\\"\\\\\\t\\n\\r\x01\"");
}

TEST(ConfigValuesTest, TrimTakesSpacesTabsAndLineEnds) {
  EXPECT_EQ(TrimConfigText(" \t\r\nkey: v \r\n\t "), "key: v");
  EXPECT_EQ(TrimConfigText("\v x \f"), "\v x \f");
  EXPECT_EQ(TrimConfigText(" \t "), "");
}

TEST(ConfigValuesTest, TextConversionsGiveEmptyOnInvalidInput) {
  EXPECT_EQ(Utf8ToWide("C:\\\xC3\xA9"), u"C:\\\u00E9");
  EXPECT_EQ(Utf8ToWide("bad\xFF"), u"");
  EXPECT_EQ(WideToUtf8(u"C:\\\u00E9"), "C:\\\xC3\xA9");
  EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t{0xD800})), "");
}

}  // namespace
}  // namespace quill
