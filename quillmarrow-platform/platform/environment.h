// The process environment as the platform shows it: variable names compared
// without regard to letter case, values as UTF-16, and expansion of %NAME%
// references.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill::platform {

// GetEnvironmentVariableW: the value of the variable, or nothing when it is
// not set. An exact-case match wins; otherwise the first variable whose name
// matches without regard to ASCII letter case.
std::optional<std::u16string> GetEnvironmentVariable(std::u16string_view name);

// SetEnvironmentVariableW for this process: sets the variable, or removes it
// when there is no value. False for an empty name or one holding "=".
bool SetEnvironmentVariable(std::u16string_view name, std::optional<std::u16string_view> value);

// ExpandEnvironmentStringsW: every %NAME% of a set variable is replaced by its
// value; a reference to an unset variable, a lone % and an unclosed %NAME
// stay as they are.
std::u16string ExpandEnvironmentStrings(std::u16string_view text);

}  // namespace quill::platform
