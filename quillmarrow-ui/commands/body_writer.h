// Hand-built request bodies: compact JSON objects whose keys come out in the
// order they are added, without white space, integers in decimal, booleans
// as true or false, texts escaped for a JSON string (non-ASCII left as it is).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill::ui_lib::commands {

// The body of a method that takes no parameters.
inline constexpr char kEmptyBody[] = "{}";

class BodyWriter {
 public:
  // `key` is written as it is: the callers' keys are fixed ASCII names.
  BodyWriter& integer(std::string_view key, std::int64_t value);
  BodyWriter& unsigned_integer(std::string_view key, std::uint64_t value);
  BodyWriter& boolean(std::string_view key, bool value);
  BodyWriter& text(std::string_view key, std::string_view value);
  BodyWriter& integer_list(std::string_view key, const std::vector<std::int64_t>& values);
  BodyWriter& unsigned_list(std::string_view key, const std::vector<std::uint64_t>& values);

  // The object; "{}" when nothing was added.
  std::string finish() const { return body_ + "}"; }

 private:
  void begin_member(std::string_view key);
  template <typename Number>
  BodyWriter& list(std::string_view key, const std::vector<Number>& values);

  std::string body_ = "{";
};

}  // namespace quill::ui_lib::commands
