#include "common/request_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {
namespace {

struct Int64Case {
  std::string_view json;
  std::string_view key;
  std::optional<std::int64_t> expected;
};

TEST(ReadJsonInt64, ReadsTheValueOfTheFirstKeyWithAColon) {
  const Int64Case cases[] = {
      {R"({"limit": 20, "x": 1})", "limit", 20},
      {R"({"x" "y", "x": 3})", "x", 3},
      {R"({"a": {"id": 7}, "id": 9})", "id", 7},
      {R"({"k": ["id", 1], "id": 9})", "id", 9},
      {R"({"id"  :	-42})", "id", -42},
      {R"({"id":-0})", "id", 0},
      {R"({"id": 3.9})", "id", 3},
      {R"({"id": 1e3})", "id", 1},
      {R"({"id": 9223372036854775807})", "id", INT64_MAX},
      {R"({"id": -9223372036854775808})", "id", INT64_MIN},
      {R"({"id": 9223372036854775808})", "id", std::nullopt},
      {R"({"id": 99999999999999999999})", "id", std::nullopt},
      {R"({"id": "7"})", "id", std::nullopt},
      {R"({"id": -})", "id", std::nullopt},
      {R"({"id": +5})", "id", std::nullopt},
      {R"({"id": null})", "id", std::nullopt},
      {R"({"id": x, "id": 5})", "id", std::nullopt},
      {R"({"id":)", "id", std::nullopt},
      {R"({"ids": 5})", "id", std::nullopt},
      {"", "id", std::nullopt},
  };
  for (const Int64Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReadJsonInt64(c.json, c.key), c.expected);
  }
}

TEST(ReadJsonBool, ReadsTheLiteralAndIgnoresWhatFollows) {
  const struct {
    std::string_view json;
    std::optional<bool> expected;
  } cases[] = {
      {R"({"flag": true})", true},
      {R"({"flag":false})", false},
      {R"({"flag": trueish})", true},
      {R"({"flag": 1})", std::nullopt},
      {R"({"flag": "true"})", std::nullopt},
      {R"({"flag": tru)", std::nullopt},
      {R"({"flag": fals)", std::nullopt},
      {R"({"flag": True})", std::nullopt},
      {R"({"other": true})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReadJsonBool(c.json, "flag"), c.expected);
  }
}

TEST(ReadJsonInt64Array, ReadsEveryIntegerTokenOfTheArray) {
  const struct {
    std::string_view json;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {R"({"ids": [1, "2", -3, x, 4]})", {1, 2, -3, 4}},
      {R"({"ids":[5,5,-5]})", {5, 5, -5}},
      {R"({"ids": [1.5, -, 99999999999999999999, 7]})", {1, 5, 7}},
      {R"({"ids": [1--2]})", {1, -2}},
      {R"({"ids": []})", {}},
      {R"({"ids": [1, 2)", {}},
      {R"({"ids": [)", {}},
      {R"({"other": [1]})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(ReadJsonInt64Array(c.json, "ids"), c.expected);
  }
}

// A value that is not an array must not borrow the array of a later key.
TEST(ReadJsonInt64Array, NonArrayValueDoesNotReadALaterKeysArray) {
  for (const std::string_view json : {R"({"ids": null, "other": [5]})", R"({"ids": 3, "other": [5]})",
                                      R"({"ids": {"x": [5]}})"}) {
    SCOPED_TRACE(json);
    EXPECT_TRUE(ReadJsonInt64Array(json, "ids").empty());
  }
}

std::vector<std::string> Texts(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

TEST(ReadJsonObjectList, GivesTheTopLevelObjectsOfTheArray) {
  const auto objects = ReadJsonObjectList(R"({"p": [{"a":"}"}, 3, {"b":{"c":1}}]})", "p");
  ASSERT_TRUE(objects);
  EXPECT_EQ(Texts(*objects), (std::vector<std::string>{R"({"a":"}"})", R"({"b":{"c":1}})"}));

  const auto escaped = ReadJsonObjectList(R"({"p": [{"a":"\"}"}, {"b":"]"}]})", "p");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(Texts(*escaped), (std::vector<std::string>{R"({"a":"\"}"})", R"({"b":"]"})"}));

  const auto empty = ReadJsonObjectList(R"({"p": []})", "p");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(ReadJsonObjectList, UnusableArrayIsAbsent) {
  for (const std::string_view json : {R"({"p": [{"a":1}}])", R"({"p": x[{}]})", R"({"p": [{"a":1})",
                                      R"({"p": [{"a":"]}"])", R"({"p": )", R"({"q": []})"}) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(ReadJsonObjectList(json, "p"));
  }
}

TEST(ReadJsonObjectArray, SearchesLooselyAndAppendsToTheList) {
  std::vector<std::string_view> objects{"kept"};
  EXPECT_TRUE(ReadJsonObjectArray(R"({"p" "x": null, [{"a":1}]})", "p", objects));
  EXPECT_EQ(Texts(objects), (std::vector<std::string>{"kept", R"({"a":1})"}));
}

TEST(ReadJsonObjectArray, FailureKeepsTheObjectsBeforeIt) {
  std::vector<std::string_view> objects;
  EXPECT_FALSE(ReadJsonObjectArray(R"({"p": [{"a":1}, {"b":2}}])", "p", objects));
  EXPECT_EQ(Texts(objects), (std::vector<std::string>{R"({"a":1})", R"({"b":2})"}));

  for (const std::string_view json : {R"({"q": []})", R"({"p" [])", R"({"p":)", R"({"p": 1})"}) {
    SCOPED_TRACE(json);
    std::vector<std::string_view> none;
    EXPECT_FALSE(ReadJsonObjectArray(json, "p", none));
    EXPECT_TRUE(none.empty());
  }
}

TEST(ReadJsonNested, ReadsTheInnerKeyInsideTheFirstBraces) {
  EXPECT_EQ(ReadJsonNestedInt64(R"({"filter": {"appId": 5}, "appId": 9})", "filter", "appId"), 5);
  EXPECT_EQ(ReadJsonNestedString(R"({"filter": {"name": "a\"b"}})", "filter", "name"), "a\"b");
  EXPECT_EQ(ReadJsonNestedInt64(R"({"appId": 9, "filter": {"x": 1}})", "filter", "appId"), std::nullopt);
  // The first '}' ends the object, so a nested object cuts it short.
  EXPECT_EQ(ReadJsonNestedInt64(R"({"filter": {"a": {"b": 1}, "appId": 5}})", "filter", "appId"), std::nullopt);
  // No colon test: the outer key used as a value still counts.
  EXPECT_EQ(ReadJsonNestedInt64(R"({"k": "filter", "o": {"appId": 3}})", "filter", "appId"), 3);
  for (const std::string_view json : {R"({"filter":)", R"({"filter": {)", R"({"filter": {"appId": 5)",
                                      R"({"filter" 1})", R"({"other": {"appId": 5}})"}) {
    SCOPED_TRACE(json);
    EXPECT_EQ(ReadJsonNestedInt64(json, "filter", "appId"), std::nullopt);
    EXPECT_EQ(ReadJsonNestedString(json, "filter", "appId"), std::nullopt);
  }
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

TEST(ReadJsonInt32, TakesOnlyUnsignedDigitsThatFit) {
  struct Case {
    const char* json;
    std::int32_t expected;
  } cases[] = {
      {R"({"maxHosts":10})", 10},
      {R"({"maxHosts" :   42,"x":1})", 42},
      {R"({"maxHosts":-5})", 7},          // a sign is not accepted
      {R"({"maxHosts":1e3})", 7},         // an exponent is not an integer
      {R"({"maxHosts":12.5})", 7},        // nor a fraction
      {R"({"maxHosts":2147483647})", 2147483647},
      {R"({"maxHosts":2147483648})", 7},  // 2^31 does not fit
      {R"({"maxHosts":"10"})", 7},
      {R"({"other":3})", 7},
      {R"({"maxHosts"})", 7},
      {R"({"maxHosts":})", 7},
      {R"({"maxHosts":3,"maxHosts":4})", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadJsonInt32(c.json, "maxHosts", 7), c.expected) << c.json;
}

}  // namespace
}  // namespace quill
