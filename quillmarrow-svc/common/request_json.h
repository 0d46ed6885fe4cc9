#pragma once

// Readers of request parameters beside those of common/json_text.h: integers,
// booleans, integer arrays, arrays of objects and values one object deep.
//
// Like those readers they do not parse the document: they search the text for
// the quoted key (the key is placed between quotes unchanged, not escaped)
// and read what follows, wherever the key stands. They never throw; a value
// that cannot be read is reported as absent (or, inside an integer array, is
// skipped), and the handler decides what absence means. Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// After the first key followed by a colon and white space: an optional '-'
// and the longest run of decimal digits, as a signed 64-bit value. What
// follows the digits is ignored (12.5 reads as 12). Absent for a quoted
// number, a leading '+', a lone '-' or a value outside the 64-bit range.
std::optional<std::int64_t> ReadJsonInt64(std::string_view json, std::string_view key);

// The first occurrence of the quoted key, the first ':' after it, white
// space, then a run of decimal digits (no sign) as a signed 32-bit value.
// `fallback` when any step fails, when no digit follows, when the digits go
// on as a fraction or an exponent ('.', 'e', 'E') or when the value does not
// fit.
std::int32_t ReadJsonInt32(std::string_view json, std::string_view key, std::int32_t fallback);

// After the first key followed by a colon and white space: true or false as
// the next four or five characters; what follows is ignored. Absent
// otherwise (1 and 0 included).
std::optional<bool> ReadJsonBool(std::string_view json, std::string_view key);

// Every integer token of the array value of the first key followed by a
// colon, in text order, duplicates and signs kept: the value must begin, after
// white space, with '['; the tokens are read up to the first ']' after it,
// and anything that is neither a digit nor '-' separates them. A token that
// does not convert (a lone '-', out of range) is skipped. Empty when the key
// is absent, the value is not an array or the array does not end.
std::vector<std::int64_t> ReadJsonInt64Array(std::string_view json, std::string_view key);

// The top-level objects of the array value of the first key followed by a
// colon (after white space the value must begin with '['), each as a view of
// the text from its '{' to its '}' inclusive; other elements are skipped.
// The views live as long as `json`. Absent when the value is not an array or
// the array is unbalanced or does not end (no partial list).
std::optional<std::vector<std::string_view>> ReadJsonObjectList(std::string_view json, std::string_view key);

// The looser form: the first occurrence of the quoted key (whether or not a
// colon follows), the first ':' after it and the first '[' after that,
// wherever they are. Appends the array's top-level objects to `objects`
// without clearing it. False when the key, colon or bracket is missing or the
// array is unbalanced or does not end; objects appended before the failure
// stay in the list.
bool ReadJsonObjectArray(std::string_view json, std::string_view key, std::vector<std::string_view>& objects);

// The string or integer of `key` inside the object after `outerKey`: the
// first occurrence of the quoted outer key, the first ':' after it, the first
// '{' after that and the first '}' after the '{' bound the object that is
// read with ReadJsonString / ReadJsonInt64. An object nested inside it
// therefore cuts it short. Absent when any step fails.
std::optional<std::string> ReadJsonNestedString(std::string_view json, std::string_view outerKey,
                                                std::string_view key);
std::optional<std::int64_t> ReadJsonNestedInt64(std::string_view json, std::string_view outerKey,
                                                std::string_view key);

}  // namespace quill
