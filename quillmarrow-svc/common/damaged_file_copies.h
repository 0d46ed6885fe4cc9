// The copies of a damaged file that the service keeps beside it, so that
// what the file held is never lost without a trace: <file>.damaged-
// YYYYMMDD-HHMMSS (UTC on the platform's clock, so the names sort by age; a
// copy made in the same second as an earlier one gets "-1" to "-9" after the
// time), the newest kKeptDamagedCopies kept. The configuration load writes
// such a copy before it repairs its file; the database start moves a damaged
// database there.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill {

// How many copies of one file stay in its folder; older ones are removed.
inline constexpr std::size_t kKeptDamagedCopies = 3;

struct DamagedFileCopy {
  std::u16string path;  // the copy; empty when none was made
  platform::Win32Error error = platform::ERROR_SUCCESS;  // why none was made
};

// Makes a copy of `filePath` (a Windows path) under the first free name of
// this second. `place` makes the copy at the path it gets, or returns
// ERROR_FILE_EXISTS, having changed nothing, when something is there
// already; the next name is tried then. Any other error of `place` ends the
// search. Never throws platform errors.
DamagedFileCopy PlaceDamagedCopy(std::u16string_view filePath,
                                 const std::function<platform::Win32Error(const std::u16string& copyPath)>& place);

// Removes all but the newest kKeptDamagedCopies copies of `filePath` from
// its folder, each together with its companions: the copy's path followed
// by one of `companionSuffixes` ("-wal", ...). Best effort.
void PruneDamagedCopies(std::u16string_view filePath, std::span<const std::u16string_view> companionSuffixes = {});

}  // namespace quill
