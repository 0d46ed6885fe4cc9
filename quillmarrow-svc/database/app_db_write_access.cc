// Whether another connection holds the database's write lock.
#include <sqlite3.h>

#include "database/app_db.h"

namespace quill {

AppDb::WriteAccess AppDb::AwaitWriteAccess() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return WriteAccess::Failed;
  // Waits in the busy handler, which returns as soon as the lock ends.
  const int result = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
  if (result == SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
    return WriteAccess::Free;
  }
  const int primary = result & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? WriteAccess::Locked : WriteAccess::Failed;
}

}  // namespace quill
