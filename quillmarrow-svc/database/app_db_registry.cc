// The application registry: provisional identities, review
// acknowledgements and the removal of deleted programs. Registration itself
// is in app_db_registration.cc.
#include <sqlite3.h>

#include <algorithm>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"
#include "platform/error.h"

namespace quill {

namespace {

void SortUnique(std::vector<std::int64_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

// Per-row steps keep their statements in the cache: registration and
// promotion batches run them once per application.
constexpr char kIdentityUpsert[] =
    "INSERT INTO appIdentities(identityKind, identityKey, createdTime, updatedTime) VALUES(?1, ?2, ?3, ?3) "
    "ON CONFLICT(identityKind, identityKey) DO UPDATE SET updatedTime = excluded.updatedTime;";
constexpr char kIdentityLookup[] =
    "SELECT id, removedTime <> 0 FROM appIdentities WHERE identityKind = ?1 AND identityKey = ?2;";
constexpr char kMemberCountRefresh[] =
    "UPDATE appIdentities SET memberCount = (SELECT COUNT(*) FROM apps WHERE apps.appIdentityId = appIdentities.id) "
    "WHERE id IN (SELECT value FROM json_each(?1)) "
    "AND memberCount IS NOT (SELECT COUNT(*) FROM apps WHERE apps.appIdentityId = appIdentities.id);";
constexpr char kIdentityUnarchive[] =
    "UPDATE appIdentities SET removedTime = 0, updatedTime = ?2 WHERE id = ?1 AND removedTime <> 0;";

std::int64_t AppDb::EnsureAppIdentity(std::string_view kind, std::string_view key) {
  if (db_ == nullptr || kind.empty() || key.empty()) return 0;
  Statement& upsert = cache_->Get(db_, kIdentityUpsert, u"Failed to prepare app identity upsert statement");
  upsert.BindUtf8Text(1, kind);
  upsert.BindUtf8Text(2, key);
  upsert.BindInt64(3, UnixTimeNow(), u"Failed to bind app identity timestamp");
  // The upsert's update path leaves the last insert row id alone, so a
  // non-zero value afterwards is the id of a fresh row and only an existing
  // pair needs the lookup.
  sqlite3_set_last_insert_rowid(db_, 0);
  upsert.Step(u"Failed to upsert app identity");
  upsert.Reset();
  const std::int64_t lastRow = sqlite3_last_insert_rowid(db_);
  if (lastRow != 0) return lastRow;
  bool archived = false;
  return FindAppIdentity(kind, key, &archived);
}

std::int64_t AppDb::FindAppIdentity(std::string_view kind, std::string_view key, bool* archived) {
  Statement& lookup = cache_->Get(db_, kIdentityLookup, u"Failed to prepare app identity lookup statement");
  lookup.BindUtf8Text(1, kind);
  lookup.BindUtf8Text(2, key);
  const bool found = lookup.Step(u"Failed to query app identity row id");
  const std::int64_t id = found ? lookup.ColumnInt64(0) : 0;
  *archived = found && lookup.ColumnInt64(1) != 0;
  lookup.Reset();
  if (!found) platform::ThrowHresult(platform::E_FAIL, u"Failed to query app identity row id");
  return id;
}

void AppDb::UnarchiveAppIdentity(std::int64_t appIdentityId) {
  if (db_ == nullptr || appIdentityId <= 0) return;
  Statement& unarchive = cache_->Get(db_, kIdentityUnarchive, u"Failed to prepare app identity unarchive statement");
  unarchive.BindInt64(1, appIdentityId, u"Failed to bind app identity unarchive id");
  unarchive.BindInt64(2, UnixTimeNow(), u"Failed to bind app identity unarchive timestamp");
  unarchive.Step(u"Failed to unarchive app identity");
  unarchive.Reset();
}

void AppDb::RefreshAppIdentityMemberCounts() {
  if (db_ == nullptr) return;
  // One grouped pass over the members; only rows whose count changed are
  // written.
  ExecSql(db_,
          "UPDATE appIdentities SET memberCount = counts.n FROM "
          "(SELECT i.id AS id, COUNT(a.id) AS n FROM appIdentities i LEFT JOIN apps a ON a.appIdentityId = i.id "
          "GROUP BY i.id) AS counts "
          "WHERE appIdentities.id = counts.id AND appIdentities.memberCount IS NOT counts.n;",
          u"Failed to refresh app identity member counts");
}

void AppDb::RefreshAppIdentityMemberCounts(std::vector<std::int64_t> identityIds) {
  if (db_ == nullptr || identityIds.empty()) return;
  SortUnique(identityIds);
  std::string list = "[";
  for (std::int64_t id : identityIds) {
    if (list.size() > 1) list += ',';
    list += std::to_string(id);
  }
  list += ']';
  // One statement (no transaction of its own beyond SQLite's implicit one),
  // each listed identity counted through the identity index.
  Statement& refresh = cache_->Get(db_, kMemberCountRefresh, u"Failed to refresh app identity member counts");
  refresh.BindUtf8Text(1, list);
  refresh.Step(u"Failed to refresh app identity member counts");
  refresh.Reset();
}

std::vector<std::int64_t> AppDb::GetNewAppIds() {
  std::lock_guard lock(mutex_);
  std::vector<std::int64_t> ids;
  if (db_ == nullptr) return ids;
  Statement query(db_,
                  "SELECT a.id FROM apps a JOIN appIdentities i ON i.id = a.appIdentityId "
                  "WHERE a.removedTime = 0 AND i.removedTime = 0 AND NOT EXISTS "
                  "(SELECT 1 FROM appIdentityAcknowledgements k WHERE k.appIdentityId = a.appIdentityId) "
                  "ORDER BY a.createdTime DESC, a.id DESC;",
                  u"Failed to prepare new apps query");
  while (query.Step(u"Failed to query new apps")) ids.push_back(query.ColumnInt64(0));
  return ids;
}

void AppDb::AcknowledgeApp(const std::vector<std::int64_t>& appIds) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || appIds.empty()) return;
  Statement acknowledge(db_,
                        "INSERT OR IGNORE INTO appIdentityAcknowledgements(appIdentityId, acknowledgedTime) "
                        "SELECT a.appIdentityId, ?2 FROM apps a JOIN appIdentities i ON i.id = a.appIdentityId "
                        "WHERE a.id = ?1 AND a.removedTime = 0 AND i.removedTime = 0;",
                        u"Failed to prepare app acknowledgement");
  TransactionGuard transaction(db_, TransactionForm::Short, u"Failed to begin app acknowledgement");
  const std::int64_t now = UnixTimeNow();
  for (std::int64_t appId : appIds) {
    if (appId <= 0) continue;
    ThrowIfSqliteError(sqlite3_reset(acknowledge.get()), db_, u"Failed to reset app acknowledgement", {});
    acknowledge.BindInt64(1, appId, u"Failed to bind acknowledged app");
    acknowledge.BindInt64(2, now, u"Failed to bind acknowledgement time");
    acknowledge.Step(u"Failed to acknowledge app");
  }
  transaction.Commit(u"Failed to commit app acknowledgement");
}

RemoveDeletedAppsResult AppDb::RemoveDeletedApps(const std::vector<std::int64_t>& appIds) {
  std::lock_guard lock(mutex_);
  RemoveDeletedAppsResult result;
  if (db_ == nullptr) return result;
  std::vector<std::int64_t> ids;
  std::copy_if(appIds.begin(), appIds.end(), std::back_inserter(ids), [](std::int64_t id) { return id > 0; });
  SortUnique(ids);
  if (ids.empty()) return result;

  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin remove deleted apps transaction");
  Statement state(db_,
                  "SELECT a.appIdentityId, COALESCE(m.executableExists, 0), COALESCE(m.executableCheckedTime, 0) "
                  "FROM apps a LEFT JOIN appMetadata m ON m.appId = a.id WHERE a.id = ?1 AND a.removedTime = 0;",
                  u"Failed to prepare deleted app removal query");
  Statement remove(db_,
                   "UPDATE apps SET removedTime = ?2, updatedTime = ?2, localQuotaStartTime = 0, "
                   "localQuotaInboundBytes = 0, localQuotaOutboundBytes = 0, internetQuotaStartTime = 0, "
                   "internetQuotaInboundBytes = 0, internetQuotaOutboundBytes = 0 "
                   "WHERE id = ?1 AND removedTime = 0;",
                   u"Failed to prepare deleted app removal statement");
  Statement members(db_, "SELECT COUNT(*) FROM apps WHERE appIdentityId = ?1 AND removedTime = 0;",
                    u"Failed to prepare visible app identity member query");
  Statement archive(db_,
                    "UPDATE appIdentities SET removedTime = ?2, updatedTime = ?2, localQuotaStartTime = 0, "
                    "localQuotaInboundBytes = 0, localQuotaOutboundBytes = 0, internetQuotaStartTime = 0, "
                    "internetQuotaInboundBytes = 0, internetQuotaOutboundBytes = 0 WHERE id = ?1;",
                    u"Failed to prepare deleted app identity archive statement");
  Statement policy(db_, "DELETE FROM appIdentityFirewallPolicy WHERE appIdentityId = ?1;",
                   u"Failed to prepare deleted app identity firewall policy cleanup");
  const std::int64_t now = UnixTimeNow();

  std::vector<std::int64_t> candidates;
  for (std::int64_t appId : ids) {
    state.Reset();
    state.BindInt64(1, appId, u"Failed to bind deleted app id");
    if (!state.Step(u"Failed to query deleted app removal state")) continue;
    const std::int64_t identityId = state.ColumnInt64(0);
    // Only an executable that was looked for and not found counts as deleted.
    if (identityId <= 0 || state.ColumnInt64(1) != 0 || state.ColumnInt64(2) <= 0) continue;
    remove.Reset();
    remove.BindInt64(1, appId, u"Failed to bind removed app id");
    remove.BindInt64(2, now, u"Failed to bind removed app timestamp");
    remove.Step(u"Failed to remove deleted app");
    result.removedAppIds.push_back(appId);
    candidates.push_back(identityId);
  }
  SortUnique(candidates);
  for (std::int64_t identityId : candidates) {
    members.Reset();
    members.BindInt64(1, identityId, u"Failed to bind visible app identity id");
    members.Step(u"Failed to query visible app identity members");
    if (members.ColumnInt64(0) >= 1) continue;
    archive.Reset();
    archive.BindInt64(1, identityId, u"Failed to bind archived app identity id");
    archive.BindInt64(2, now, u"Failed to bind archived app identity timestamp");
    archive.Step(u"Failed to archive deleted app identity");
    policy.Reset();
    policy.BindInt64(1, identityId, u"Failed to bind archived app identity policy id");
    policy.Step(u"Failed to delete archived app identity firewall policy");
    result.removedAppIdentityIds.push_back(identityId);
  }
  transaction.Commit(u"Failed to commit remove deleted apps transaction");
  return result;
}

}  // namespace quill
