// Stored firewall decisions of application identities and the approvals
// still waiting for one.
#include <sqlite3.h>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"

namespace quill {

namespace {

constexpr std::size_t kKeptEndpoints = 5;

bool Decides(std::int32_t action) { return action == kFwActionAllow || action == kFwActionDeny; }

AppIdentityFirewallPolicy ReadPolicy(const Statement& statement) {
  AppIdentityFirewallPolicy policy;
  policy.appIdentityId = statement.ColumnInt64(0);
  policy.fwActionIn = static_cast<std::int32_t>(statement.ColumnInt64(1));
  policy.fwActionOut = static_cast<std::int32_t>(statement.ColumnInt64(2));
  policy.updatedTime = statement.ColumnInt64(3);
  return policy;
}

// Writes or deletes the policy row; the rows changed.
int StorePolicy(sqlite3* db, std::int64_t id, std::int32_t in, std::int32_t out) {
  if (in == kFwActionNone && out == kFwActionNone) {
    Statement remove(db, "DELETE FROM appIdentityFirewallPolicy WHERE appIdentityId = ?1;",
                     u"Failed to prepare app identity firewall policy delete");
    remove.BindInt64(1, id, u"Failed to bind app identity firewall policy delete id");
    remove.Step(u"Failed to set app identity firewall policy");
    return sqlite3_changes(db);
  }
  Statement upsert(db,
                   "INSERT INTO appIdentityFirewallPolicy(appIdentityId, fwActionIn, fwActionOut, updatedTime) "
                   "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(appIdentityId) DO UPDATE SET "
                   "fwActionIn = excluded.fwActionIn, fwActionOut = excluded.fwActionOut, "
                   "updatedTime = excluded.updatedTime;",
                   u"Failed to prepare app identity firewall policy upsert");
  upsert.BindInt64(1, id, u"Failed to bind app identity firewall policy id");
  upsert.BindInt64(2, in, u"Failed to bind inbound app identity firewall policy");
  upsert.BindInt64(3, out, u"Failed to bind outbound app identity firewall policy");
  upsert.BindInt64(4, UnixTimeNow(), u"Failed to bind app identity firewall policy update time");
  upsert.Step(u"Failed to set app identity firewall policy");
  return sqlite3_changes(db);
}

void ClearAnsweredDirections(sqlite3* db, std::int64_t id, std::int32_t in, std::int32_t out) {
  Statement clear(db,
                  "UPDATE pendingFirewallApprovals SET "
                  "inbound = CASE WHEN ?2 IN (?4, ?5) THEN 0 ELSE inbound END, "
                  "outbound = CASE WHEN ?3 IN (?4, ?5) THEN 0 ELSE outbound END "
                  "WHERE appIdentityId = ?1;",
                  u"Failed to prepare pending firewall approval policy reconciliation");
  clear.BindInt64(1, id, u"Failed to bind pending approval identity id");
  clear.BindInt64(2, in, u"Failed to bind pending approval inbound policy");
  clear.BindInt64(3, out, u"Failed to bind pending approval outbound policy");
  clear.BindInt64(4, kFwActionAllow, u"Failed to bind pending approval permit action");
  clear.BindInt64(5, kFwActionDeny, u"Failed to bind pending approval block action");
  clear.Step(u"Failed to reconcile pending firewall approval directions");

  Statement cleanup(db,
                    "DELETE FROM pendingFirewallApprovals WHERE appIdentityId = ?1 AND inbound = 0 AND outbound = 0;",
                    u"Failed to prepare resolved pending firewall approval cleanup");
  cleanup.BindInt64(1, id, u"Failed to bind resolved pending approval identity id");
  cleanup.Step(u"Failed to remove resolved pending firewall approval");
}

// The request's directions that no stored decision answers yet.
void DropAnsweredDirections(sqlite3* db, std::int64_t id, bool& inbound, bool& outbound) {
  Statement guard(db, "SELECT fwActionIn, fwActionOut FROM appIdentityFirewallPolicy WHERE appIdentityId = ?1;",
                  u"Failed to prepare pending approval policy guard");
  guard.BindInt64(1, id, u"Failed to bind pending approval policy guard identity");
  if (!guard.Step(u"Failed to query pending approval policy guard")) return;
  if (Decides(static_cast<std::int32_t>(guard.ColumnInt64(0)))) inbound = false;
  if (Decides(static_cast<std::int32_t>(guard.ColumnInt64(1)))) outbound = false;
}

bool ApprovalExists(sqlite3* db, std::int64_t id) {
  Statement exists(db, "SELECT 1 FROM pendingFirewallApprovals WHERE appIdentityId = ?1;",
                   u"Failed to prepare pending firewall approval existence query");
  exists.BindInt64(1, id, u"Failed to bind pending approval existence identity id");
  return exists.Step(u"Failed to query pending firewall approval existence");
}

void MergeApproval(sqlite3* db, const PendingFirewallApproval& request, bool inbound, bool outbound) {
  Statement upsert(db,
                   "INSERT INTO pendingFirewallApprovals(appIdentityId, appId, appPath, firstSeen, lastSeen, "
                   "inbound, outbound, protocol, attemptCount) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                   "ON CONFLICT(appIdentityId) DO UPDATE SET "
                   "appId = CASE WHEN excluded.appId > 0 THEN excluded.appId ELSE appId END, "
                   "appPath = CASE WHEN excluded.appPath <> '' THEN excluded.appPath ELSE appPath END, "
                   "lastSeen = MAX(lastSeen, excluded.lastSeen), "
                   "inbound = MAX(inbound, excluded.inbound), outbound = MAX(outbound, excluded.outbound), "
                   "protocol = excluded.protocol, attemptCount = attemptCount + excluded.attemptCount;",
                   u"Failed to prepare pending firewall approval upsert");
  upsert.BindInt64(1, request.appIdentityId, u"Failed to bind pending approval identity id");
  upsert.BindInt64(2, request.appId, u"Failed to bind pending approval app id");
  upsert.BindUtf16Text(3, request.appPath);
  upsert.BindInt64(4, request.firstSeen, u"Failed to bind pending approval first seen");
  upsert.BindInt64(5, request.lastSeen, u"Failed to bind pending approval last seen");
  upsert.BindInt64(6, inbound ? 1 : 0, u"Failed to bind pending approval inbound state");
  upsert.BindInt64(7, outbound ? 1 : 0, u"Failed to bind pending approval outbound state");
  upsert.BindInt64(8, request.protocol, u"Failed to bind pending approval protocol");
  upsert.BindInt64(9, request.attemptCount == 0 ? 1 : request.attemptCount,
                   u"Failed to bind pending approval attempt count");
  upsert.Step(u"Failed to upsert pending firewall approval");
}

void StoreEndpoints(sqlite3* db, const PendingFirewallApproval& request) {
  Statement upsert(db,
                   "INSERT INTO pendingFirewallApprovalEndpoints(appIdentityId, endpoint, lastSeen) "
                   "VALUES(?1, ?2, ?3) ON CONFLICT(appIdentityId, endpoint) DO UPDATE SET "
                   "lastSeen = excluded.lastSeen;",
                   u"Failed to prepare pending firewall endpoint upsert");
  for (const std::string& endpoint : request.endpoints) {
    if (endpoint.empty()) continue;
    upsert.Reset();
    upsert.BindInt64(1, request.appIdentityId, u"Failed to bind pending endpoint identity id");
    upsert.BindUtf8Text(2, endpoint);
    upsert.BindInt64(3, request.lastSeen, u"Failed to bind pending endpoint timestamp");
    upsert.Step(u"Failed to upsert pending firewall endpoint");
  }
  Statement prune(db,
                  "DELETE FROM pendingFirewallApprovalEndpoints WHERE appIdentityId = ?1 AND endpoint NOT IN ("
                  "SELECT endpoint FROM pendingFirewallApprovalEndpoints WHERE appIdentityId = ?1 "
                  "ORDER BY lastSeen DESC, endpoint ASC LIMIT 5);",
                  u"Failed to prepare pending firewall endpoint pruning");
  prune.BindInt64(1, request.appIdentityId, u"Failed to bind pending endpoint pruning identity id");
  prune.Step(u"Failed to prune pending firewall endpoints");
}

constexpr char kApprovalsNewestFirst[] =
    "SELECT appIdentityId, appId, appPath, firstSeen, lastSeen, inbound, outbound, protocol, "
    "attemptCount FROM pendingFirewallApprovals ORDER BY lastSeen DESC, appIdentityId ASC;";

PendingFirewallApproval ReadApproval(const Statement& query) {
  PendingFirewallApproval approval;
  approval.appIdentityId = query.ColumnInt64(0);
  approval.appId = query.ColumnInt64(1);
  approval.appPath = query.ColumnUtf16(2);
  approval.firstSeen = query.ColumnInt64(3);
  approval.lastSeen = query.ColumnInt64(4);
  approval.inbound = query.ColumnInt64(5) != 0;
  approval.outbound = query.ColumnInt64(6) != 0;
  approval.protocol = static_cast<std::int32_t>(query.ColumnInt64(7));
  approval.attemptCount = query.ColumnInt64(8);
  return approval;
}

}  // namespace

std::vector<AppIdentityFirewallPolicy> AppDb::GetAppIdentityFirewallPolicies() {
  std::lock_guard lock(mutex_);
  std::vector<AppIdentityFirewallPolicy> policies;
  if (db_ == nullptr) return policies;
  Statement query(db_, "SELECT appIdentityId, fwActionIn, fwActionOut, updatedTime FROM appIdentityFirewallPolicy;",
                  u"Failed to prepare app identity firewall policy query");
  while (query.Step(u"Failed to query app identity firewall policies")) policies.push_back(ReadPolicy(query));
  return policies;
}

std::optional<AppIdentityFirewallPolicy> AppDb::GetAppIdentityFirewallPolicy(std::int64_t appIdentityId) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || appIdentityId < 1) return std::nullopt;
  Statement query(db_,
                  "SELECT appIdentityId, fwActionIn, fwActionOut, updatedTime FROM appIdentityFirewallPolicy "
                  "WHERE appIdentityId = ?1;",
                  u"Failed to prepare app identity firewall policy lookup");
  query.BindInt64(1, appIdentityId, u"Failed to bind app identity firewall policy id");
  if (!query.Step(u"Failed to query app identity firewall policy")) return std::nullopt;
  return ReadPolicy(query);
}

bool AppDb::SetAppIdentityFirewallPolicy(std::int64_t appIdentityId, std::int32_t fwActionIn,
                                         std::int32_t fwActionOut) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || appIdentityId < 1) return false;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin app identity firewall policy transaction");
  const int changed = StorePolicy(db_, appIdentityId, fwActionIn, fwActionOut);
  ClearAnsweredDirections(db_, appIdentityId, fwActionIn, fwActionOut);
  transaction.Commit(u"Failed to commit app identity firewall policy transaction");
  return changed > 0;
}

bool AppDb::UpsertPendingFirewallApproval(const PendingFirewallApproval& request) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || request.appIdentityId < 1 || (!request.inbound && !request.outbound)) return false;
  bool inbound = request.inbound;
  bool outbound = request.outbound;
  // Under the same lock as the write, so no decision can come in between.
  DropAnsweredDirections(db_, request.appIdentityId, inbound, outbound);
  if (!inbound && !outbound) return false;

  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin pending firewall approval transaction");
  const bool existed = ApprovalExists(db_, request.appIdentityId);
  MergeApproval(db_, request, inbound, outbound);
  StoreEndpoints(db_, request);
  transaction.Commit(u"Failed to commit pending firewall approval transaction");
  return !existed;
}

std::vector<PendingFirewallApproval> AppDb::GetPendingFirewallApprovals() {
  std::lock_guard lock(mutex_);
  std::vector<PendingFirewallApproval> approvals;
  if (db_ == nullptr) return approvals;
  Statement query(db_, kApprovalsNewestFirst, u"Failed to prepare pending firewall approvals query");
  Statement endpoints(db_,
                      "SELECT endpoint FROM pendingFirewallApprovalEndpoints WHERE appIdentityId = ?1 "
                      "ORDER BY lastSeen DESC, endpoint ASC LIMIT 5;",
                      u"Failed to prepare pending firewall endpoints query");
  while (query.Step(u"Failed to query pending firewall approvals")) {
    PendingFirewallApproval approval = ReadApproval(query);

    endpoints.Reset();
    endpoints.BindInt64(1, approval.appIdentityId, u"Failed to bind pending endpoints identity id");
    while (approval.endpoints.size() < kKeptEndpoints &&
           endpoints.Step(u"Failed to query pending firewall endpoints")) {
      if (!endpoints.ColumnIsNull(0)) approval.endpoints.push_back(endpoints.ColumnUtf8(0));
    }
    approvals.push_back(std::move(approval));
  }
  return approvals;
}

std::vector<PendingFirewallApproval> AppDb::GetPendingFirewallApprovalsWithoutEndpoints() {
  std::lock_guard lock(mutex_);
  std::vector<PendingFirewallApproval> approvals;
  if (db_ == nullptr) return approvals;
  Statement& query = cache_->Get(db_, kApprovalsNewestFirst, u"Failed to prepare pending firewall approvals query");
  while (query.Step(u"Failed to query pending firewall approvals")) approvals.push_back(ReadApproval(query));
  return approvals;
}

bool AppDb::IsFirewallApprovalPending(std::int64_t appIdentityId) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || appIdentityId < 1) return false;
  return ApprovalExists(db_, appIdentityId);
}

bool AppDb::DeletePendingFirewallApproval(std::int64_t appIdentityId) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || appIdentityId < 1) return false;
  Statement remove(db_, "DELETE FROM pendingFirewallApprovals WHERE appIdentityId = ?1;",
                   u"Failed to prepare pending firewall approval delete");
  remove.BindInt64(1, appIdentityId, u"Failed to bind pending approval delete identity id");
  remove.Step(u"Failed to delete pending firewall approval");
  return sqlite3_changes(db_) > 0;
}

std::int64_t AppDb::CountPendingFirewallApprovals() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  Statement count(db_, "SELECT COUNT(*) FROM pendingFirewallApprovals;",
                  u"Failed to prepare pending firewall approval count query");
  return count.Step(u"Failed to count pending firewall approvals") ? count.ColumnInt64(0) : 0;
}

std::int64_t AppDb::ReconcilePendingFirewallApprovals() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin pending firewall approval reconciliation");
  // An identity without a policy row has nothing decided: the join skips it.
  Statement clear(db_,
                  "UPDATE pendingFirewallApprovals AS a SET "
                  "inbound = CASE WHEN p.fwActionIn IN (?1, ?2) THEN 0 ELSE a.inbound END, "
                  "outbound = CASE WHEN p.fwActionOut IN (?1, ?2) THEN 0 ELSE a.outbound END "
                  "FROM appIdentityFirewallPolicy AS p WHERE p.appIdentityId = a.appIdentityId AND "
                  "((a.inbound <> 0 AND p.fwActionIn IN (?1, ?2)) OR (a.outbound <> 0 AND p.fwActionOut IN (?1, ?2)));",
                  u"Failed to prepare all pending firewall approvals reconciliation");
  clear.BindInt64(1, kFwActionAllow, u"Failed to bind pending approvals permit action");
  clear.BindInt64(2, kFwActionDeny, u"Failed to bind pending approvals block action");
  clear.Step(u"Failed to reconcile all pending firewall approval directions");
  const std::int64_t changed = sqlite3_changes(db_);

  Statement cleanup(db_, "DELETE FROM pendingFirewallApprovals WHERE inbound = 0 AND outbound = 0;",
                    u"Failed to remove fully resolved pending firewall approvals");
  cleanup.Step(u"Failed to remove fully resolved pending firewall approvals");
  const std::int64_t deleted = sqlite3_changes(db_);
  transaction.Commit(u"Failed to commit pending firewall approval reconciliation");
  return changed + deleted;
}

}  // namespace quill
