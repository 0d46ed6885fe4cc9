// The cache of account names of the user SIDs seen in connection rows.
#include "database/app_db.h"
#include "database/sqlite_access.h"

namespace quill {

std::vector<UserNameRecord> AppDb::GetUserNames() {
  std::lock_guard lock(mutex_);
  std::vector<UserNameRecord> users;
  if (db_ == nullptr) return users;
  Statement query(db_, "SELECT sid, name, lastLookupTime, updatedTime FROM users WHERE sid <> '' ORDER BY sid;",
                  u"Failed to prepare user name query");
  while (query.Step(u"Failed to query user names")) {
    users.push_back(UserNameRecord{query.ColumnUtf16(0), query.ColumnUtf16(1), query.ColumnInt64(2),
                                   query.ColumnInt64(3)});
  }
  return users;
}

void AppDb::UpsertUserNames(const std::vector<UserNameRecord>& records) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || records.empty()) return;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin SQLite user name transaction");
  Statement upsert(db_,
                   "INSERT INTO users(sid, name, lastLookupTime, updatedTime) VALUES(?1, ?2, ?3, ?4) "
                   "ON CONFLICT(sid) DO UPDATE SET name = excluded.name, lastLookupTime = excluded.lastLookupTime, "
                   "updatedTime = excluded.updatedTime;",
                   u"Failed to prepare user name upsert statement");
  for (const UserNameRecord& record : records) {
    if (record.sid.empty()) continue;
    upsert.Reset();
    upsert.BindUtf16Text(1, record.sid);
    upsert.BindUtf16Text(2, record.name);
    upsert.BindInt64(3, record.lastLookupTime, u"Failed to bind user name lookup time");
    upsert.BindInt64(4, record.updatedTime, u"Failed to bind user name update time");
    upsert.Step(u"Failed to upsert user name");
  }
  transaction.Commit(u"Failed to commit SQLite user name transaction");
}

}  // namespace quill
