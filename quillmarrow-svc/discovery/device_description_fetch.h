// The description document of a device that answered an SSDP search.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// Most body bytes kept of one description.
inline constexpr std::size_t kMaxDescriptionBytes = 65536;

// GET of `url` when it is plain http and its host is `expectedHost` byte for
// byte (the description must come from the device that answered). Each HTTP
// phase waits at most `timeoutMs` (clamped to 1..10000); no proxy, no
// redirect followed. The body whatever the status, at most
// kMaxDescriptionBytes (a body cut there, or by a later failure to ask for
// more, is kept); nothing for any other failure.
std::optional<std::string> FetchDeviceDescription(std::string_view url, std::string_view expectedHost, int timeoutMs);

}  // namespace quill
