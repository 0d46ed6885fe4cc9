#pragma once

// Text helpers for the service's hand-written JSON: an escaper for string
// bodies of replies, and key readers over request parameters.
//
// The readers do not parse the document. They search the text for the quoted
// key and read the value behind the first occurrence that is followed, after
// white space, by a colon, wherever it stands (nested objects and string
// values included). They never fail on malformed input: they return nothing,
// an empty list or a best-effort text. All texts are UTF-8 bytes; offsets are
// byte offsets into the JSON text. Results are owned copies, so the input
// needs to live only for the call.
//
// Further readers (integers, booleans, arrays) locate their value with
// FindJsonValueStart and scan it with SkipJsonWhiteSpace / FindJsonStringEnd.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// The body of a JSON string literal holding `text`, without the surrounding
// quotes: tab, line feed, carriage return, quote and backslash get their short
// escapes, other bytes below 0x20 become \u00xx (lower-case hex), every other
// byte (0x7F and multi-byte UTF-8 included) is copied. The slash is kept.
std::string EscapeJsonString(std::string_view text);

// Decodes the escapes of a JSON string body. \uXXXX gives UTF-8; a high and a
// low surrogate escape in a row give one code point, any other code unit (a
// lone surrogate included) is written as its own three-byte sequence, and
// \u0000 gives a zero byte. Escapes that are not understood (an unknown
// letter, a \u without four hex digits, a trailing backslash) are copied as
// they stand. Never fails.
std::string UnescapeJsonString(std::string_view body);

// True for the white space bytes of the readers: blank, \t, \n, \v, \f, \r.
// Locale-independent.
constexpr bool IsJsonWhiteSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The first offset at or after `offset` that is not white space (json.size()
// when there is none).
std::size_t SkipJsonWhiteSpace(std::string_view json, std::size_t offset);

// The offset of the first double quote at or after `body_start` that is not
// escaped (a backslash skips the byte after it); nothing when the string does
// not end.
std::optional<std::size_t> FindJsonStringEnd(std::string_view json, std::size_t body_start);

// The offset just after the colon that follows the first occurrence of
// "key" (the key quoted verbatim, not escaped) with only white space between
// it and the colon. Occurrences not followed by a colon (the key used as a
// value) are passed over. Nothing when there is no such occurrence.
std::optional<std::size_t> FindJsonValueStart(std::string_view json, std::string_view key);

// The unescaped string value of `key`: nothing when the key is not found,
// when its value (after white space) is not a string, or when the string does
// not end. Only the first occurrence of the key with a colon is considered.
std::optional<std::string> ReadJsonString(std::string_view json, std::string_view key);

// The unescaped elements of the string array value of `key`. Empty when the
// key is missing, its value is not an array, or the array holds anything but
// strings. Commas and white space between elements are skipped in any number;
// a string without its closing quote ends the list with the elements before
// it, and so does the end of the text.
std::vector<std::string> ReadJsonStringList(std::string_view json, std::string_view key);

}  // namespace quill
