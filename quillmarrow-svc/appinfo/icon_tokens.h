// Application icon tokens ("app:{id}:{revision}") and the names of their
// cache files in the service data folder (icons\apps). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The application id of an "app:" token: digits before a second ":", above
// 0 and within 64 bits; nothing otherwise ("default:win32", "app:0:1",
// "app:42").
std::optional<std::int64_t> ParseAppIconToken(std::string_view token);

// <data folder>\icons\apps\<token with ":" as "_">[-v2]-<size>.png; the
// data folder's error passes to the caller.
std::u16string IconCachePath(std::string_view token, std::int32_t size, bool plainName);

// The token is the application's and one of its cache files (16, 24, 48
// named, 32 to 256 plain) exists.
bool IsCachedAppIconToken(std::string_view token, std::int64_t appId);

}  // namespace quill
