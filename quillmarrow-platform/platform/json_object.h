// JSON objects as the platform's runtime JSON classes give them
// (Windows.Data.Json.JsonObject): parse a text into an object and read its
// named string members. Only what the system reads of stored JSON.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quill::platform {

class JsonObject {
 public:
  // JsonObject::Parse. Throws HresultError WEB_E_INVALID_JSON_STRING with
  // the parser's description when the text is not JSON or not an object.
  static JsonObject Parse(std::u16string_view text);

  ~JsonObject();
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(JsonObject&&) noexcept;

  // The value of a string member; nothing when the member is missing or is
  // not a string.
  std::optional<std::u16string> GetNamedString(std::u16string_view name) const;

 private:
  struct Value;
  explicit JsonObject(std::unique_ptr<Value> value);
  std::unique_ptr<Value> value_;
};

}  // namespace quill::platform
