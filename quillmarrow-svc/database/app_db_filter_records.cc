// The filter catalog's epoch, its filter snapshots, and the history of which
// application each of the service's runtime filters stood for.
#include <sqlite3.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "database/app_db.h"
#include "database/sqlite_access.h"
#include "platform/error.h"

namespace quill {

namespace {

constexpr std::int64_t kHighestFilterCatalogEpoch = std::numeric_limits<std::int32_t>::max();

// Written on every decision that installs filters: prepared once.
constexpr char kAttributionInstall[] =
    "INSERT INTO appFirewallFilterAttribution(filterId, installedTime, retiredTime, appId, "
    "appIdentityId, appPath, identitySid, containerKind, decision, scope, purpose) "
    "VALUES(?1, ?2, 0, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(filterId, installedTime) DO UPDATE SET retiredTime = 0, appId = excluded.appId, "
    "appIdentityId = excluded.appIdentityId, appPath = excluded.appPath, "
    "identitySid = excluded.identitySid, containerKind = excluded.containerKind, "
    "decision = excluded.decision, scope = excluded.scope, purpose = excluded.purpose;";
constexpr char kAttributionRetire[] =
    "UPDATE appFirewallFilterAttribution SET retiredTime = ?1 WHERE filterId = ?2 AND retiredTime = 0;";

// Engine ids and times are unsigned 64-bit; SQLite keeps their bit pattern.
std::int64_t StoredForm(std::uint64_t value) { return static_cast<std::int64_t>(value); }

void BindSnapshot(Statement& save, const FilterSnapshot& snapshot) {
  save.BindInt64(1, StoredForm(snapshot.id), u"Failed to bind snapshot id");
  save.BindInt64(2, StoredForm(snapshot.filterId), u"Failed to bind snapshot filter");
  save.BindInt64(3, StoredForm(snapshot.observedTime), u"Failed to bind snapshot time");
  save.BindUtf8Text(4, snapshot.filterKey);
  save.BindUtf8Text(5, snapshot.providerKey);
  save.BindUtf8Text(6, snapshot.sublayerKey);
  save.BindUtf8Text(7, snapshot.layerKey);
  save.BindUtf8Text(8, snapshot.calloutKey);
  save.BindUtf8Text(9, snapshot.filterName);
  save.BindUtf8Text(10, snapshot.providerName);
  save.BindUtf8Text(11, snapshot.sublayerName);
  save.BindUtf8Text(12, snapshot.actionType);
  save.BindUtf8Text(13, snapshot.attribution);
  save.BindInt64(14, snapshot.resolved ? 1 : 0, u"Failed to bind snapshot resolution");
  save.BindUtf8Text(15, snapshot.status);
  save.BindInt64(16, snapshot.errorCode, u"Failed to bind snapshot error");
}

void RecordInstallation(Statement& install, const RuntimeFilterAttribution& change) {
  install.Reset();
  install.BindInt64(1, StoredForm(change.filterId), u"Failed to bind runtime filter id");
  install.BindInt64(2, change.installedTime, u"Failed to bind runtime filter install time");
  install.BindInt64(3, change.appId, u"Failed to bind runtime filter app id");
  install.BindInt64(4, change.appIdentityId, u"Failed to bind runtime filter identity id");
  install.BindUtf16Text(5, change.appPath);
  install.BindUtf16Text(6, change.identitySid);
  install.BindInt64(7, change.containerKind, u"Failed to bind runtime filter container kind");
  install.BindInt64(8, change.decision, u"Failed to bind runtime filter decision");
  install.BindInt64(9, change.scope, u"Failed to bind runtime filter scope");
  install.BindInt64(10, change.purpose, u"Failed to bind runtime filter purpose");
  install.Step(u"Failed to persist runtime-filter attribution change");
}

void RecordRetirement(Statement& retire, const RuntimeFilterAttribution& change) {
  retire.Reset();
  retire.BindInt64(1, change.retiredTime, u"Failed to bind runtime filter retirement time");
  retire.BindInt64(2, StoredForm(change.filterId), u"Failed to bind runtime filter id");
  retire.Step(u"Failed to persist runtime-filter attribution change");
}

// A row that another writer or a damaged file left with the wrong type is
// refused whole: a guessed value would misattribute discards.
[[noreturn]] void RefuseAttributionRow(std::u16string_view column, std::u16string_view fault) {
  std::u16string message(u"Failed to read runtime-filter attribution: ");
  message += column;
  message += fault;
  platform::ThrowHresult(platform::E_FAIL, message);
}

std::int64_t StoredInteger(const Statement& row, int column, std::u16string_view name) {
  if (sqlite3_column_type(row.get(), column) != SQLITE_INTEGER) RefuseAttributionRow(name, u" is not an integer");
  return row.ColumnInt64(column);
}

std::uint32_t StoredUint32(const Statement& row, int column, std::u16string_view name) {
  const std::int64_t value = StoredInteger(row, column, name);
  if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
    RefuseAttributionRow(name, u" is out of range");
  }
  return static_cast<std::uint32_t>(value);
}

std::u16string StoredText(const Statement& row, int column, std::u16string_view name) {
  const int type = sqlite3_column_type(row.get(), column);
  if (type == SQLITE_NULL) return {};
  if (type != SQLITE_TEXT) RefuseAttributionRow(name, u" is not text");
  return row.ColumnUtf16(column);
}

RuntimeFilterAttribution ReadAttribution(const Statement& row) {
  RuntimeFilterAttribution attribution;
  attribution.filterId = static_cast<std::uint64_t>(StoredInteger(row, 0, u"filterId"));
  attribution.installedTime = StoredInteger(row, 1, u"installedTime");
  attribution.retiredTime = StoredInteger(row, 2, u"retiredTime");
  attribution.appId = StoredInteger(row, 3, u"appId");
  attribution.appIdentityId = StoredInteger(row, 4, u"appIdentityId");
  attribution.appPath = StoredText(row, 5, u"appPath");
  attribution.identitySid = StoredText(row, 6, u"identitySid");
  attribution.containerKind = StoredUint32(row, 7, u"containerKind");
  attribution.decision = StoredUint32(row, 8, u"decision");
  attribution.scope = StoredUint32(row, 9, u"scope");
  attribution.purpose = StoredUint32(row, 10, u"purpose");
  return attribution;
}

}  // namespace

std::uint32_t AppDb::AdvanceFilterCatalogEpoch() {
  std::lock_guard lock(mutex_);
  // The catalog must not run with an epoch it may share with an earlier run.
  if (db_ == nullptr) {
    platform::ThrowHresult(platform::E_FAIL, u"Failed to allocate filter epoch: database is not open");
  }
  TransactionGuard transaction(db_, TransactionForm::Short, u"Failed to allocate filter epoch");
  ExecSql(db_,
          "INSERT INTO schemaMeta(key, value) VALUES('filterCatalogEpoch', '1') "
          "ON CONFLICT(key) DO UPDATE SET value = CAST(value AS INTEGER) + 1;",
          u"Failed to advance filter epoch");
  Statement query(db_, "SELECT CAST(value AS INTEGER) FROM schemaMeta WHERE key = 'filterCatalogEpoch';",
                  u"Failed to query filter epoch");
  if (!query.Step(u"Failed to read filter epoch")) {
    platform::ThrowHresult(platform::E_FAIL, u"Failed to read filter epoch");
  }
  const std::int64_t epoch = query.ColumnInt64(0);
  if (epoch < 1 || epoch > kHighestFilterCatalogEpoch) throw std::runtime_error("Filter catalog epoch exhausted");
  transaction.Commit(u"Failed to commit filter epoch");
  return static_cast<std::uint32_t>(epoch);
}

void AppDb::SaveFilterSnapshots(const std::vector<FilterSnapshot>& snapshots) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || snapshots.empty()) return;
  TransactionGuard transaction(db_, TransactionForm::Short, u"Failed to begin filter snapshots");
  Statement save(db_,
                 "INSERT INTO discardFilterSnapshots(id, filterId, observedTime, filterKey, providerKey, sublayerKey, "
                 "layerKey, calloutKey, filterName, providerName, sublayerName, actionType, attribution, resolved, "
                 "status, errorCode) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
                 "ON CONFLICT(id) DO UPDATE SET observedTime = excluded.observedTime, "
                 "filterKey = excluded.filterKey, providerKey = excluded.providerKey, "
                 "sublayerKey = excluded.sublayerKey, layerKey = excluded.layerKey, "
                 "calloutKey = excluded.calloutKey, filterName = excluded.filterName, "
                 "providerName = excluded.providerName, sublayerName = excluded.sublayerName, "
                 "actionType = excluded.actionType, attribution = excluded.attribution, "
                 "resolved = excluded.resolved, status = excluded.status, errorCode = excluded.errorCode "
                 "WHERE discardFilterSnapshots.resolved = 0 AND discardFilterSnapshots.filterId = excluded.filterId "
                 "AND (discardFilterSnapshots.filterKey = '' OR discardFilterSnapshots.filterKey = excluded.filterKey);",
                 u"Failed to prepare filter snapshots");
  for (const FilterSnapshot& snapshot : snapshots) {
    save.Reset();
    BindSnapshot(save, snapshot);
    save.Step(u"Failed to save filter snapshot");
  }
  transaction.Commit(u"Failed to commit filter snapshots");
}

void AppDb::RecordRuntimeFilterAttribution(const std::vector<RuntimeFilterAttribution>& changes) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || changes.empty()) return;
  TransactionGuard transaction(db_, TransactionForm::Long,
                               u"Failed to begin runtime-filter attribution transaction");
  Statement& install = cache_->Get(db_, kAttributionInstall, u"Failed to prepare runtime-filter attribution insert");
  Statement& retire = cache_->Get(db_, kAttributionRetire, u"Failed to prepare runtime-filter attribution retirement");
  for (const RuntimeFilterAttribution& change : changes) {
    if (change.installedTime >= 1) {
      RecordInstallation(install, change);
    } else {
      RecordRetirement(retire, change);
    }
  }
  transaction.Commit(u"Failed to commit runtime-filter attribution transaction");
}

void AppDb::RetireActiveRuntimeFilterAttributions(std::int64_t retiredTime) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || retiredTime <= 0) return;
  Statement retire(db_, "UPDATE appFirewallFilterAttribution SET retiredTime = ?1 WHERE retiredTime = 0;",
                   u"Failed to prepare active runtime-filter retirement");
  retire.BindInt64(1, retiredTime, u"Failed to bind active runtime-filter retirement");
  retire.Step(u"Failed to retire prior runtime-filter attributions");
}

std::vector<RuntimeFilterAttribution> AppDb::GetRuntimeFilterAttributions() {
  std::lock_guard lock(mutex_);
  std::vector<RuntimeFilterAttribution> attributions;
  if (db_ == nullptr) return attributions;
  Statement query(db_,
                  "SELECT filterId, installedTime, retiredTime, appId, appIdentityId, appPath, identitySid, "
                  "containerKind, decision, scope, purpose FROM appFirewallFilterAttribution "
                  "ORDER BY filterId, installedTime;",
                  u"Failed to prepare runtime-filter attribution query");
  while (query.Step(u"Failed to query runtime-filter attributions")) attributions.push_back(ReadAttribution(query));
  return attributions;
}

}  // namespace quill
