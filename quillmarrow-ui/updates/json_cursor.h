// A strict JSON reader over one text, step by step, for the update records:
// the record readers pull tokens and values in the order they expect them,
// and the first fault is kept with its place. No exceptions, no recursion:
// skipping an unknown value nests at most kMaxJsonDepth levels.
//
// Positions: line from 1; the column counts the bytes of that line read up
// to and including the byte at fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill::ui_lib::updates {

inline constexpr std::size_t kMaxJsonDepth = 128;

// A number token as written: its text and, when it is an integer without
// fraction or exponent, its sign and whether its magnitude fits 64 bits.
struct JsonNumber {
  std::string_view text;
  bool integral = false;
  bool negative = false;
  std::optional<std::uint64_t> magnitude;  // integral and within 64 bits
};

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  // Skips spaces, tabs, line feeds and carriage returns; the next byte, or
  // none at the end of the text.
  std::optional<char> peek_token();
  bool at_end() const { return pos_ >= text_.size(); }
  void advance() { ++pos_; }

  // At '"': the unescaped UTF-8 text.
  bool read_string(std::string& out);
  // At the first letter of true, false or null.
  bool read_literal(std::string_view word);
  bool read_number(JsonNumber& out);
  // One well-formed value of any kind, discarded.
  bool skip_value();
  // An object's key and its colon, after '{' or ','.
  bool read_key(std::string& key);

  // "invalid type: <what stands here>, expected <expected>"; a scalar is
  // read to describe it, and what is no value gives the syntax error.
  bool fail_invalid_type(std::string_view expected);
  // Records `message` at the byte read last (the first fault wins); false.
  bool fail(std::string message);
  // The same at the next byte, which is not read.
  bool fail_at_next(std::string message);

  // The first fault with " at line L column C", once one was recorded.
  std::string failure() const;

 private:
  bool fail_at(std::size_t end, std::string message);
  bool read_escape(std::string& out);
  bool read_hex4(std::uint32_t& unit);
  bool read_utf8_sequence(std::string& out);
  // Bytes from `from` to the string's closing quote (or the end).
  std::size_t escaped_length(std::size_t from) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<std::string> error_;
  std::size_t errorEnd_ = 0;
};

}  // namespace quill::ui_lib::updates
