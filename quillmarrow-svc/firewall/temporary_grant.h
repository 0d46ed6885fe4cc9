// A temporary allow of one application identity, and the labels of the
// durations it may last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quill {

inline constexpr std::string_view kUntilExitDuration = "untilExit";

struct TemporaryGrant {
  std::int64_t appIdentityId = 0;
  std::int64_t grantedAtUnix = 0;
  std::int64_t expiresAtUnix = 0;   // 0 for "untilExit"
  std::uint64_t grantedAtTick = 0;  // milliseconds of the tick count
  std::uint64_t expiresAtTick = 0;  // 0 for "untilExit"
  std::string duration;             // the label as received
};

// The seconds of a label of the duration ladder ("5m", "1h", "15m", "30m",
// "3h", "6h", "12h"; exact and case-sensitive); nothing for any other text,
// "untilExit" included.
std::optional<std::int64_t> TemporaryDurationSeconds(std::string_view label);

}  // namespace quill
