#include "browserhost/json_scan.h"

#include <limits>

namespace quill::browserhost {
namespace {

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string EscapeJsonText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return out;
}

std::optional<std::size_t> FindJsonValue(std::string_view text, std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle.append(1, '"').append(key).append(1, '"');
  if (needle.size() > text.size()) return std::nullopt;
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t needleSize = needle.size();
  const std::size_t end = at + needleSize;
  if (end >= text.size()) return std::nullopt;
  std::size_t i = text.find(':', end);
  if (i == std::string_view::npos) return std::nullopt;
  ++i;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

std::optional<std::string> ParseJsonString(std::string_view text, std::size_t index) {
  if (index >= text.size() || text[index] != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = index + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return out;
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '"':
      case '/':
      case '\\': out += text[i]; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        if (i + 4 >= text.size()) return std::nullopt;
        for (std::size_t k = 1; k <= 4; ++k) {
          if (!IsHexDigit(text[i + k])) return std::nullopt;
        }
        i += 4;
        out += '?';
        break;
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string_view ReadJsonNumberText(std::string_view text, std::string_view key) {
  const std::optional<std::size_t> start = FindJsonValue(text, key);
  if (!start) return {};
  std::size_t end = *start;
  while (end < text.size() && (IsDigit(text[end]) || text[end] == '-')) ++end;
  return text.substr(*start, end - *start);
}

std::optional<std::uint64_t> ReadJsonUInt64(std::string_view text, std::string_view key) {
  std::string_view number = ReadJsonNumberText(text, key);
  if (number.empty()) return std::nullopt;
  const bool negative = number.front() == '-';
  if (negative) number.remove_prefix(1);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (; digits < number.size() && IsDigit(number[digits]); ++digits) {
    const auto digit = static_cast<std::uint64_t>(number[digits] - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (digits == 0) return std::nullopt;
  return negative ? (0 - value) : value;
}

std::uint64_t ReadJsonUInt64OrZero(std::string_view text, std::string_view key) {
  return ReadJsonUInt64(text, key).value_or(0);
}

std::string_view DigitsOrZero(std::string_view text) {
  if (text.empty()) return "0";
  for (char c : text) {
    if (!IsDigit(c)) return "0";
  }
  return text;
}

std::optional<std::vector<std::string_view>> ExtractObservationObjects(std::string_view text) {
  const std::optional<std::size_t> at = FindJsonValue(text, "observations");
  if (!at || *at >= text.size() || text[*at] != '[') return std::nullopt;
  std::vector<std::string_view> objects;
  bool inString = false;
  bool escapePending = false;
  std::int64_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = *at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escapePending) {
        escapePending = false;
      } else if (c == '\\') {
        escapePending = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{') {
      if (depth == 0) start = i;
      ++depth;
    } else if (c == '}') {
      if (depth <= 0) return std::nullopt;
      if (--depth == 0) objects.push_back(text.substr(start, i - start + 1));
    } else if (c == ']' && depth == 0) {
      return objects;
    }
  }
  return std::nullopt;
}

}  // namespace quill::browserhost
