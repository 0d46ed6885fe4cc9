// Parsing, writing and reading of the router watch's JSON documents, which
// are built with the platform's runtime JSON objects. Validation failures
// are std::invalid_argument; the JSON library's own failures (bad text, a
// member of the wrong type) are its HresultError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/json_object.h"

namespace quill {

// Every router JSON text that is parsed is at most this long, in UTF-8 bytes.
inline constexpr std::size_t kMaxRouterJsonBytes = 512 * 1024;
inline constexpr std::string_view kRouterJsonTooLargeText = "Router JSON exceeds its size limit.";

// The text as a JSON object; longer text fails before anything is parsed.
platform::JsonObject ParseRouterJson(std::string_view utf8);

// Insert or replace one named member.
void SetJsonString(platform::JsonObject& object, std::u16string_view name, std::string_view utf8);
void SetJsonNumber(platform::JsonObject& object, std::u16string_view name, std::int64_t value);
void SetJsonBool(platform::JsonObject& object, std::u16string_view name, bool value);

platform::JsonValue CreateJsonBool(bool value);
platform::JsonValue CreateJsonNumber(std::int64_t value);

// Missing members give the default, the empty text, 0 or false.
std::string ReadRouterString(const platform::JsonObject& object, std::u16string_view name,
                             std::string_view fallback = {});
// Finite, whole and of magnitude at most 2^53 - 1, else "Invalid router
// numeric value.".
std::int64_t ReadRouterInteger(const platform::JsonObject& object, std::u16string_view name);
bool ReadRouterBool(const platform::JsonObject& object, std::u16string_view name);

}  // namespace quill
