// The history of local-network discovery runs: stored when a run starts,
// completed with its counts when it ends.
#include <sqlite3.h>

#include "database/app_db.h"
#include "database/sqlite_access.h"

namespace quill {

namespace {

void BindOptionalText(Statement& statement, int index, const std::string& text, std::u16string_view error) {
  if (text.empty()) {
    statement.BindNull(index, error);
  } else {
    statement.BindUtf8Text(index, text);
  }
}

}  // namespace

std::int64_t AppDb::InsertLocalDiscoveryRun(const LocalDiscoveryRun& run) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  Statement insert(db_,
                   "INSERT INTO localDiscoveryRuns(mode, reason, status, queuedTime, startedTime, startAddress, "
                   "endAddress, maxHosts, probeTimeoutMs, overallTimeoutSeconds, seedCount, candidateHostCount) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);",
                   u"Failed to prepare local discovery run insert");
  insert.BindUtf8Text(1, run.mode);
  insert.BindUtf8Text(2, run.reason);
  insert.BindUtf8Text(3, run.status.empty() ? std::string("running") : run.status);
  insert.BindInt64(4, run.queuedTime, u"Failed to bind discovery run queued time");
  insert.BindInt64(5, run.startedTime, u"Failed to bind discovery run start time");
  BindOptionalText(insert, 6, run.startAddress, u"Failed to bind discovery run start address");
  BindOptionalText(insert, 7, run.endAddress, u"Failed to bind discovery run end address");
  insert.BindInt64(8, run.maxHosts, u"Failed to bind discovery run max hosts");
  insert.BindInt64(9, run.probeTimeoutMs, u"Failed to bind discovery run timeout");
  insert.BindInt64(10, run.overallTimeoutSeconds, u"Failed to bind discovery run overall timeout");
  insert.BindInt64(11, run.seedCount, u"Failed to bind discovery run seed count");
  // A range sweep knows its candidates before it starts.
  insert.BindInt64(12, run.candidateHostCount, u"Failed to bind discovery run candidate count");
  insert.Step(u"Failed to insert local discovery run");
  return sqlite3_last_insert_rowid(db_);
}

void AppDb::CompleteLocalDiscoveryRun(const LocalDiscoveryRun& run) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || run.id <= 0) return;
  Statement update(db_,
                   "UPDATE localDiscoveryRuns SET status = ?2, completedTime = ?3, candidateHostCount = ?4, "
                   "detectionCount = ?5, serviceCount = ?6, metadataCount = ?7, errorMessage = ?8 WHERE id = ?1;",
                   u"Failed to prepare local discovery run completion");
  update.BindInt64(1, run.id, u"Failed to bind discovery run id");
  update.BindUtf8Text(2, run.status.empty() ? std::string("completed") : run.status);
  update.BindInt64(3, run.completedTime, u"Failed to bind discovery run completion time");
  update.BindInt64(4, run.candidateHostCount, u"Failed to bind discovery run candidate count");
  update.BindInt64(5, run.detectionCount, u"Failed to bind discovery run detection count");
  update.BindInt64(6, run.serviceCount, u"Failed to bind discovery run service count");
  update.BindInt64(7, run.metadataCount, u"Failed to bind discovery run metadata count");
  BindOptionalText(update, 8, run.errorMessage, u"Failed to bind discovery run error");
  update.Step(u"Failed to complete local discovery run");
}

}  // namespace quill
