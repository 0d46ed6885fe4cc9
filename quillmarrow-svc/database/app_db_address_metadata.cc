// Names seen for remote addresses, with their sources, and the list,
// summary and freshness readers over them.
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"
#include "database/stats_helpers.h"

namespace quill {

namespace {

// Both filters are parameters; instr() keeps the name test case-sensitive.
constexpr char kListFilter[] = "WHERE (?1 = '' OR instr(normalizedName, ?1) > 0) AND (?2 = '' OR source = ?2)";

bool Storable(const IpMetadataRecord& record) {
  return (record.addressFamily == 4 || record.addressFamily == 6) && !record.name.empty() &&
         !record.normalizedName.empty() && !record.source.empty() && !record.recordType.empty();
}

bool Lookable(const IpAddressKey& key) { return key.addressFamily == 4 || key.addressFamily == 6; }

std::int32_t ClampToInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

void BindRecord(Statement& upsert, const IpMetadataRecord& record) {
  upsert.BindInt64(1, record.addressFamily, u"Failed to bind IP metadata address family");
  upsert.BindBlob(2, record.address.data(), AddressLength(record.addressFamily));
  upsert.BindUtf8Text(3, record.name);
  upsert.BindUtf8Text(4, record.normalizedName);
  upsert.BindUtf8Text(5, record.source);
  upsert.BindUtf8Text(6, record.recordType);
  upsert.BindInt64(7, record.confidence, u"Failed to bind IP metadata confidence");
  upsert.BindInt64(8, record.firstSeen, u"Failed to bind IP metadata first-seen time");
  upsert.BindInt64(9, record.lastSeen, u"Failed to bind IP metadata last-seen time");
  upsert.BindInt64(10, record.expiresAt, u"Failed to bind IP metadata expiry time");
  upsert.BindInt64(11, std::max<std::int32_t>(record.hitCount, 1), u"Failed to bind IP metadata hit count");
}

void BindFilters(Statement& statement, const IpMetadataListQuery& query) {
  statement.BindUtf8Text(1, query.nameFilter);
  statement.BindUtf8Text(2, query.sourceFilter);
}

std::int64_t CountOne(sqlite3* db, const char* sql, std::u16string_view prepareError, std::u16string_view queryError) {
  Statement count(db, sql, prepareError);
  return count.Step(queryError) ? count.ColumnInt64(0) : 0;
}

}  // namespace

bool AppDb::UpsertIpMetadata(const std::vector<IpMetadataRecord>& records) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || records.empty()) return false;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin SQLite IP metadata transaction");
  Statement upsert(db_,
                   "INSERT INTO ipMetadata(addressFamily, address, name, normalizedName, source, recordType, "
                   "confidence, firstSeen, lastSeen, expiresAt, hitCount) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                   "ON CONFLICT(addressFamily, address, normalizedName, source, recordType) DO UPDATE SET "
                   "name = excluded.name, confidence = excluded.confidence, lastSeen = excluded.lastSeen, "
                   "expiresAt = excluded.expiresAt, hitCount = hitCount + excluded.hitCount;",
                   u"Failed to prepare IP metadata upsert statement");
  bool wrote = false;
  for (const IpMetadataRecord& record : records) {
    if (!Storable(record)) continue;
    upsert.Reset();
    BindRecord(upsert, record);
    upsert.Step(u"Failed to upsert IP metadata row");
    wrote = true;
  }
  transaction.Commit(u"Failed to commit SQLite IP metadata transaction");
  return wrote;
}

std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher> AppDb::GetIpMetadataForAddresses(
    const std::vector<IpAddressKey>& keys) {
  std::lock_guard lock(mutex_);
  std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher> names;
  if (db_ == nullptr || keys.empty()) return names;
  Statement query(db_,
                  "SELECT name, source, recordType, confidence, firstSeen, lastSeen, expiresAt, hitCount "
                  "FROM ipMetadata WHERE addressFamily = ?1 AND address = ?2 "
                  "ORDER BY confidence DESC, lastSeen DESC, hitCount DESC, name ASC;",
                  u"Failed to prepare IP metadata query");
  for (const IpAddressKey& key : keys) {
    if (!Lookable(key)) continue;
    // An address asked for twice is read once.
    const auto [entry, inserted] = names.try_emplace(key);
    if (!inserted) continue;
    query.Reset();
    query.BindInt64(1, key.addressFamily, u"Failed to bind IP metadata query address family");
    query.BindBlob(2, key.address.data(), AddressLength(key.addressFamily));
    while (query.Step(u"Failed to query IP metadata rows")) {
      entry->second.push_back(IpMetadataEntry{query.ColumnUtf8(0), query.ColumnUtf8(1), query.ColumnUtf8(2),
                                              ClampToInt32(query.ColumnInt64(3)), query.ColumnInt64(4),
                                              query.ColumnInt64(5), query.ColumnInt64(6),
                                              ClampToInt32(query.ColumnInt64(7))});
    }
  }
  return names;
}

IpMetadataPage AppDb::ListIpMetadata(const IpMetadataListQuery& query) {
  std::lock_guard lock(mutex_);
  IpMetadataPage page;
  if (db_ == nullptr) return page;

  Statement count(db_, std::string("SELECT COUNT(*) FROM ipMetadata ") + kListFilter + ";",
                  u"Failed to prepare IP metadata count query");
  BindFilters(count, query);
  if (count.Step(u"Failed to count IP metadata rows")) page.totalCount = count.ColumnInt64(0);

  Statement sources(db_, "SELECT DISTINCT source FROM ipMetadata WHERE source <> '' ORDER BY source COLLATE NOCASE;",
                    u"Failed to prepare IP metadata source query");
  while (sources.Step(u"Failed to query IP metadata sources")) page.sources.push_back(sources.ColumnUtf8(0));

  // The sort key only picks one of the fixed order texts; everything that
  // comes from the request is bound. Negative values would mean "no limit"
  // to SQLite, so they count as 0.
  Statement rows(db_,
                 std::string("SELECT id, addressFamily, address, name, source, recordType, firstSeen, lastSeen "
                             "FROM ipMetadata ") +
                     kListFilter + " ORDER BY " + IpMetadataOrderBy(query.sortKey, query.ascending) +
                     " LIMIT ?3 OFFSET ?4;",
                 u"Failed to prepare IP metadata list query");
  BindFilters(rows, query);
  rows.BindInt64(3, std::max<std::int32_t>(query.limit, 0), u"Failed to bind IP metadata row limit");
  rows.BindInt64(4, std::max<std::int32_t>(query.offset, 0), u"Failed to bind IP metadata row offset");
  while (rows.Step(u"Failed to query IP metadata list rows")) {
    IpMetadataListRow row;
    row.id = rows.ColumnInt64(0);
    row.addressFamily = static_cast<std::int32_t>(rows.ColumnInt64(1));
    ReadBlobColumn16(rows, 2, row.address);
    row.name = rows.ColumnUtf8(3);
    row.source = rows.ColumnUtf8(4);
    row.recordType = rows.ColumnUtf8(5);
    row.firstSeen = rows.ColumnInt64(6);
    row.lastSeen = rows.ColumnInt64(7);
    page.rows.push_back(std::move(row));
  }
  return page;
}

IpMetadataSummary AppDb::GetIpMetadataSummary() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  Statement query(db_,
                  "SELECT "
                  "(SELECT COUNT(DISTINCT normalizedName) FROM ipMetadata WHERE normalizedName <> ''), "
                  "(SELECT COUNT(*) FROM (SELECT DISTINCT addressFamily, address FROM ipMetadata)), "
                  "(SELECT COUNT(DISTINCT normalizedName) FROM ipMetadata WHERE normalizedName <> '' AND "
                  "source IN ('dnsCache', 'dnsQuery')), "
                  "(SELECT COUNT(DISTINCT normalizedName) FROM ipMetadata WHERE normalizedName <> '' AND "
                  "source = 'browser');",
                  u"Failed to prepare IP metadata summary query");
  if (!query.Step(u"Failed to query IP metadata summary")) return {};
  return IpMetadataSummary{query.ColumnInt64(0), query.ColumnInt64(1), query.ColumnInt64(2), query.ColumnInt64(3)};
}

std::int64_t AppDb::CountBrowserIpMetadataDomains() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  return CountOne(db_, "SELECT COUNT(DISTINCT normalizedName) FROM ipMetadata WHERE source = 'browser';",
                  u"Failed to prepare browser IP metadata domain count query",
                  u"Failed to query browser IP metadata domain count");
}

std::optional<std::int64_t> AppDb::GetBrowserIpMetadataLastSeen() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return std::nullopt;
  Statement query(db_, "SELECT MAX(lastSeen) FROM ipMetadata WHERE source = 'browser';",
                  u"Failed to prepare browser IP metadata last-seen query");
  if (!query.Step(u"Failed to query browser IP metadata last-seen time") || query.ColumnIsNull(0)) {
    return std::nullopt;
  }
  return query.ColumnInt64(0);
}

bool AppDb::HasFreshIpMetadata(const IpAddressKey& key, std::int64_t now) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || !Lookable(key)) return false;
  Statement query(db_,
                  "SELECT EXISTS(SELECT 1 FROM ipMetadata WHERE addressFamily = ?1 AND address = ?2 AND "
                  "(expiresAt = 0 OR expiresAt > ?3));",
                  u"Failed to prepare fresh IP metadata query");
  query.BindInt64(1, key.addressFamily, u"Failed to bind fresh IP metadata address family");
  query.BindBlob(2, key.address.data(), AddressLength(key.addressFamily));
  query.BindInt64(3, now, u"Failed to bind fresh IP metadata current time");
  return query.Step(u"Failed to query fresh IP metadata") && query.ColumnInt64(0) != 0;
}

}  // namespace quill
