// The host's textual JSON readers and its escape.
#include "browserhost/json_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace quill::browserhost {
namespace {

std::optional<std::string> StringOf(std::string_view text, std::string_view key) {
  const std::optional<std::size_t> at = FindJsonValue(text, key);
  if (!at) return std::nullopt;
  return ParseJsonString(text, *at);
}

TEST(JsonScan, EscapeKeepsUtf8AndReplacesControlBytes) {
  EXPECT_EQ(EscapeJsonText(std::string("a\x01"
                                       "b\n\t\r\"\\\xC3\xA9\x7F")),
            "a?b\\n\\t\\r\\\"\\\\\xC3\xA9\x7F");
}

TEST(JsonScan, StringsDecodeOnlyTheHostsEscapes) {
  struct Case {
    std::string json;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"({"k":"a\u00e9b"})", "a?b"},
      {R"({"k":"\ud83d\ude00"})", "??"},
      {"{\"k\":\"a\tb\"}", std::nullopt},  // a raw tab
      {R"({"k":"a\qb"})", std::nullopt},
      {R"({"k":"\u12G4"})", std::nullopt},
      {R"({"k":"\/\b\f\n\r\t\"\\"})", "/\b\f\n\r\t\"\\"},
      {R"({"k":"open)", std::nullopt},
      {R"({"k":5})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(StringOf(c.json, "k"), c.value) << c.json;
}

TEST(JsonScan, TheFirstTextualOccurrenceOfAKeyWins) {
  EXPECT_EQ(StringOf(R"({"a":{"hostname":"x"},"hostname":"y"})", "hostname"), "x");
  // The key matched a string value; the next colon is that of ip.
  EXPECT_EQ(StringOf(R"({"a":"hostname","ip":"1.2.3.4"})", "hostname"), "1.2.3.4");
  EXPECT_FALSE(FindJsonValue(R"({"hostname")", "hostname"));
  EXPECT_EQ(FindJsonValue(R"({"k":   )", "k"), 8u);
}

TEST(JsonScan, NumbersAreRunsOfDigitsConvertedAsTheCLibraryDoes) {
  struct Case {
    std::string json;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {R"({"n":"5"})", std::nullopt},
      {R"({"n":5.9})", 5},
      {R"({"n":18446744073709551615})", 18446744073709551615ull},
      {R"({"n":18446744073709551616})", std::nullopt},
      {R"({"n":-1})", 18446744073709551615ull},
      {R"({"n":-})", std::nullopt},
      {R"({"n":true})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadJsonUInt64(c.json, "n"), c.value) << c.json;
  EXPECT_EQ(ReadJsonNumberText(R"({"n":1.7e12})", "n"), "1");
  EXPECT_EQ(ReadJsonUInt64OrZero("{}", "n"), 0u);
  EXPECT_EQ(DigitsOrZero("-5"), "0");
  EXPECT_EQ(DigitsOrZero(""), "0");
  EXPECT_EQ(DigitsOrZero("0042"), "0042");
}

TEST(JsonScan, ObservationObjectsAreTheArraysTopLevelObjects) {
  const auto objects = ExtractObservationObjects(R"({"observations":[{"a":"}"},7,{"b":{"c":1}}]})");
  ASSERT_TRUE(objects);
  EXPECT_EQ(*objects, (std::vector<std::string_view>{R"({"a":"}"})", R"({"b":{"c":1}})"}));
  EXPECT_FALSE(ExtractObservationObjects(R"({"observations":[{"a":1}}]})"));
  EXPECT_FALSE(ExtractObservationObjects(R"({"observations":{"a":1}})"));
  EXPECT_FALSE(ExtractObservationObjects(R"({"observations":[{"a":1})"));
  EXPECT_TRUE(ExtractObservationObjects(R"({"observations":[]})")->empty());
}

TEST(JsonScan, NestingAMillionDeepIsScannedInOnePass) {
  std::string deep = R"({"observations":[)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "]}";
  // '[' is not counted: the first ']' ends the array.
  EXPECT_TRUE(ExtractObservationObjects(deep)->empty());
  std::string objects = R"({"observations":[)" + std::string(1'000'000, '{') + "]}";
  EXPECT_FALSE(ExtractObservationObjects(objects));
}

}  // namespace
}  // namespace quill::browserhost
