// Moving an application to its promoted identity, with the acknowledgement,
// firewall decision, pending approval and statistics of the old identity
// (inside UpsertAppMetadata's lock and transaction), and the later sweep of
// statistics left on provisional identities without members.
#include <fmt/format.h>

#include <map>

#include "database/app_db.h"
#include "database/app_identity_keys.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"
#include "platform/text.h"
#include "common/text_conversion.h"

namespace quill {

namespace {

constexpr std::int64_t kPermitAction = 1;
constexpr std::int64_t kBlockAction = 2;

// The first rule that applies: system, service SID, package family, package
// SID, signed program family, then the SID and path.
AppIdentityChoice PromotedIdentity(const AppMetadataRecord& record) {
  if (record.path == u"SYSTEM") return {"system", "SYSTEM"};
  if (record.sidType == "service" && !record.sid.empty()) return {"service", "serviceSid:" + LowerUtf8(record.sid)};
  const std::string fileName = WideToUtf8(FileNameLower(record.path));
  if (!record.packageFamilyName.empty()) {
    return {"package", fmt::format("packageFamily:{}|exe:{}",
                                   platform::AsciiLower(std::string_view(record.packageFamilyName)), fileName)};
  }
  if (record.sidType == "package" && !record.sid.empty()) {
    return {"package", fmt::format("packageSid:{}|exe:{}", LowerUtf8(record.sid), fileName)};
  }
  if (std::optional<FamilyIdentityValue> family = FamilyIdentity(record)) return {"win32Signed", family->key};
  return {"path", PathIdentityKey(record.sid, record.path)};
}

// Runs a statement taking (old identity, new identity).
void RunPair(sqlite3* db, const char* sql, std::int64_t oldId, std::int64_t newId, std::u16string_view prepareError,
             std::u16string_view oldError, std::u16string_view newError, std::u16string_view stepError) {
  Statement statement(db, sql, prepareError);
  statement.BindInt64(1, oldId, oldError);
  statement.BindInt64(2, newId, newError);
  statement.Step(stepError);
}

void RunSingle(sqlite3* db, const char* sql, std::int64_t id, std::u16string_view prepareError,
               std::u16string_view bindError, std::u16string_view stepError) {
  Statement statement(db, sql, prepareError);
  statement.BindInt64(1, id, bindError);
  statement.Step(stepError);
}

// Where the statistics of a provisional identity belong: the current
// identity of the applications it was computed for, unless they disagree.
struct SweepTarget {
  std::int64_t identityId = 0;
  bool ambiguous = false;
};

// Provisional identity id -> target, ascending.
std::map<std::int64_t, SweepTarget> ProvisionalTargets(sqlite3* db) {
  std::map<std::int64_t, SweepTarget> targets;
  Statement apps(db, "SELECT id, appIdentityId, sid, path, sidType FROM apps;",
                 u"Failed to prepare promoted app identity candidates");
  Statement lookup(db, "SELECT id FROM appIdentities WHERE identityKind = ?1 AND identityKey = ?2;",
                   u"Failed to prepare provisional app identity lookup");
  while (apps.Step(u"Failed to query promoted app identity candidates")) {
    const std::int64_t current = apps.ColumnInt64(1);
    const AppIdentityChoice provisional =
        IdentityFromSidAndPath(apps.ColumnUtf16(2), apps.ColumnUtf8(4), apps.ColumnUtf16(3));
    lookup.Reset();
    lookup.BindUtf8Text(1, provisional.kind);
    lookup.BindUtf8Text(2, provisional.key);
    if (!lookup.Step(u"Failed to query provisional app identity")) continue;
    const std::int64_t provisionalId = lookup.ColumnInt64(0);
    if (provisionalId <= 0 || provisionalId == current) continue;
    const auto [entry, added] = targets.try_emplace(provisionalId, SweepTarget{current, false});
    if (!added && entry->second.identityId != current) entry->second.ambiguous = true;
  }
  return targets;
}

std::int64_t MemberCount(sqlite3* db, std::int64_t identityId) {
  Statement count(db, "SELECT COUNT(*) FROM apps WHERE appIdentityId = ?1;",
                  u"Failed to prepare provisional app identity member count");
  count.BindInt64(1, identityId, u"Failed to bind provisional app identity member count");
  count.Step(u"Failed to query provisional app identity member count");
  return count.ColumnInt64(0);
}

// Moves every statistics row of `from` to `to`; true when any row moved.
bool SweepStatistics(sqlite3* db, std::int64_t from, std::int64_t to) {
  RunPair(db,
          "INSERT INTO appStats(bucketStart, appIdentityId, zone, inboundBytes, outboundBytes) "
          "SELECT bucketStart, ?2, zone, SUM(inboundBytes), SUM(outboundBytes) FROM appStats "
          "WHERE appIdentityId = ?1 GROUP BY bucketStart, zone "
          "ON CONFLICT(bucketStart, appIdentityId, zone) DO UPDATE SET "
          "inboundBytes = appStats.inboundBytes + excluded.inboundBytes, "
          "outboundBytes = appStats.outboundBytes + excluded.outboundBytes;",
          from, to, u"Failed to prepare promoted app stats merge", u"Failed to bind provisional stats identity",
          u"Failed to bind promoted stats identity", u"Failed to merge promoted app stats");
  RunSingle(db, "DELETE FROM appStats WHERE appIdentityId = ?1;", from,
            u"Failed to prepare provisional app stats cleanup",
            u"Failed to bind provisional app stats cleanup identity", u"Failed to remove provisional app stats");
  const int deleted = sqlite3_changes(db);
  RunPair(db, "UPDATE cnnStats SET appIdentityId = ?2 WHERE appIdentityId = ?1;", from, to,
          u"Failed to prepare promoted CNN stats update", u"Failed to bind provisional CNN stats identity",
          u"Failed to bind promoted CNN stats identity", u"Failed to update promoted CNN stats identity");
  const int changed = sqlite3_changes(db);
  return deleted > 0 || changed > 0;
}

}  // namespace

std::int64_t AppDb::EnsurePromotedAppIdentity(const AppMetadataRecord& record) {
  const AppIdentityChoice choice = PromotedIdentity(record);
  return EnsureAppIdentity(choice.kind, choice.key);
}

std::int64_t AppDb::MoveAppToIdentity(std::int64_t appId, std::int64_t newId) {
  if (db_ == nullptr || appId <= 0 || newId <= 0) return 0;
  Statement current(db_, "SELECT appIdentityId FROM apps WHERE id = ?1;", u"Failed to prepare current app identity query");
  current.BindInt64(1, appId, u"Failed to bind app id for identity query");
  if (!current.Step(u"Failed to query current app identity")) return 0;
  const std::int64_t oldId = current.ColumnInt64(0);
  if (oldId == newId) return 0;

  Statement count(db_, "SELECT COUNT(*) FROM apps WHERE appIdentityId = ?1;",
                  u"Failed to prepare app identity member count query");
  count.BindInt64(1, oldId, u"Failed to bind old app identity id");
  count.Step(u"Failed to query old app identity member count");
  const std::int64_t oldCount = count.ColumnInt64(0);

  RunPair(db_,
          "INSERT OR IGNORE INTO appIdentityAcknowledgements(appIdentityId, acknowledgedTime) "
          "SELECT ?2, acknowledgedTime FROM appIdentityAcknowledgements WHERE appIdentityId = ?1;",
          oldId, newId, u"Failed to prepare app acknowledgement promotion",
          u"Failed to bind previous acknowledgement identity", u"Failed to bind promoted acknowledgement identity",
          u"Failed to preserve app acknowledgement");

  const std::int64_t now = UnixTimeNow();
  {
    Statement move(db_, "UPDATE apps SET appIdentityId = ?2, updatedTime = ?3 WHERE id = ?1 AND appIdentityId <> ?2;",
                   u"Failed to prepare app identity move statement");
    move.BindInt64(1, appId, u"Failed to bind app identity move app id");
    move.BindInt64(2, newId, u"Failed to bind app identity move identity id");
    move.BindInt64(3, now, u"Failed to bind app identity move timestamp");
    move.Step(u"Failed to move app to identity");
  }
  {
    Statement merge(db_,
                    "INSERT INTO appIdentityFirewallPolicy(appIdentityId, fwActionIn, fwActionOut, updatedTime) "
                    "SELECT ?2, fwActionIn, fwActionOut, ?3 FROM appIdentityFirewallPolicy WHERE appIdentityId = ?1 "
                    "AND NOT EXISTS (SELECT 1 FROM appIdentityFirewallPolicy WHERE appIdentityId = ?2);",
                    u"Failed to prepare app identity firewall policy merge");
    merge.BindInt64(1, oldId, u"Failed to bind old firewall policy identity");
    merge.BindInt64(2, newId, u"Failed to bind new firewall policy identity");
    merge.BindInt64(3, now, u"Failed to bind merged firewall policy timestamp");
    merge.Step(u"Failed to merge app identity firewall policy");
  }
  // The members that stay behind keep the user's decision; it goes only
  // with the last member.
  if (oldCount == 1) {
    RunSingle(db_, "DELETE FROM appIdentityFirewallPolicy WHERE appIdentityId = ?1;", oldId,
              u"Failed to prepare old app identity firewall policy delete",
              u"Failed to bind old firewall policy delete identity",
              u"Failed to delete old app identity firewall policy");
  }

  MovePendingApproval(appId, oldId, newId, oldCount);
  if (oldId > 0 && oldCount == 1) MoveStatistics(appId, oldId, newId);
  return oldId;
}

void AppDb::MovePendingApproval(std::int64_t appId, std::int64_t oldId, std::int64_t newId, std::int64_t oldCount) {
  {
    Statement query(db_, "SELECT appId FROM pendingFirewallApprovals WHERE appIdentityId = ?1;",
                    u"Failed to prepare pending approval identity-move query");
    query.BindInt64(1, oldId, u"Failed to bind old pending approval identity");
    if (!query.Step(u"Failed to query pending approval identity-move state")) return;
    // With other members left, the approval follows only the application
    // that raised it.
    if (oldCount != 1 && query.ColumnInt64(0) != appId) return;
  }
  RunPair(db_,
          "INSERT INTO pendingFirewallApprovals(appIdentityId, appId, appPath, firstSeen, lastSeen, inbound, outbound, "
          "protocol, attemptCount) "
          "SELECT ?2, appId, appPath, firstSeen, lastSeen, inbound, outbound, protocol, attemptCount "
          "FROM pendingFirewallApprovals WHERE appIdentityId = ?1 "
          "ON CONFLICT(appIdentityId) DO UPDATE SET "
          "appId = CASE WHEN excluded.lastSeen >= pendingFirewallApprovals.lastSeen THEN excluded.appId "
          "ELSE pendingFirewallApprovals.appId END, "
          "appPath = CASE WHEN excluded.lastSeen >= pendingFirewallApprovals.lastSeen THEN excluded.appPath "
          "ELSE pendingFirewallApprovals.appPath END, "
          "protocol = CASE WHEN excluded.lastSeen >= pendingFirewallApprovals.lastSeen THEN excluded.protocol "
          "ELSE pendingFirewallApprovals.protocol END, "
          "firstSeen = MIN(pendingFirewallApprovals.firstSeen, excluded.firstSeen), "
          "lastSeen = MAX(pendingFirewallApprovals.lastSeen, excluded.lastSeen), "
          "inbound = MAX(pendingFirewallApprovals.inbound, excluded.inbound), "
          "outbound = MAX(pendingFirewallApprovals.outbound, excluded.outbound), "
          "attemptCount = pendingFirewallApprovals.attemptCount + excluded.attemptCount;",
          oldId, newId, u"Failed to prepare pending approval identity merge",
          u"Failed to bind old pending approval merge identity", u"Failed to bind new pending approval merge identity",
          u"Failed to merge pending firewall approval identity");
  RunPair(db_,
          "INSERT INTO pendingFirewallApprovalEndpoints(appIdentityId, endpoint, lastSeen) "
          "SELECT ?2, endpoint, lastSeen FROM pendingFirewallApprovalEndpoints WHERE appIdentityId = ?1 "
          "ON CONFLICT(appIdentityId, endpoint) DO UPDATE SET "
          "lastSeen = MAX(pendingFirewallApprovalEndpoints.lastSeen, excluded.lastSeen);",
          oldId, newId, u"Failed to prepare pending approval endpoint identity merge",
          u"Failed to bind old pending endpoint identity", u"Failed to bind new pending endpoint identity",
          u"Failed to merge pending firewall approval endpoints");
  RunSingle(db_, "DELETE FROM pendingFirewallApprovals WHERE appIdentityId = ?1;", oldId,
            u"Failed to prepare old pending approval identity delete",
            u"Failed to bind old pending approval delete identity", u"Failed to delete old pending firewall approval identity");
  RunSingle(db_,
            "DELETE FROM pendingFirewallApprovalEndpoints WHERE appIdentityId = ?1 AND endpoint NOT IN "
            "(SELECT endpoint FROM pendingFirewallApprovalEndpoints WHERE appIdentityId = ?1 "
            "ORDER BY lastSeen DESC, endpoint ASC LIMIT 5);",
            newId, u"Failed to prepare merged pending endpoint pruning", u"Failed to bind merged pending endpoint identity",
            u"Failed to prune merged pending firewall endpoints");
  {
    Statement reconcile(db_,
                        "UPDATE pendingFirewallApprovals SET "
                        "inbound = CASE WHEN COALESCE((SELECT fwActionIn FROM appIdentityFirewallPolicy "
                        "WHERE appIdentityId = ?1), 0) IN (?2, ?3) THEN 0 ELSE inbound END, "
                        "outbound = CASE WHEN COALESCE((SELECT fwActionOut FROM appIdentityFirewallPolicy "
                        "WHERE appIdentityId = ?1), 0) IN (?2, ?3) THEN 0 ELSE outbound END "
                        "WHERE appIdentityId = ?1;",
                        u"Failed to prepare merged pending approval policy reconciliation");
    reconcile.BindInt64(1, newId, u"Failed to bind merged pending approval identity");
    reconcile.BindInt64(2, kPermitAction, u"Failed to bind merged pending approval permit action");
    reconcile.BindInt64(3, kBlockAction, u"Failed to bind merged pending approval block action");
    reconcile.Step(u"Failed to reconcile merged pending firewall approval");
  }
  RunSingle(db_, "DELETE FROM pendingFirewallApprovals WHERE appIdentityId = ?1 AND inbound = 0 AND outbound = 0;",
            newId, u"Failed to prepare resolved merged pending approval cleanup",
            u"Failed to bind resolved merged pending approval identity",
            u"Failed to remove resolved merged pending firewall approval");
}

void AppDb::MoveStatistics(std::int64_t appId, std::int64_t oldId, std::int64_t newId) {
  RunPair(db_,
          "INSERT INTO appStats(bucketStart, appIdentityId, zone, inboundBytes, outboundBytes) "
          "SELECT bucketStart, ?2, zone, SUM(inboundBytes), SUM(outboundBytes) FROM appStats "
          "WHERE appIdentityId = ?1 GROUP BY bucketStart, zone "
          "ON CONFLICT(bucketStart, appIdentityId, zone) DO UPDATE SET "
          "inboundBytes = appStats.inboundBytes + excluded.inboundBytes, "
          "outboundBytes = appStats.outboundBytes + excluded.outboundBytes;",
          oldId, newId, u"Failed to prepare app stats identity merge", u"Failed to bind old stats identity",
          u"Failed to bind new stats identity", u"Failed to merge app stats identity");
  RunSingle(db_, "DELETE FROM appStats WHERE appIdentityId = ?1;", oldId, u"Failed to prepare old app stats identity delete",
            u"Failed to bind deleted stats identity", u"Failed to delete old app stats identity rows");
  RunPair(db_, "UPDATE cnnStats SET appIdentityId = ?2 WHERE appId = ?1;", appId, newId,
          u"Failed to prepare CNN identity update", u"Failed to bind CNN app id for identity update",
          u"Failed to bind CNN identity id update", u"Failed to update CNN app identity");
}

std::int64_t AppDb::ReconcilePromotedAppStatistics() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin promoted app statistics reconciliation");
  std::int64_t moved = 0;
  for (const auto& [provisionalId, target] : ProvisionalTargets(db_)) {
    if (target.ambiguous || target.identityId <= 0) continue;
    // A provisional identity that still has a member keeps its statistics.
    if (MemberCount(db_, provisionalId) != 0) continue;
    if (SweepStatistics(db_, provisionalId, target.identityId)) ++moved;
  }
  transaction.Commit(u"Failed to commit promoted app statistics reconciliation");
  return moved;
}

}  // namespace quill
