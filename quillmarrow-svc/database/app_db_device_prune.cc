// The device prune: exact aliases are merged, then devices that say nothing
// about who they are (bare endpoints, this computer's own addresses, and
// anonymous devices unseen for 30 days) are removed with their rows, and
// the identifiers of finished discovery runs go. One transaction.
#include <fmt/format.h>

#include <algorithm>

#include "common/service_log.h"
#include "database/app_db.h"
#include "database/db_text.h"
#include "database/device_evidence.h"
#include "database/sqlite_access.h"

namespace quill {

namespace {

constexpr std::int64_t kStaleDeviceSeconds = 2592000;  // 30 days

// Tests 5 to 7 of an anonymous device: no hardware address or router
// observation, nothing of a running discovery run.
constexpr char kNoAddressEvidenceSql[] =
    "NOT EXISTS (SELECT 1 FROM localDeviceAddresses a WHERE a.deviceId = d.id AND length(a.macAddr) > 0) AND NOT "
    "EXISTS (SELECT 1 FROM localDeviceDetections x WHERE x.deviceId = d.id AND (length(x.macAddr) > 0 OR x.isRouter "
    "<> 0)) AND NOT EXISTS (SELECT 1 FROM localDeviceDetections x JOIN localDiscoveryRuns r ON r.id = x.runId WHERE "
    "x.deviceId = d.id AND r.status = 'running') AND NOT EXISTS (SELECT 1 FROM localDeviceAddresses a JOIN "
    "localDiscoveryRuns r ON r.id = a.runId WHERE a.deviceId = d.id AND r.status = 'running') AND NOT EXISTS (SELECT "
    "1 FROM localDeviceIdentifiers i JOIN localDiscoveryRuns r ON r.id = i.runId WHERE i.deviceId = d.id AND "
    "r.status = 'running')";

std::string StrongPrimarySql() {
  return StrongIdentifierSql("d.primaryIdentifierSource", "d.primaryIdentifierKey", "d.primaryIdentifierValue");
}

std::string AnonymousSql() {
  return fmt::format(
      "trim(coalesce(d.bestName, '')) = '' AND trim(coalesce(d.bestModel, '')) = '' AND NOT {} AND NOT EXISTS "
      "(SELECT 1 FROM localDeviceMetadata m WHERE m.deviceId = d.id AND {}) AND NOT EXISTS (SELECT 1 FROM "
      "localDeviceIdentifiers i WHERE i.deviceId = d.id AND i.isPrimary <> 0 AND {}) AND {}",
      StrongPrimarySql(), IdentifyingFactSql("m.source", "m.key", "m.value"),
      StrongIdentifierSql("i.sourceProtocol", "i.identifierKey", "i.identifierValue", false), kNoAddressEvidenceSql);
}

std::vector<std::int64_t> SelectIds(Statement& query, std::u16string_view error) {
  std::vector<std::int64_t> ids;
  while (query.Step(error)) ids.push_back(query.ColumnInt64(0));
  return ids;
}

// The per-device statements of a removal, prepared once per prune.
class DeviceRemover {
 public:
  explicit DeviceRemover(sqlite3* db)
      : db_(db),
        events_(db, "UPDATE localSecurityEvents SET deviceId = NULL WHERE deviceId = ?1;",
                u"Failed to unlink removed device security events"),
        detections_(db, "DELETE FROM localDeviceDetections WHERE deviceId = ?1;",
                    u"Failed to delete removed device detections"),
        addresses_(db, "DELETE FROM localDeviceAddresses WHERE deviceId = ?1;",
                   u"Failed to delete removed device addresses"),
        identifiers_(db, "DELETE FROM localDeviceIdentifiers WHERE deviceId = ?1;",
                     u"Failed to delete removed device identifiers"),
        services_(db, "DELETE FROM localDeviceServices WHERE deviceId = ?1;",
                  u"Failed to delete removed device services"),
        metadata_(db, "DELETE FROM localDeviceMetadata WHERE deviceId = ?1;",
                  u"Failed to delete removed device metadata"),
        device_(db, "DELETE FROM localDevices WHERE id = ?1;", u"Failed to delete pruned device") {}

  void Remove(std::int64_t id, LocalDevicePruneStats& stats) {
    stats.securityEventsMoved += Run(events_, id, u"Failed to unlink removed device security events");
    stats.detectionsDeleted += Run(detections_, id, u"Failed to delete removed device detections");
    stats.rowsDeleted += Run(addresses_, id, u"Failed to delete removed device addresses");
    stats.rowsDeleted += Run(identifiers_, id, u"Failed to delete removed device identifiers");
    stats.rowsDeleted += Run(services_, id, u"Failed to delete removed device services");
    stats.rowsDeleted += Run(metadata_, id, u"Failed to delete removed device metadata");
    stats.deleted += Run(device_, id, u"Failed to delete pruned device");
  }

 private:
  std::int64_t Run(Statement& statement, std::int64_t id, std::u16string_view error) {
    statement.Reset();
    statement.BindInt64(1, id, error);
    statement.Step(error);
    return sqlite3_changes64(db_);
  }

  sqlite3* db_;
  Statement events_, detections_, addresses_, identifiers_, services_, metadata_, device_;
};

bool IsOwnAddress(const std::vector<OwnDeviceAddress>& own, const Statement& row) {
  const std::int32_t family = static_cast<std::int32_t>(row.ColumnInt64(2));
  if (family != 4 && family != 6) return false;
  if (sqlite3_column_bytes(row.get(), 3) != static_cast<int>(AddressLength(family))) return false;
  OwnDeviceAddress address{static_cast<std::uint32_t>(row.ColumnInt64(1)), family, {}};
  ReadBlobColumn16(row, 3, address.address);
  return std::find(own.begin(), own.end(), address) != own.end();
}

}  // namespace

LocalDevicePruneStats AppDb::PruneLocalDevices(const std::vector<OwnDeviceAddress>& ownAddresses) {
  std::lock_guard lock(mutex_);
  LocalDevicePruneStats stats;
  if (db_ == nullptr) return stats;
  std::vector<OwnDeviceAddress> own = ownAddresses;
  for (OwnDeviceAddress address : ownAddresses) {
    address.interfaceIndex = 0;
    own.push_back(address);
  }
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin local-device prune transaction");
  for (const LocalDevicePruneStats& merged :
       {ReconcileExactProvisionalAliases(0, 0), ReconcileExactDescriptiveAliases(0, 0, 0)}) {
    stats.merged += merged.merged;
    stats.detectionsMoved += merged.detectionsMoved;
    stats.addressesMoved += merged.addressesMoved;
    stats.securityEventsMoved += merged.securityEventsMoved;
  }
  Statement bare(db_,
                 "SELECT d.id FROM localDevices d WHERE d.status = 'live' AND d.bestMacAddr IS NULL AND " +
                     AnonymousSql() + " ORDER BY d.id;",
                 u"Failed to prepare bare-endpoint selection");
  Statement stale(db_,
                  "SELECT d.id FROM localDevices d WHERE d.bestMacAddr IS NULL AND d.lastSeen < ?1 AND " +
                      AnonymousSql() + " ORDER BY d.id;",
                  u"Failed to prepare stale-device selection");
  std::unique_ptr<Statement> localHost;
  if (!ownAddresses.empty()) {
    localHost = std::make_unique<Statement>(
        db_,
        fmt::format("SELECT d.id, a.interfaceIndex, a.addressFamily, a.ipAddr FROM localDevices d LEFT JOIN "
                    "localDeviceAddresses a ON a.deviceId = d.id WHERE d.status = 'live' AND d.bestMacAddr IS NULL "
                    "AND NOT {} AND NOT EXISTS (SELECT 1 FROM localDeviceIdentifiers i WHERE i.deviceId = d.id AND "
                    "i.sourceProtocol <> 'run') AND {} ORDER BY d.id;",
                    StrongPrimarySql(), kNoAddressEvidenceSql),
        u"Failed to prepare local-host device selection");
  }
  DeviceRemover remover(db_);
  const std::int64_t now = UnixTimeNow();

  for (std::int64_t id : SelectIds(bare, u"Failed to select bare endpoint devices")) remover.Remove(id, stats);
  if (localHost) {
    std::vector<std::int64_t> ids;
    std::int64_t current = 0;
    bool allOwn = false;
    const auto close = [&] {
      if (current != 0 && allOwn) ids.push_back(current);
    };
    while (localHost->Step(u"Failed to select local-host device candidates")) {
      const std::int64_t id = localHost->ColumnInt64(0);
      if (id != current) {
        close();
        current = id;
        allOwn = !localHost->ColumnIsNull(3);
      }
      allOwn = allOwn && IsOwnAddress(own, *localHost);
    }
    close();
    for (std::int64_t id : ids) remover.Remove(id, stats);
  }
  stale.BindInt64(1, now - kStaleDeviceSeconds, u"Failed to bind stale-device cutoff");
  for (std::int64_t id : SelectIds(stale, u"Failed to select stale anonymous devices")) remover.Remove(id, stats);

  ExecSql(db_,
          "DELETE FROM localDeviceIdentifiers WHERE sourceProtocol = 'run' AND (runId IS NULL OR runId NOT IN "
          "(SELECT id FROM localDiscoveryRuns WHERE status = 'running'));",
          u"Failed to delete stale run identifiers");
  stats.rowsDeleted += sqlite3_changes64(db_);
  transaction.Commit(u"Failed to commit local-device prune transaction");
  ServiceLog::Info(
      "Local devices pruned; merged={} deleted={} detectionsMoved={} detectionsDeleted={} addressesMoved={} "
      "rowsDeleted={} securityEventsMoved={}",
      stats.merged, stats.deleted, stats.detectionsMoved, stats.detectionsDeleted, stats.addressesMoved,
      stats.rowsDeleted, stats.securityEventsMoved);
  return stats;
}

}  // namespace quill
