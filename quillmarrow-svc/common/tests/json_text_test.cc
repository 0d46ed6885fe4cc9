#include "common/json_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {
namespace {

using namespace std::string_literals;

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EscapeJsonStringTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(EscapeJsonStringTest, Escapes) {
  EXPECT_EQ(EscapeJsonString(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeJsonStringTest,
    ::testing::Values(
        TextCase{"ShortEscapes", "a\tb\"c\\d\x01" "e\xC3\xA9", R"(a\tb\"c\\d\u0001e)" "\xC3\xA9"},
        TextCase{"LineEnds", "1\n2\r3", R"(1\n2\r3)"},
        TextCase{"OtherControlsLowerHex", "\b\f\x1F"s + '\0', R"(\u0008\u000c\u001f\u0000)"},
        TextCase{"DeleteAndSlashKept", "\x7F/", "\x7F/"},
        TextCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

class UnescapeJsonStringTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(UnescapeJsonStringTest, Unescapes) {
  EXPECT_EQ(UnescapeJsonString(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnescapeJsonStringTest,
    ::testing::Values(
        TextCase{"NoBackslash", "plain \xC3\xA9 text", "plain \xC3\xA9 text"},
        TextCase{"ShortEscapes", R"(\"\/\\\b\f\n\r\t)", "\"/\\\b\f\n\r\t"},
        TextCase{"SurrogatePair", R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        TextCase{"UpperCaseHex", R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
        TextCase{"LoneHighSurrogate", R"(\ud83d)", "\xED\xA0\xBD"},
        TextCase{"HighSurrogateBeforeText", R"(\ud83dx)", "\xED\xA0\xBDx"},
        TextCase{"HighSurrogateBeforeNonSurrogate", R"(\ud83d\u0041)", "\xED\xA0\xBD" "A"},
        TextCase{"LoneLowSurrogate", R"(\ude00)", "\xED\xB8\x80"},
        TextCase{"OneTwoAndThreeBytes", R"(\u0041\u00e9\u20ac)", "A\xC3\xA9\xE2\x82\xAC"},
        TextCase{"ZeroCodeUnit", R"(a\u0000b)", "a\0b"s},
        TextCase{"ShortUnicodeAtEnd", R"(ab\u12)", R"(ab\u12)"},
        TextCase{"NonHexUnicode", R"(\u12g4)", R"(\u12g4)"},
        TextCase{"NonHexThenEscape", R"(\u\u0041)", R"(\uA)"},
        TextCase{"LoneTrailingBackslash", "ab\\", "ab\\"},
        TextCase{"UnknownEscape", R"(\q)", R"(\q)"},
        TextCase{"EscapedBackslashBeforeU", R"(\\u0041)", R"(\u0041)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonEscapeRoundTrip, UnescapeUndoesEscape) {
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes += static_cast<char>(b);
  EXPECT_EQ(UnescapeJsonString(EscapeJsonString(all_bytes)), all_bytes);
}

TEST(JsonWhiteSpace, IsExactlyTheSixBytes) {
  std::string found;
  for (int b = 0; b < 256; ++b) {
    if (IsJsonWhiteSpace(static_cast<char>(b))) found += static_cast<char>(b);
  }
  EXPECT_EQ(found, "\t\n\v\f\r ");
}

TEST(FindJsonValueStart, ReturnsOffsetAfterColon) {
  EXPECT_EQ(FindJsonValueStart(R"({"a":1})", "a"), 5u);
  EXPECT_EQ(FindJsonValueStart("{\"a\" \t\r\n\v\f: 1}", "a"), 11u);
}

TEST(FindJsonValueStart, PassesOverKeyUsedAsValue) {
  constexpr std::string_view json = R"({"x":"a","a" ,"y":"a"} "a":2)";
  EXPECT_EQ(FindJsonValueStart(json, "a"), json.size() - 1);
}

TEST(FindJsonValueStart, NothingWithoutColon) {
  EXPECT_EQ(FindJsonValueStart(R"({"x":"a"})", "a"), std::nullopt);
  EXPECT_EQ(FindJsonValueStart(R"({"a"  )", "a"), std::nullopt);
  EXPECT_EQ(FindJsonValueStart(R"({"ab":1})", "a"), std::nullopt);
  EXPECT_EQ(FindJsonValueStart("", "a"), std::nullopt);
}

TEST(FindJsonValueStart, FindsNestedKeyWithoutRegardToDepth) {
  EXPECT_EQ(FindJsonValueStart(R"({"o":{"a":1},"a":2})", "a"), 10u);
}

struct ReadStringCase {
  const char* name;
  std::string json;
  std::string key;
  std::optional<std::string> expected;
};

void PrintTo(const ReadStringCase& c, std::ostream* os) { *os << c.name; }

class ReadJsonStringTest : public ::testing::TestWithParam<ReadStringCase> {};

TEST_P(ReadJsonStringTest, Reads) {
  EXPECT_EQ(ReadJsonString(GetParam().json, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadJsonStringTest,
    ::testing::Values(
        ReadStringCase{"Simple", R"({"name":"x"})", "name", "x"},
        ReadStringCase{"WhiteSpaceAroundColon", "{\"name\"\t: \n\"x\"}", "name", "x"},
        ReadStringCase{"KeyFirstSeenAsValue", R"({"other":"name","name":"x"})", "name", "x"},
        ReadStringCase{"EscapedQuote", R"({"name":"say \"hi\"","b":"y"})", "name", "say \"hi\""},
        ReadStringCase{"EscapedBackslashEndsString", R"({"p":"C:\\","q":"z"})", "p", "C:\\"},
        ReadStringCase{"Unescaped", R"({"name":"\u00e9\n"})", "name", "\xC3\xA9\n"},
        ReadStringCase{"Empty", R"({"name":""})", "name", ""},
        ReadStringCase{"MissingKey", R"({"other":"x"})", "name", std::nullopt},
        // A non-string value gives nothing rather than the next quoted text.
        ReadStringCase{"NumberValue", R"({"name": 5, "b": "y"})", "name", std::nullopt},
        ReadStringCase{"NullValue", R"({"name":null,"b":"y"})", "name", std::nullopt},
        ReadStringCase{"ObjectValue", R"({"name":{"b":"y"}})", "name", std::nullopt},
        ReadStringCase{"ArrayValue", R"({"name":["y"]})", "name", std::nullopt},
        ReadStringCase{"OnlyFirstKeyWithColonCounts", R"({"name":1,"name":"x"})", "name",
                       std::nullopt},
        ReadStringCase{"NothingAfterColon", R"({"name":)", "name", std::nullopt},
        ReadStringCase{"UnterminatedString", R"({"name":"abc)", "name", std::nullopt},
        ReadStringCase{"BackslashAtEnd", R"({"name":"abc\)", "name", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadListCase {
  const char* name;
  std::string json;
  std::vector<std::string> expected;
};

void PrintTo(const ReadListCase& c, std::ostream* os) { *os << c.name; }

class ReadJsonStringListTest : public ::testing::TestWithParam<ReadListCase> {};

TEST_P(ReadJsonStringListTest, Reads) {
  EXPECT_EQ(ReadJsonStringList(GetParam().json, "ids"), GetParam().expected);
}

using Strings = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadJsonStringListTest,
    ::testing::Values(
        ReadListCase{"ExtraCommasAndSpace", R"({"ids":["a", "b",,"c"]})", Strings{"a", "b", "c"}},
        ReadListCase{"LeadingCommas", R"({"ids": [ ,, "a" ]})", Strings{"a"}},
        ReadListCase{"EmptyArray", R"({"ids":[]})", Strings{}},
        ReadListCase{"Unescaped", R"({"ids":["a\"b","\u00e9"]})", Strings{"a\"b", "\xC3\xA9"}},
        ReadListCase{"NonStringElementDiscardsAll", R"({"ids":["a",1]})", Strings{}},
        ReadListCase{"StringValue", R"({"ids":"a"})", Strings{}},
        ReadListCase{"MissingKey", R"({"other":["a"]})", Strings{}},
        ReadListCase{"UnterminatedString", R"({"ids":["a","b})", Strings{"a"}},
        ReadListCase{"TextEndsInsideArray", R"({"ids":["a","b")", Strings{"a", "b"}},
        ReadListCase{"NothingAfterColon", R"({"ids":)", Strings{}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quill
