#include "router/router_json.h"

#include <cmath>
#include <stdexcept>

#include "platform/text.h"

namespace quill {

namespace {

constexpr double kLargestExactInteger = 9007199254740991.0;

}  // namespace

platform::JsonObject ParseRouterJson(std::string_view utf8) {
  if (utf8.size() > kMaxRouterJsonBytes) throw std::invalid_argument(std::string(kRouterJsonTooLargeText));
  return platform::JsonObject::Parse(platform::Utf8ToUtf16(utf8));
}

platform::JsonValue CreateJsonBool(bool value) { return platform::JsonValue::CreateBooleanValue(value); }

platform::JsonValue CreateJsonNumber(std::int64_t value) {
  return platform::JsonValue::CreateNumberValue(static_cast<double>(value));
}

void SetJsonString(platform::JsonObject& object, std::u16string_view name, std::string_view utf8) {
  object.Insert(name, platform::JsonValue::CreateStringValue(platform::Utf8ToUtf16(utf8)));
}

void SetJsonNumber(platform::JsonObject& object, std::u16string_view name, std::int64_t value) {
  object.Insert(name, CreateJsonNumber(value));
}

void SetJsonBool(platform::JsonObject& object, std::u16string_view name, bool value) {
  object.Insert(name, CreateJsonBool(value));
}

std::string ReadRouterString(const platform::JsonObject& object, std::u16string_view name,
                             std::string_view fallback) {
  if (!object.HasKey(name)) return std::string(fallback);
  return platform::Utf16ToUtf8(object.GetNamedValue(name).GetString());
}

std::int64_t ReadRouterInteger(const platform::JsonObject& object, std::u16string_view name) {
  if (!object.HasKey(name)) return 0;
  const double value = object.GetNamedNumber(name);
  if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) > kLargestExactInteger) {
    throw std::invalid_argument("Invalid router numeric value.");
  }
  return static_cast<std::int64_t>(value);
}

bool ReadRouterBool(const platform::JsonObject& object, std::u16string_view name) {
  return object.HasKey(name) && object.GetNamedBoolean(name);
}

}  // namespace quill
