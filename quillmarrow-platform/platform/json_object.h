// JSON objects as the platform's runtime JSON classes give them
// (Windows.Data.Json JsonObject, JsonArray and JsonValue): parse a text,
// read members by name and type, build objects and arrays, and write them
// back as text. Numbers are doubles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quill::platform {

class JsonArray;
class JsonObject;

// Windows.Data.Json.JsonValueType.
enum class JsonValueType : std::uint32_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// Errors: a getter of the wrong type throws HresultError
// E_ILLEGAL_METHOD_CALL; a missing named member WEB_E_JSON_VALUE_NOT_FOUND.
class JsonValue {
 public:
  static JsonValue CreateNullValue();
  static JsonValue CreateBooleanValue(bool value);
  static JsonValue CreateNumberValue(double value);
  static JsonValue CreateStringValue(std::u16string_view value);
  static JsonValue FromArray(const JsonArray& array);
  static JsonValue FromObject(const JsonObject& object);
  // The runtime's objects are shared by reference; these take a value that
  // the caller gives up instead of copying it.
  static JsonValue FromArray(JsonArray&& array);
  static JsonValue FromObject(JsonObject&& object);

  ~JsonValue();
  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(JsonValue&&) noexcept;

  JsonValueType ValueType() const;
  bool GetBoolean() const;
  double GetNumber() const;
  std::u16string GetString() const;
  JsonArray GetArray() const;
  JsonObject GetObject() const;
  std::u16string Stringify() const;

 private:
  friend class JsonArray;
  friend class JsonObject;
  struct Node;
  explicit JsonValue(std::unique_ptr<Node> node);
  std::unique_ptr<Node> node_;
};

class JsonArray {
 public:
  JsonArray();
  ~JsonArray();
  JsonArray(const JsonArray& other);
  JsonArray& operator=(const JsonArray& other);
  JsonArray(JsonArray&&) noexcept;
  JsonArray& operator=(JsonArray&&) noexcept;

  // JsonArray::Parse: WEB_E_INVALID_JSON_STRING when the text is not an array.
  static JsonArray Parse(std::u16string_view text);

  void Append(const JsonValue& value);
  void Append(JsonValue&& value);
  std::uint32_t Size() const;
  // E_BOUNDS past the end.
  JsonValue GetAt(std::uint32_t index) const;
  std::u16string Stringify() const;

 private:
  friend class JsonValue;
  JsonValue value_;
};

class JsonObject {
 public:
  JsonObject();
  ~JsonObject();
  JsonObject(const JsonObject& other);
  JsonObject& operator=(const JsonObject& other);
  JsonObject(JsonObject&&) noexcept;
  JsonObject& operator=(JsonObject&&) noexcept;

  // JsonObject::Parse. Throws HresultError WEB_E_INVALID_JSON_STRING with
  // the parser's description when the text is not JSON or not an object,
  // or nests arrays and objects more than 512 deep.
  static JsonObject Parse(std::u16string_view text);

  // Inserts the member, or replaces the value of a member of that name.
  void Insert(std::u16string_view name, const JsonValue& value);
  void Insert(std::u16string_view name, JsonValue&& value);
  bool HasKey(std::u16string_view name) const;
  // WEB_E_JSON_VALUE_NOT_FOUND when there is no such member.
  JsonValue GetNamedValue(std::u16string_view name) const;
  JsonArray GetNamedArray(std::u16string_view name) const;
  JsonObject GetNamedObject(std::u16string_view name) const;
  double GetNamedNumber(std::u16string_view name) const;
  bool GetNamedBoolean(std::u16string_view name) const;
  // The value of a string member; nothing when the member is missing or is
  // not a string.
  std::optional<std::u16string> GetNamedString(std::u16string_view name) const;
  std::u16string Stringify() const;

 private:
  friend class JsonValue;
  JsonValue value_;
};

}  // namespace quill::platform
