#include "platform/json_object.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/text.h"

namespace quill::platform {

// Members keep the order in which they were set, as the runtime's objects
// write them.
struct JsonValue::Node {
  nlohmann::ordered_json json;
};

namespace {

using Json = nlohmann::ordered_json;

// Whole numbers that a double holds exactly are written without a fraction.
constexpr double kLargestExactWhole = 9007199254740992.0;

// Deeper texts are refused: copying and writing a value recurse once per
// level, and outside text must not be able to exhaust the stack.
constexpr std::size_t kMaxNestingDepth = 512;

bool NestsTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNestingDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Json ParseText(std::u16string_view text) {
  const std::string utf8 = Utf16ToUtf8(text);
  if (NestsTooDeep(utf8)) ThrowHresult(WEB_E_INVALID_JSON_STRING, u"JSON text nests too deeply");
  try {
    return Json::parse(utf8);
  } catch (const nlohmann::json::exception& error) {
    ThrowHresult(WEB_E_INVALID_JSON_STRING, Utf8ToUtf16(error.what()));
  }
}

[[noreturn]] void ThrowWrongType() { ThrowHresult(E_ILLEGAL_METHOD_CALL, u"JSON value has another type"); }

std::u16string Dump(const Json& json) {
  return Utf8ToUtf16(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

JsonValue::JsonValue(std::unique_ptr<Node> node) : node_(std::move(node)) {}
JsonValue::~JsonValue() = default;
JsonValue::JsonValue(const JsonValue& other) : node_(std::make_unique<Node>(*other.node_)) {}
JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) node_ = std::make_unique<Node>(*other.node_);
  return *this;
}
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;

JsonValue JsonValue::CreateNullValue() { return JsonValue(std::make_unique<Node>()); }

JsonValue JsonValue::CreateBooleanValue(bool value) { return JsonValue(std::make_unique<Node>(Node{Json(value)})); }

JsonValue JsonValue::CreateNumberValue(double value) {
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kLargestExactWhole) {
    return JsonValue(std::make_unique<Node>(Node{Json(static_cast<std::int64_t>(value))}));
  }
  return JsonValue(std::make_unique<Node>(Node{Json(value)}));
}

JsonValue JsonValue::CreateStringValue(std::u16string_view value) {
  return JsonValue(std::make_unique<Node>(Node{Json(Utf16ToUtf8(value))}));
}

JsonValue JsonValue::FromArray(const JsonArray& array) { return array.value_; }
JsonValue JsonValue::FromObject(const JsonObject& object) { return object.value_; }
JsonValue JsonValue::FromArray(JsonArray&& array) { return std::move(array.value_); }
JsonValue JsonValue::FromObject(JsonObject&& object) { return std::move(object.value_); }

JsonValueType JsonValue::ValueType() const {
  switch (node_->json.type()) {
    case Json::value_t::boolean:
      return JsonValueType::Boolean;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return JsonValueType::Number;
    case Json::value_t::string:
      return JsonValueType::String;
    case Json::value_t::array:
      return JsonValueType::Array;
    case Json::value_t::object:
      return JsonValueType::Object;
    default:
      return JsonValueType::Null;
  }
}

bool JsonValue::GetBoolean() const {
  if (!node_->json.is_boolean()) ThrowWrongType();
  return node_->json.get<bool>();
}

double JsonValue::GetNumber() const {
  if (!node_->json.is_number()) ThrowWrongType();
  return node_->json.get<double>();
}

std::u16string JsonValue::GetString() const {
  if (!node_->json.is_string()) ThrowWrongType();
  return Utf8ToUtf16(node_->json.get_ref<const std::string&>());
}

JsonArray JsonValue::GetArray() const {
  if (!node_->json.is_array()) ThrowWrongType();
  JsonArray array;
  array.value_ = *this;
  return array;
}

JsonObject JsonValue::GetObject() const {
  if (!node_->json.is_object()) ThrowWrongType();
  JsonObject object;
  object.value_ = *this;
  return object;
}

std::u16string JsonValue::Stringify() const { return Dump(node_->json); }

JsonArray::JsonArray() : value_(std::make_unique<JsonValue::Node>(JsonValue::Node{Json::array()})) {}
JsonArray::~JsonArray() = default;
JsonArray::JsonArray(const JsonArray& other) = default;
JsonArray& JsonArray::operator=(const JsonArray& other) = default;
JsonArray::JsonArray(JsonArray&&) noexcept = default;
JsonArray& JsonArray::operator=(JsonArray&&) noexcept = default;

JsonArray JsonArray::Parse(std::u16string_view text) {
  Json json = ParseText(text);
  if (!json.is_array()) ThrowHresult(WEB_E_INVALID_JSON_STRING, u"JSON value is not an array");
  JsonArray array;
  array.value_.node_->json = std::move(json);
  return array;
}

void JsonArray::Append(const JsonValue& value) { value_.node_->json.push_back(value.node_->json); }
void JsonArray::Append(JsonValue&& value) { value_.node_->json.push_back(std::move(value.node_->json)); }

std::uint32_t JsonArray::Size() const { return static_cast<std::uint32_t>(value_.node_->json.size()); }

JsonValue JsonArray::GetAt(std::uint32_t index) const {
  if (index >= value_.node_->json.size()) ThrowHresult(E_BOUNDS, u"JSON array index past its end");
  return JsonValue(std::make_unique<JsonValue::Node>(JsonValue::Node{value_.node_->json[index]}));
}

std::u16string JsonArray::Stringify() const { return value_.Stringify(); }

JsonObject::JsonObject() : value_(std::make_unique<JsonValue::Node>(JsonValue::Node{Json::object()})) {}
JsonObject::~JsonObject() = default;
JsonObject::JsonObject(const JsonObject& other) = default;
JsonObject& JsonObject::operator=(const JsonObject& other) = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;

JsonObject JsonObject::Parse(std::u16string_view text) {
  Json json = ParseText(text);
  if (!json.is_object()) ThrowHresult(WEB_E_INVALID_JSON_STRING, u"JSON value is not an object");
  JsonObject object;
  object.value_.node_->json = std::move(json);
  return object;
}

void JsonObject::Insert(std::u16string_view name, const JsonValue& value) {
  value_.node_->json[Utf16ToUtf8(name)] = value.node_->json;
}

void JsonObject::Insert(std::u16string_view name, JsonValue&& value) {
  value_.node_->json[Utf16ToUtf8(name)] = std::move(value.node_->json);
}

bool JsonObject::HasKey(std::u16string_view name) const { return value_.node_->json.contains(Utf16ToUtf8(name)); }

JsonValue JsonObject::GetNamedValue(std::u16string_view name) const {
  const auto found = value_.node_->json.find(Utf16ToUtf8(name));
  if (found == value_.node_->json.end()) ThrowHresult(WEB_E_JSON_VALUE_NOT_FOUND, u"JSON member not found");
  return JsonValue(std::make_unique<JsonValue::Node>(JsonValue::Node{*found}));
}

JsonArray JsonObject::GetNamedArray(std::u16string_view name) const { return GetNamedValue(name).GetArray(); }
JsonObject JsonObject::GetNamedObject(std::u16string_view name) const { return GetNamedValue(name).GetObject(); }
double JsonObject::GetNamedNumber(std::u16string_view name) const { return GetNamedValue(name).GetNumber(); }
bool JsonObject::GetNamedBoolean(std::u16string_view name) const { return GetNamedValue(name).GetBoolean(); }

std::optional<std::u16string> JsonObject::GetNamedString(std::u16string_view name) const {
  const auto found = value_.node_->json.find(Utf16ToUtf8(name));
  if (found == value_.node_->json.end() || !found->is_string()) return std::nullopt;
  return Utf8ToUtf16(found->get_ref<const std::string&>());
}

std::u16string JsonObject::Stringify() const { return value_.Stringify(); }

}  // namespace quill::platform
