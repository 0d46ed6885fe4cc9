// The copy of a damaged configuration file that a load keeps beside it
// before its repair rewrites the file (common/damaged_file_copies.h names
// and prunes the copies), so that the user's own values are never lost
// without a trace.
#pragma once

#include <string_view>

#include "common/damaged_file_copies.h"

namespace quill {

using DamagedConfigCopy = DamagedFileCopy;

// Writes `contents` (the file's bytes as read) into a new copy of the
// configuration file of `dataFolder` and makes it durable, then removes all
// but the newest kKeptDamagedCopies copies (best effort). On failure nothing
// of the new copy remains. Never throws platform errors.
DamagedConfigCopy KeepDamagedConfigCopy(std::u16string_view dataFolder, std::string_view contents);

}  // namespace quill
