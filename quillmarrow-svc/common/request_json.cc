#include "common/request_json.h"

#include <charconv>

#include "common/json_text.h"

namespace quill {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string QuotedKey(std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle += '"';
  needle += key;
  needle += '"';
  return needle;
}

// The end of the optional '-' and the digit run that start at `at`.
std::size_t IntegerTokenEnd(std::string_view json, std::size_t at) {
  if (at < json.size() && json[at] == '-') ++at;
  while (at < json.size() && IsDigit(json[at])) ++at;
  return at;
}

// The whole of `token` as a signed 64-bit decimal; nothing for a lone '-',
// an empty token or a value out of range.
std::optional<std::int64_t> ConvertInt64(std::string_view token) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

// The top-level objects of an array whose body starts at `at`, appended to
// `objects` as they close. True at the array's closing bracket; false for an
// unbalanced '}' or the end of the text. Braces and brackets inside strings
// do not count.
bool ScanObjects(std::string_view json, std::size_t at, std::vector<std::string_view>& objects) {
  bool inString = false;
  bool escaped = false;
  std::size_t depth = 0;
  std::size_t objectStart = 0;
  for (; at < json.size(); ++at) {
    const char c = json[at];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      if (depth == 0) objectStart = at;
      ++depth;
    } else if (c == '}') {
      if (depth == 0) return false;
      if (--depth == 0) objects.push_back(json.substr(objectStart, at - objectStart + 1));
    } else if (c == ']' && depth == 0) {
      return true;
    }
  }
  return false;
}

// The object after the first occurrence of `outerKey`: from the first '{'
// after the next colon to the first '}' after it.
std::optional<std::string_view> NestedObject(std::string_view json, std::string_view outerKey) {
  const std::string needle = QuotedKey(outerKey);
  const std::size_t key = json.find(needle);
  if (key == std::string_view::npos) return std::nullopt;
  const std::size_t colon = json.find(':', key + needle.size());
  if (colon == std::string_view::npos || colon + 1 == json.size()) return std::nullopt;
  const std::size_t open = json.find('{', colon + 1);
  if (open == std::string_view::npos || open + 1 == json.size()) return std::nullopt;
  const std::size_t close = json.find('}', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return json.substr(open, close - open + 1);
}

}  // namespace

std::optional<std::int64_t> ReadJsonInt64(std::string_view json, std::string_view key) {
  const auto valueStart = FindJsonValueStart(json, key);
  if (!valueStart) return std::nullopt;
  const std::size_t start = SkipJsonWhiteSpace(json, *valueStart);
  return ConvertInt64(json.substr(start, IntegerTokenEnd(json, start) - start));
}

std::int32_t ReadJsonInt32(std::string_view json, std::string_view key, std::int32_t fallback) {
  const std::size_t keyAt = json.find(QuotedKey(key));
  if (keyAt == std::string_view::npos) return fallback;
  const std::size_t colon = json.find(':', keyAt + key.size() + 2);
  if (colon == std::string_view::npos) return fallback;
  const std::size_t start = SkipJsonWhiteSpace(json, colon + 1);
  std::size_t end = start;
  while (end < json.size() && IsDigit(json[end])) ++end;
  if (end == start) return fallback;
  if (end < json.size() && (json[end] == '.' || json[end] == 'e' || json[end] == 'E')) return fallback;
  std::int32_t value = 0;
  const auto [stop, error] = std::from_chars(json.data() + start, json.data() + end, value);
  if (error != std::errc() || stop != json.data() + end) return fallback;
  return value;
}

std::optional<bool> ReadJsonBool(std::string_view json, std::string_view key) {
  const auto valueStart = FindJsonValueStart(json, key);
  if (!valueStart) return std::nullopt;
  const std::string_view value = json.substr(SkipJsonWhiteSpace(json, *valueStart));
  if (value.starts_with("true")) return true;
  if (value.starts_with("false")) return false;
  return std::nullopt;
}

std::vector<std::int64_t> ReadJsonInt64Array(std::string_view json, std::string_view key) {
  const auto valueStart = FindJsonValueStart(json, key);
  if (!valueStart) return {};
  // Only an array value counts: searching on for a '[' would read a later
  // key's array for a null or a number.
  const std::size_t open = SkipJsonWhiteSpace(json, *valueStart);
  if (open + 1 >= json.size() || json[open] != '[') return {};
  const std::size_t close = json.find(']', open + 1);
  if (close == std::string_view::npos) return {};
  std::vector<std::int64_t> values;
  for (std::size_t at = open + 1; at < close;) {
    if (!IsDigit(json[at]) && json[at] != '-') {
      ++at;
      continue;
    }
    const std::size_t end = IntegerTokenEnd(json.substr(0, close), at);
    if (const auto value = ConvertInt64(json.substr(at, end - at))) values.push_back(*value);
    at = end;
  }
  return values;
}

std::optional<std::vector<std::string_view>> ReadJsonObjectList(std::string_view json, std::string_view key) {
  const auto valueStart = FindJsonValueStart(json, key);
  if (!valueStart) return std::nullopt;
  const std::size_t open = SkipJsonWhiteSpace(json, *valueStart);
  if (open == json.size() || json[open] != '[') return std::nullopt;
  std::vector<std::string_view> objects;
  if (!ScanObjects(json, open + 1, objects)) return std::nullopt;
  return objects;
}

bool ReadJsonObjectArray(std::string_view json, std::string_view key, std::vector<std::string_view>& objects) {
  const std::string needle = QuotedKey(key);
  const std::size_t found = json.find(needle);
  if (found == std::string_view::npos) return false;
  const std::size_t colon = json.find(':', found + needle.size());
  if (colon == std::string_view::npos || colon + 1 == json.size()) return false;
  const std::size_t open = json.find('[', colon + 1);
  if (open == std::string_view::npos) return false;
  return ScanObjects(json, open + 1, objects);
}

std::optional<std::string> ReadJsonNestedString(std::string_view json, std::string_view outerKey,
                                                std::string_view key) {
  const auto object = NestedObject(json, outerKey);
  if (!object) return std::nullopt;
  return ReadJsonString(*object, key);
}

std::optional<std::int64_t> ReadJsonNestedInt64(std::string_view json, std::string_view outerKey,
                                                std::string_view key) {
  const auto object = NestedObject(json, outerKey);
  if (!object) return std::nullopt;
  return ReadJsonInt64(*object, key);
}

}  // namespace quill
