#include "platform/json_object.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/error.h"

namespace quill::platform {
namespace {

HRESULT CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const HresultError& error) {
    return error.code();
  }
  return S_OK;
}

TEST(JsonObjectTest, InsertReplacesAndKeepsTheOrderOfFirstInsertion) {
  JsonObject object;
  object.Insert(u"b", JsonValue::CreateNumberValue(1));
  object.Insert(u"a", JsonValue::CreateStringValue(u"x"));
  object.Insert(u"b", JsonValue::CreateBooleanValue(false));
  EXPECT_TRUE(object.HasKey(u"a"));
  EXPECT_FALSE(object.HasKey(u"c"));
  EXPECT_EQ(object.Stringify(), u"{\"b\":false,\"a\":\"x\"}");
}

TEST(JsonObjectTest, NumbersAreDoublesWrittenWithoutAFractionWhenWhole) {
  JsonArray array;
  for (double value : {22.0, -5.0, 22.5, 9007199254740991.0}) array.Append(JsonValue::CreateNumberValue(value));
  EXPECT_EQ(array.Stringify(), u"[22,-5,22.5,9007199254740991]");
  EXPECT_EQ(JsonObject::Parse(u"{\"n\":1e3}").GetNamedNumber(u"n"), 1000.0);
}

TEST(JsonObjectTest, TypedGettersRaiseThePlatformErrors) {
  const JsonObject object = JsonObject::Parse(u"{\"s\":\"t\",\"a\":[1,{\"k\":true}],\"o\":{}}");
  EXPECT_EQ(CodeOf([&] { object.GetNamedNumber(u"s"); }), E_ILLEGAL_METHOD_CALL);
  EXPECT_EQ(CodeOf([&] { object.GetNamedArray(u"o"); }), E_ILLEGAL_METHOD_CALL);
  EXPECT_EQ(CodeOf([&] { object.GetNamedBoolean(u"missing"); }), WEB_E_JSON_VALUE_NOT_FOUND);
  const JsonArray array = object.GetNamedArray(u"a");
  ASSERT_EQ(array.Size(), 2u);
  EXPECT_EQ(array.GetAt(0).ValueType(), JsonValueType::Number);
  EXPECT_TRUE(array.GetAt(1).GetObject().GetNamedBoolean(u"k"));
  EXPECT_EQ(CodeOf([&] { array.GetAt(2); }), E_BOUNDS);
  EXPECT_FALSE(object.GetNamedString(u"a").has_value());
  EXPECT_EQ(object.GetNamedString(u"s"), u"t");
}

TEST(JsonObjectTest, CopiesAreIndependent) {
  JsonObject inner;
  inner.Insert(u"k", JsonValue::CreateNumberValue(1));
  JsonObject outer;
  outer.Insert(u"inner", JsonValue::FromObject(inner));
  inner.Insert(u"k", JsonValue::CreateNumberValue(2));
  EXPECT_EQ(outer.Stringify(), u"{\"inner\":{\"k\":1}}");
}

TEST(JsonObjectTest, GivenUpValuesGoInWhole) {
  JsonObject inner;
  inner.Insert(u"a", JsonValue::CreateNumberValue(1));
  JsonArray list;
  list.Append(JsonValue::CreateStringValue(u"x"));
  JsonValue kept = JsonValue::CreateBooleanValue(true);
  list.Append(std::move(kept));
  JsonObject outer;
  outer.Insert(u"inner", JsonValue::FromObject(std::move(inner)));
  outer.Insert(u"list", JsonValue::FromArray(std::move(list)));
  EXPECT_EQ(outer.Stringify(), u"{\"inner\":{\"a\":1},\"list\":[\"x\",true]}");
}

TEST(JsonObjectTest, NestingDeeperThan512IsRefused) {
  const auto nested = [](std::size_t depth) {
    return u"{\"a\":" + std::u16string(depth - 1, u'[') + std::u16string(depth - 1, u']') + u"}";
  };
  EXPECT_EQ(JsonObject::Parse(nested(512)).Stringify(), nested(512));
  EXPECT_EQ(CodeOf([&] { JsonObject::Parse(nested(513)); }), WEB_E_INVALID_JSON_STRING);
  EXPECT_EQ(CodeOf([&] { JsonArray::Parse(std::u16string(100000, u'[')); }), WEB_E_INVALID_JSON_STRING);
}

TEST(JsonArrayTest, ParseRefusesNonArrays) {
  EXPECT_EQ(CodeOf([] { JsonArray::Parse(u"{}"); }), WEB_E_INVALID_JSON_STRING);
  EXPECT_EQ(JsonArray::Parse(u"[\"a\",\"b\"]").Size(), 2u);
}

}  // namespace
}  // namespace quill::platform
