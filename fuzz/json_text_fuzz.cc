// JSON key readers (strings, integers, integer arrays, booleans), unescaper
// and escaper over arbitrary bytes. The first byte picks how many of the
// following bytes form the key (up to 15); the rest is the JSON text.
// Besides staying in bounds, the escaper's output must be a safe string body
// that the unescaper and the readers turn back into the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/request_json.h"
#include "fuzz_check.h"

namespace {

using quill::fuzz::Check;

// No raw control byte and no quote that is not escaped.
void CheckSafeBody(std::string_view body) {
  for (std::size_t at = 0; at < body.size(); ++at) {
    Check(static_cast<unsigned char>(body[at]) >= 0x20);
    Check(body[at] != '"');
    if (body[at] == '\\') {
      Check(at + 1 < body.size());
      ++at;
    }
  }
}

void CheckEscaper(std::string_view text) {
  const std::string body = quill::EscapeJsonString(text);
  CheckSafeBody(body);
  Check(quill::UnescapeJsonString(body) == text);
  Check(quill::ReadJsonString("{\"k\": \"" + body + "\"}", "k") == text);
  const std::vector<std::string> list = quill::ReadJsonStringList("{\"k\":[\"" + body + "\"]}", "k");
  Check(list.size() == 1 && list[0] == text);
}

void CheckReaders(std::string_view json, std::string_view key) {
  if (const auto start = quill::FindJsonValueStart(json, key)) {
    Check(*start >= key.size() + 3 && *start <= json.size() && json[*start - 1] == ':');
    const std::size_t value = quill::SkipJsonWhiteSpace(json, *start);
    if (quill::ReadJsonString(json, key)) Check(value < json.size() && json[value] == '"');
  } else {
    Check(!quill::ReadJsonString(json, key));
    Check(quill::ReadJsonStringList(json, key).empty());
  }
  (void)quill::ReadJsonStringList(json, key);
  (void)quill::UnescapeJsonString(json);
  // The request parameter readers: a value only where the key's text is.
  if (quill::ReadJsonInt64(json, key) || quill::ReadJsonBool(json, key) ||
      !quill::ReadJsonInt64Array(json, key).empty()) {
    Check(json.find(key) != std::string_view::npos);
  }
  // No sign is taken: anything but the fallback is a value of its digits.
  const std::int32_t int32 = quill::ReadJsonInt32(json, key, -7);
  Check(int32 == -7 || (int32 >= 0 && json.find(key) != std::string_view::npos));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t key_size = std::min<std::size_t>(data[0] & 0x0F, input.size());
  CheckReaders(input.substr(key_size), input.substr(0, key_size));
  CheckEscaper(input);
  return 0;
}
