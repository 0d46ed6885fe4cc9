// The copies of a damaged configuration file that a load keeps beside it
// before its repair rewrites the file, so that the user's own values are
// never lost without a trace: <config file>.damaged-YYYYMMDD-HHMMSS (UTC on
// the platform's clock, so the names sort by age), the newest few kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill {

// How many damaged copies stay in the data folder; older ones are removed.
inline constexpr std::size_t kKeptDamagedConfigCopies = 3;

struct DamagedConfigCopy {
  std::u16string path;  // the copy; empty when none was written
  platform::Win32Error error = platform::ERROR_SUCCESS;  // why none was written
};

// Writes `contents` (the file's bytes as read) into a new copy in
// `dataFolder` and makes it durable; a copy made in the same second as an
// earlier one gets "-1" to "-9" after the time. Then removes all but the
// newest kKeptDamagedConfigCopies copies (best effort). On failure nothing of
// the new copy remains. Never throws platform errors.
DamagedConfigCopy KeepDamagedConfigCopy(std::u16string_view dataFolder, std::string_view contents);

}  // namespace quill
