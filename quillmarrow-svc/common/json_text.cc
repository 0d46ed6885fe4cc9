#include "common/json_text.h"

#include <cstdint>
#include <functional>

#include "platform/text.h"

namespace quill {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The value of a hex digit of either case, or -1.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape starting at `at`, or nothing when the six
// bytes are not there or the four after "\u" are not all hex digits.
std::optional<std::uint32_t> ReadUnicodeEscape(std::string_view body, std::size_t at) {
  if (body.size() - at < 6 || body[at] != '\\' || body[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = HexValue(body[i]);
    if (digit < 0) return std::nullopt;
    unit = unit << 4 | static_cast<std::uint32_t>(digit);
  }
  return unit;
}

// Decodes the \u escape at `at` (known to be well formed) and, when it is a
// high surrogate followed by a low one, the pair; a lone surrogate is
// encoded like any other unit, as three bytes. Returns the bytes consumed.
std::size_t DecodeUnicodeEscape(std::string_view body, std::size_t at, std::uint32_t unit,
                                std::string& out) {
  if (platform::IsHighSurrogate(unit)) {
    const auto low = ReadUnicodeEscape(body, at + 6);
    if (low && platform::IsLowSurrogate(*low)) {
      platform::AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00));
      return 12;
    }
  }
  platform::AppendUtf8(out, unit);
  return 6;
}

// The byte a one-letter escape stands for, or nothing for an unknown letter.
std::optional<char> ShortEscapeValue(char letter) {
  switch (letter) {
    case '"': return '"';
    case '/': return '/';
    case '\\': return '\\';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

// Decodes the escape at `at` (a backslash) into `out`; returns the bytes
// consumed. What is not understood is copied as it stands.
std::size_t DecodeEscape(std::string_view body, std::size_t at, std::string& out) {
  if (at + 1 == body.size()) {
    out += '\\';
    return 1;
  }
  const char letter = body[at + 1];
  if (letter == 'u') {
    if (const auto unit = ReadUnicodeEscape(body, at)) return DecodeUnicodeEscape(body, at, *unit, out);
    // The four bytes after "\u" are then read as ordinary text.
    out += "\\u";
    return 2;
  }
  if (const auto value = ShortEscapeValue(letter)) {
    out += *value;
  } else {
    out += '\\';
    out += letter;
  }
  return 2;
}

}  // namespace

std::string EscapeJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20) {
          out += c;
          break;
        }
        out += "\\u00";
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0x0F];
      }
    }
  }
  return out;
}

std::string UnescapeJsonString(std::string_view body) {
  std::size_t at = body.find('\\');
  if (at == std::string_view::npos) return std::string(body);
  std::string out;
  out.reserve(body.size());
  std::size_t copied = 0;
  while (at != std::string_view::npos) {
    out.append(body.substr(copied, at - copied));
    copied = at + DecodeEscape(body, at, out);
    at = body.find('\\', copied);
  }
  out.append(body.substr(copied));
  return out;
}

std::size_t SkipJsonWhiteSpace(std::string_view json, std::size_t offset) {
  while (offset < json.size() && IsJsonWhiteSpace(json[offset])) ++offset;
  return offset;
}

std::optional<std::size_t> FindJsonStringEnd(std::string_view json, std::size_t body_start) {
  for (std::size_t at = body_start; at < json.size(); ++at) {
    if (json[at] == '"') return at;
    if (json[at] == '\\') ++at;
  }
  return std::nullopt;
}

std::optional<std::size_t> FindJsonValueStart(std::string_view json, std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle += '"';
  needle += key;
  needle += '"';
  // Quotes are dense in JSON, so a skip table beats scanning for the first byte.
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
  // A miss restarts one byte further, so a key used as a value is passed over.
  for (auto from = json.begin();;) {
    const auto found = searcher(from, json.end()).first;
    if (found == json.end()) return std::nullopt;
    const auto at = static_cast<std::size_t>(found - json.begin());
    const std::size_t after = SkipJsonWhiteSpace(json, at + needle.size());
    if (after < json.size() && json[after] == ':') return after + 1;
    from = found + 1;
  }
}

std::optional<std::string> ReadJsonString(std::string_view json, std::string_view key) {
  const auto value_start = FindJsonValueStart(json, key);
  if (!value_start) return std::nullopt;
  const std::size_t open = SkipJsonWhiteSpace(json, *value_start);
  // Only a string value counts: taking the next quoted text would hand back
  // another key's name for a number, object or array.
  if (open == json.size() || json[open] != '"') return std::nullopt;
  const auto close = FindJsonStringEnd(json, open + 1);
  if (!close) return std::nullopt;
  return UnescapeJsonString(json.substr(open + 1, *close - open - 1));
}

std::vector<std::string> ReadJsonStringList(std::string_view json, std::string_view key) {
  const auto value_start = FindJsonValueStart(json, key);
  if (!value_start) return {};
  std::size_t at = SkipJsonWhiteSpace(json, *value_start);
  if (at == json.size() || json[at] != '[') return {};
  ++at;
  std::vector<std::string> items;
  for (;;) {
    while (at < json.size() && (IsJsonWhiteSpace(json[at]) || json[at] == ',')) ++at;
    if (at == json.size() || json[at] == ']') return items;
    if (json[at] != '"') return {};
    const auto close = FindJsonStringEnd(json, at + 1);
    if (!close) return items;
    items.push_back(UnescapeJsonString(json.substr(at + 1, *close - at - 1)));
    at = *close + 1;
  }
}

}  // namespace quill
