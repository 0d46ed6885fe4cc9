// Small readers and time helpers that the discard, security and device
// files share. Used under the AppDb lock; nothing here leaves the database
// area.
#pragma once

#include <cstdint>

#include "database/sqlite_access.h"
#include "platform/clock.h"

namespace quill {

inline constexpr std::int64_t kDaySeconds = 86400;

// A 100-ns system time as Unix seconds.
inline std::int64_t UnixOf(std::int64_t fileTime) { return platform::FileTimeToUnixSeconds(fileTime); }

// An integer column known to fit 32 bits.
inline std::int32_t Int32(const Statement& row, int column) {
  return static_cast<std::int32_t>(row.ColumnInt64(column));
}

// The 100-ns time `seconds` before `now` (also 100-ns).
inline std::int64_t WindowStart(std::int64_t now, std::int32_t seconds) {
  return now - std::int64_t{seconds} * 10'000'000;
}

}  // namespace quill
