// The warning that a pipe client was admitted although the revocation of
// its signature could not be checked. A machine offline for longer than its
// revocation list's lifetime admits every client so, so the warning goes to
// the log (and with it to the event log) at most once an hour of the
// platform clock; admissions in between are not logged.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/status.h"

namespace quill {

inline constexpr std::chrono::hours kUncheckedRevocationWarningInterval{1};

// Logs the warning for the client `pid` with the image `image`, unless it
// was logged less than an hour ago. `code` is the revocation check's result
// (CRYPT_E_NO_REVOCATION_CHECK or CRYPT_E_REVOCATION_OFFLINE). Any thread;
// one hour for the whole process.
void WarnOfUncheckedRevocation(std::uint32_t pid, std::u16string_view image, platform::HRESULT code);

}  // namespace quill
