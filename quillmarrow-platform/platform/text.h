// UTF-16 text as the platform keeps it (char16_t; wchar_t is 32-bit here),
// conversions to and from UTF-8, and the one case mapping the system uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::platform {

// What a conversion does with input that is not valid in its encoding (a lone
// surrogate in UTF-16; an invalid or overlong sequence in UTF-8).
enum class InvalidInput {
  Replace,  // each invalid unit becomes U+FFFD: the platform's default behaviour
  Fail,     // the conversion fails: the platform's strict mode
};

// The halves of a UTF-16 surrogate pair.
constexpr bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends the UTF-8 bytes of one code point (at most U+10FFFF). A surrogate
// is encoded like any other code point, as three bytes; callers that must
// not produce them check first.
void AppendUtf8(std::string& out, char32_t codePoint);

// Replace mode never fails.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Fail mode: no value for invalid input; an empty input gives an empty text.
std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view text);
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view text);

// The platform's simple upper-case mapping of one UTF-16 unit (the mapping
// behind ordinal case-insensitive comparison). Surrogates map to themselves.
char16_t ToUpperUnit(char16_t unit);
std::u16string ToUpper(std::u16string_view text);
// The simple lower-case mapping, likewise.
char16_t ToLowerUnit(char16_t unit);
std::u16string ToLower(std::u16string_view text);

// Ordinal comparison after ToUpperUnit of each unit: <0, 0 or >0.
int CompareOrdinalIgnoreCase(std::u16string_view a, std::u16string_view b);
bool EqualsOrdinalIgnoreCase(std::u16string_view a, std::u16string_view b);

// ASCII only: A-Z and a-z, every other unit unchanged.
std::u16string AsciiLower(std::u16string_view text);
std::string AsciiLower(std::string_view text);

}  // namespace quill::platform
