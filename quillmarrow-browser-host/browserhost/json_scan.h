// The host's textual JSON readers and its string escape. No JSON library: a
// value is found at the first textual occurrence of its quoted key, without
// regard to nesting or strings, and only the shapes the host needs are read.
// The readers work on raw bytes (UTF-8 is neither checked nor decoded) and
// report absence through their result, never by throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::browserhost {

// The body of a JSON string (no quotes): \t \n \r \" \\ escaped, any other
// byte below 0x20 as '?', every other byte unchanged; never a \u escape.
std::string EscapeJsonText(std::string_view bytes);

// Where the value of the first occurrence of "key" begins: after the next
// ':' and any white space. May equal the text's size.
std::optional<std::size_t> FindJsonValue(std::string_view text, std::string_view key);

// The string at `index` (a '"' must stand there), decoded; \uXXXX gives one
// '?'. None for a raw control byte, an unknown escape or a missing end.
std::optional<std::string> ParseJsonString(std::string_view text, std::size_t index);

// The run of digits and '-' at the key's value; empty when absent.
std::string_view ReadJsonNumberText(std::string_view text, std::string_view key);

// The key's value as the standard unsigned conversion reads it (a leading
// '-' negates modulo 2^64); none without a digit or above 2^64 - 1.
std::optional<std::uint64_t> ReadJsonUInt64(std::string_view text, std::string_view key);
std::uint64_t ReadJsonUInt64OrZero(std::string_view text, std::string_view key);

// The text when it is a non-empty run of decimal digits, else "0".
std::string_view DigitsOrZero(std::string_view text);

// The top-level object texts of the "observations" array, in order; none
// when the array is missing, is not an array, holds a stray '}' or does not
// end.
std::optional<std::vector<std::string_view>> ExtractObservationObjects(std::string_view text);

}  // namespace quill::browserhost
