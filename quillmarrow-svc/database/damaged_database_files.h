// Moving a damaged stats database out of the way, so that the service can
// start on a new one while the damaged bytes stay for whoever wants to
// recover them: the file becomes <file>.damaged-YYYYMMDD-HHMMSS and its
// -wal and -shm follow under the copy's name with the same suffix (where
// SQLite looks for them beside the copy). Naming and retention are those of
// common/damaged_file_copies.h.
#pragma once

#include <string_view>

#include "common/damaged_file_copies.h"

namespace quill {

// Moves the closed database file at `databasePath` (a Windows path) and its
// -wal and -shm, where present, to a new copy name; then makes the moves
// durable and removes all but the newest kKeptDamagedCopies copies with
// their companions (both best effort). When a move fails, what was already
// moved is moved back (a log left beside a new database would be replayed
// into it) and the copy's path is empty. Never throws platform errors.
DamagedFileCopy MoveDamagedDatabaseAside(std::u16string_view databasePath);

}  // namespace quill
