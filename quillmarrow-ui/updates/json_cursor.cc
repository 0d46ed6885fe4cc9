#include "updates/json_cursor.h"

#include <fmt/format.h>

#include <vector>

namespace quill::ui_lib::updates {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::optional<char> JsonCursor::peek_token() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c;
    ++pos_;
  }
  return std::nullopt;
}

bool JsonCursor::fail_at(std::size_t end, std::string message) {
  if (!error_) {
    error_ = std::move(message);
    errorEnd_ = std::min(end, text_.size());
  }
  return false;
}

bool JsonCursor::fail(std::string message) { return fail_at(pos_, std::move(message)); }

bool JsonCursor::fail_at_next(std::string message) { return fail_at(pos_ + 1, std::move(message)); }

std::string JsonCursor::failure() const {
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < errorEnd_; ++i) {
    if (text_[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", error_.value_or("unknown error"), line, errorEnd_ - lineStart);
}

bool JsonCursor::read_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return fail("EOF while parsing a value");
    if (text_[pos_] != expected) return fail_at_next("expected ident");
    ++pos_;
  }
  return true;
}

bool JsonCursor::read_number(JsonNumber& out) {
  const std::size_t start = pos_;
  out = JsonNumber{};
  if (pos_ < text_.size() && text_[pos_] == '-') {
    out.negative = true;
    ++pos_;
  }
  if (at_end()) return fail("EOF while parsing a value");
  if (!is_digit(text_[pos_])) return fail_at_next("invalid number");
  std::uint64_t magnitude = 0;
  bool fits = true;
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) return fail_at_next("invalid number");
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) fits = false;
      if (fits) magnitude = magnitude * 10 + digit;
      ++pos_;
    }
  }
  out.integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    out.integral = false;
    ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at_next("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    out.integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (!is_digit(text_[pos_])) return fail_at_next("invalid number");
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  out.text = text_.substr(start, pos_ - start);
  if (out.integral && fits) out.magnitude = magnitude;
  return true;
}

bool JsonCursor::read_hex4(std::uint32_t& unit) {
  unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return fail("EOF while parsing a string");
    const int v = hex_value(text_[pos_]);
    if (v < 0) return fail_at_next("invalid escape");
    unit = unit * 16 + static_cast<std::uint32_t>(v);
    ++pos_;
  }
  return true;
}

bool JsonCursor::read_escape(std::string& out) {
  // At the byte after the backslash.
  if (at_end()) return fail("EOF while parsing a string");
  const char c = text_[pos_++];
  switch (c) {
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case '/': out += '/'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: return fail("invalid escape");
  }
  std::uint32_t unit = 0;
  if (!read_hex4(unit)) return false;
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
      return fail("lone leading surrogate in hex escape");
    }
    pos_ += 2;
    std::uint32_t low = 0;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(out, unit);
  return true;
}

bool JsonCursor::read_utf8_sequence(std::string& out) {
  // One well-formed UTF-8 sequence of two to four bytes: no overlong form,
  // no surrogate, nothing above U+10FFFF.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
  const unsigned char lead = byte(pos_);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return fail_at_next("invalid unicode code point");
  }
  if (pos_ + length > text_.size()) {
    pos_ = text_.size();
    return fail("EOF while parsing a string");
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos_ + i);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) {
      pos_ += i;
      return fail_at_next("invalid unicode code point");
    }
  }
  out.append(text_.substr(pos_, length));
  pos_ += length;
  return true;
}

bool JsonCursor::read_string(std::string& out) {
  out.clear();
  ++pos_;  // the opening quote
  // The unescaped text is never longer than the escaped one: one allocation.
  out.reserve(escaped_length(pos_));
  for (;;) {
    // Plain ASCII runs are copied in one piece.
    const std::size_t runStart = pos_;
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(text_.substr(runStart, pos_ - runStart));
    if (at_end()) return fail("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (!read_escape(out)) return false;
    } else if (c < 0x20) {
      return fail_at_next("control character (\\u0000-\\u001F) found while parsing a string");
    } else if (!read_utf8_sequence(out)) {
      return false;
    }
  }
}

std::size_t JsonCursor::escaped_length(std::size_t from) const {
  std::size_t at = from;
  for (;;) {
    at = text_.find_first_of("\"\\", at);
    if (at == std::string_view::npos) return text_.size() - from;
    if (text_[at] == '"') return at - from;
    at += 2;  // the escaped byte cannot end the string
    if (at >= text_.size()) return text_.size() - from;
  }
}

bool JsonCursor::read_key(std::string& key) {
  const std::optional<char> next = peek_token();
  if (!next) return fail("EOF while parsing an object");
  if (*next != '"') return fail_at_next("key must be a string");
  if (!read_string(key)) return false;
  const std::optional<char> colon = peek_token();
  if (!colon) return fail("EOF while parsing an object");
  if (*colon != ':') return fail_at_next("expected `:`");
  advance();
  return true;
}

bool JsonCursor::skip_value() {
  // The open containers, innermost last.
  std::vector<char> open;
  std::string scratch;
  for (;;) {
    // A value starts here.
    const std::optional<char> c = peek_token();
    if (!c) return fail("EOF while parsing a value");
    bool closedAtOnce = false;
    if (*c == '{' || *c == '[') {
      if (open.size() >= kMaxJsonDepth) return fail_at_next("recursion limit exceeded");
      advance();
      open.push_back(*c);
      const std::optional<char> first = peek_token();
      const char close = *c == '{' ? '}' : ']';
      if (first == close) {
        advance();
        open.pop_back();
        closedAtOnce = true;
      } else if (*c == '{') {
        if (!read_key(scratch)) return false;
        continue;
      } else {
        continue;
      }
    }
    if (!closedAtOnce) {
      bool read = false;
      if (*c == '"') {
        read = read_string(scratch);
      } else if (*c == 't') {
        read = read_literal("true");
      } else if (*c == 'f') {
        read = read_literal("false");
      } else if (*c == 'n') {
        read = read_literal("null");
      } else if (*c == '-' || is_digit(*c)) {
        JsonNumber number;
        read = read_number(number);
      } else {
        return fail_at_next("expected value");
      }
      if (!read) return false;
    }
    // After a value: close containers or go on to the next member.
    for (;;) {
      if (open.empty()) return true;
      const bool object = open.back() == '{';
      const char close = object ? '}' : ']';
      const std::optional<char> next = peek_token();
      if (!next) return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (*next == close) {
        advance();
        open.pop_back();
        continue;
      }
      if (*next != ',') return fail_at_next(object ? "expected `,` or `}`" : "expected `,` or `]`");
      advance();
      if (peek_token() == close) return fail_at_next("trailing comma");
      if (object && !read_key(scratch)) return false;
      break;
    }
  }
}

bool JsonCursor::fail_invalid_type(std::string_view expected) {
  const std::optional<char> c = peek_token();
  if (!c) return fail("EOF while parsing a value");
  std::string found;
  if (*c == '"') {
    std::string text;
    if (!read_string(text)) return false;
    found = fmt::format("string \"{}\"", text);
  } else if (*c == 't' || *c == 'f') {
    const bool value = *c == 't';
    if (!read_literal(value ? "true" : "false")) return false;
    found = fmt::format("boolean `{}`", value);
  } else if (*c == 'n') {
    if (!read_literal("null")) return false;
    found = "null";
  } else if (*c == '-' || is_digit(*c)) {
    JsonNumber number;
    if (!read_number(number)) return false;
    found = fmt::format("{} `{}`", number.integral ? "integer" : "floating point", number.text);
  } else if (*c == '[') {
    return fail_at_next(fmt::format("invalid type: sequence, expected {}", expected));
  } else if (*c == '{') {
    return fail_at_next(fmt::format("invalid type: map, expected {}", expected));
  } else {
    return fail_at_next("expected value");
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

}  // namespace quill::ui_lib::updates
