#include "platform/json_object.h"

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/text.h"

namespace quill::platform {

struct JsonObject::Value {
  nlohmann::json json;
};

JsonObject::JsonObject(std::unique_ptr<Value> value) : value_(std::move(value)) {}
JsonObject::~JsonObject() = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;

JsonObject JsonObject::Parse(std::u16string_view text) {
  auto value = std::make_unique<Value>();
  try {
    value->json = nlohmann::json::parse(Utf16ToUtf8(text));
  } catch (const nlohmann::json::exception& error) {
    ThrowHresult(WEB_E_INVALID_JSON_STRING, Utf8ToUtf16(error.what()));
  }
  if (!value->json.is_object()) ThrowHresult(WEB_E_INVALID_JSON_STRING, u"JSON value is not an object");
  return JsonObject(std::move(value));
}

std::optional<std::u16string> JsonObject::GetNamedString(std::u16string_view name) const {
  const auto found = value_->json.find(Utf16ToUtf8(name));
  if (found == value_->json.end() || !found->is_string()) return std::nullopt;
  return Utf8ToUtf16(found->get_ref<const std::string&>());
}

}  // namespace quill::platform
