// The description document of a device that answered an SSDP search.
#pragma once

#include <cstddef>

namespace quill {

// Most body bytes kept of one description.
inline constexpr std::size_t kMaxDescriptionBytes = 65536;

// FetchDeviceDescription (declared in discovery/active_discovery.h): a GET
// of the URL when it is plain http and its host is the expected one byte
// for byte (the description must come from the device that answered). Each
// HTTP phase waits at most the timeout (clamped to 1..10000); no proxy, no
// redirect followed. The body whatever the status, at most
// kMaxDescriptionBytes (a body cut there, or by a later failure to ask for
// more, is kept); nothing for any other failure.

}  // namespace quill
