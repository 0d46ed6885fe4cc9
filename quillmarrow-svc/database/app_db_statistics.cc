// Byte totals per identity, zone and bucket, quota counters, and the
// per-connection rows with their streaming report.
#include <sqlite3.h>

#include <chrono>
#include <limits>
#include <stdexcept>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"
#include "database/stats_helpers.h"
#include "platform/clock.h"

namespace quill {

namespace {

constexpr std::int32_t kInternetZone = 1;
constexpr std::int64_t kReportLookbackSeconds = 86400;

// Byte counts are unsigned in memory and stored in SQLite's signed integers.
std::int64_t Stored(std::uint64_t bytes) { return static_cast<std::int64_t>(bytes); }
std::uint64_t Bytes(const Statement& statement, int column) {
  return static_cast<std::uint64_t>(statement.ColumnInt64(column));
}

// Picks the text with the zone condition when a zone is given; the zone is
// then bound at `zoneIndex`.
const char* ZoneText(const std::optional<std::int32_t>& zone, const char* withZone, const char* allZones) {
  return zone ? withZone : allZones;
}

void BindZone(Statement& statement, const std::optional<std::int32_t>& zone, int index, std::u16string_view error) {
  if (zone) statement.BindInt64(index, *zone, error);
}

// The local calendar year of a Unix time (proleptic Gregorian).
std::int32_t LocalYear(std::int64_t unixTime) {
  const std::int64_t local =
      unixTime + platform::ClockSource::Current().LocalOffsetSeconds(platform::UnixSecondsToFileTime(unixTime));
  std::int64_t days = local / 86400 - (local % 86400 < 0 ? 1 : 0);
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<std::int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

std::int64_t Milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

std::int64_t SaturatingSubtract(std::int64_t value, std::int64_t amount) {
  return value < std::numeric_limits<std::int64_t>::min() + amount ? std::numeric_limits<std::int64_t>::min()
                                                                   : value - amount;
}

void BindCnnRow(Statement& insert, const CnnStatsRow& row) {
  const auto length = AddressLength(row.addressFamily);
  insert.BindInt64(1, row.appIdentityId, u"Failed to bind CNN app identity id");
  insert.BindInt64(2, row.appId, u"Failed to bind CNN app id");
  insert.BindInt64(3, static_cast<std::int64_t>(row.drvFlowId), u"Failed to bind CNN driver flow id");
  insert.BindUtf16Text(4, row.userSid);
  insert.BindInt64(5, row.direction, u"Failed to bind CNN direction");
  insert.BindInt64(6, row.zone, u"Failed to bind CNN zone");
  insert.BindInt64(7, row.kind, u"Failed to bind CNN kind");
  insert.BindInt64(8, row.addressFamily, u"Failed to bind CNN address family");
  insert.BindInt64(9, row.protocol, u"Failed to bind CNN protocol");
  insert.BindBlob(10, row.localAddr.data(), length);
  insert.BindBlob(11, row.remoteAddr.data(), length);
  insert.BindInt64(12, row.localPort, u"Failed to bind CNN local port");
  insert.BindInt64(13, row.remotePort, u"Failed to bind CNN remote port");
  insert.BindInt64(14, row.flags, u"Failed to bind CNN flags");
  insert.BindInt64(15, row.createTime, u"Failed to bind CNN create time");
  if (row.closeTime < 1) {
    insert.BindNull(16, u"Failed to bind CNN close time");
  } else {
    insert.BindInt64(16, row.closeTime, u"Failed to bind CNN close time");
  }
  insert.BindInt64(17, row.updatedTime, u"Failed to bind CNN updated time");
  insert.BindInt64(18, row.bucketStart, u"Failed to bind CNN bucket start");
  insert.BindInt64(19, row.bucketEnd, u"Failed to bind CNN bucket end");
  insert.BindInt64(20, Stored(row.inboundBytes), u"Failed to bind CNN inbound bytes");
  insert.BindInt64(21, Stored(row.outboundBytes), u"Failed to bind CNN outbound bytes");
}

CnnStatsReportRow ReadReportRow(const Statement& query) {
  CnnStatsReportRow row;
  row.appIdentityId = query.ColumnInt64(0);
  row.appId = query.ColumnInt64(1);
  row.drvFlowId = static_cast<std::uint64_t>(query.ColumnInt64(2));  // NULL reads as 0
  if (const auto* sid = static_cast<const char16_t*>(sqlite3_column_text16(query.get(), 3))) {
    row.userSid = std::u16string_view(
        sid, static_cast<std::size_t>(sqlite3_column_bytes16(query.get(), 3)) / sizeof(char16_t));
  }
  row.direction = static_cast<std::int32_t>(query.ColumnInt64(4));
  row.zone = static_cast<std::int32_t>(query.ColumnInt64(5));
  row.kind = static_cast<std::int32_t>(query.ColumnInt64(6));
  row.addressFamily = static_cast<std::int32_t>(query.ColumnInt64(7));
  row.protocol = static_cast<std::int32_t>(query.ColumnInt64(8));
  ReadBlobColumn16(query, 9, row.localAddr);
  ReadBlobColumn16(query, 10, row.remoteAddr);
  row.localPort = static_cast<std::int32_t>(query.ColumnInt64(11));
  row.remotePort = static_cast<std::int32_t>(query.ColumnInt64(12));
  row.bucketStart = query.ColumnInt64(13);
  row.bucketEnd = query.ColumnInt64(14);
  row.inboundBytes = Bytes(query, 15);
  row.outboundBytes = Bytes(query, 16);
  return row;
}

// Columns 3.. of the usage row query: the identity and its representative
// application with its metadata; NULLs of the outer joins read as defaults.
void ReadUsageApp(const Statement& query, AppMetadataRecord& app) {
  app.identityKind = query.ColumnUtf8(3);
  app.identityKey = query.ColumnUtf8(4);
  app.memberCount = query.ColumnIsNull(5) ? 1 : query.ColumnInt64(5);
  app.appId = query.ColumnInt64(6);
  app.sid = query.ColumnUtf16(7);
  app.path = query.ColumnUtf16(8);
  app.sidType = query.ColumnUtf8(9);
  app.createdTime = query.ColumnInt64(10);
  app.updatedTime = query.ColumnInt64(11);
  app.displayName = query.ColumnUtf8(12);
  app.productName = query.ColumnUtf8(13);
  app.companyName = query.ColumnUtf8(14);
  app.description = query.ColumnUtf8(15);
  app.fileVersion = query.ColumnUtf8(16);
  app.originalFileName = query.ColumnUtf8(17);
  app.packageFamilyName = query.ColumnUtf8(18);
  app.packageFullName = query.ColumnUtf8(19);
  app.publisherName = query.ColumnUtf8(20);
  app.aumid = query.ColumnUtf8(21);
  app.serviceDisplayName = query.ColumnUtf8(22);
  app.iconToken = query.ColumnIsNull(23) ? "default:unknown" : query.ColumnUtf8(23);
  app.metadataStatus = query.ColumnIsNull(24) ? "pending" : query.ColumnUtf8(24);
  app.source = query.ColumnUtf8(25);
  app.sourceFingerprint = query.ColumnUtf8(26);
  app.lastError = query.ColumnUtf8(27);
  app.executableExists = query.ColumnInt64(28) != 0;
  app.executableCheckedTime = query.ColumnInt64(29);
  app.metadataUpdatedTime = query.ColumnInt64(30);
  app.iconUpdatedTime = query.ColumnInt64(31);
  app.metadataRevision = query.ColumnInt64(32);
  app.iconRevision = query.ColumnInt64(33);
}

}  // namespace

void AppDb::AddAppStats(const std::vector<AppStatsRow>& rows) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || rows.empty()) return;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin SQLite stats transaction");
  Statement upsert(db_,
                   "INSERT INTO appStats(bucketStart, appIdentityId, zone, inboundBytes, outboundBytes) "
                   "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(bucketStart, appIdentityId, zone) DO UPDATE SET "
                   "inboundBytes = inboundBytes + excluded.inboundBytes, "
                   "outboundBytes = outboundBytes + excluded.outboundBytes;",
                   u"Failed to prepare app stats update statement");
  for (const AppStatsRow& row : rows) {
    if (row.appIdentityId <= 0 || (row.inboundBytes == 0 && row.outboundBytes == 0)) continue;
    upsert.Reset();
    upsert.BindInt64(1, row.bucketStart, u"Failed to bind app stats bucket");
    upsert.BindInt64(2, row.appIdentityId, u"Failed to bind stats app id");
    upsert.BindInt64(3, row.zone, u"Failed to bind app stats zone");
    upsert.BindInt64(4, Stored(row.inboundBytes), u"Failed to bind app stats inbound bytes");
    upsert.BindInt64(5, Stored(row.outboundBytes), u"Failed to bind app stats outbound bytes");
    upsert.Step(u"Failed to update app stats row");
  }
  transaction.Commit(u"Failed to commit SQLite stats transaction");
}

void AppDb::UpsertQuotaCounters(const std::vector<QuotaCounter>& counters) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || counters.empty()) return;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin SQLite quota counter transaction");
  Statement upsert(db_,
                   "INSERT INTO quotaCounters(zone, startTime, inboundBytes, outboundBytes, updatedTime) "
                   "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(zone) DO UPDATE SET startTime = excluded.startTime, "
                   "inboundBytes = excluded.inboundBytes, outboundBytes = excluded.outboundBytes, "
                   "updatedTime = excluded.updatedTime;",
                   u"Failed to prepare quota counter upsert statement");
  for (const QuotaCounter& counter : counters) {
    upsert.Reset();
    upsert.BindInt64(1, counter.zone, u"Failed to bind quota counter zone");
    upsert.BindInt64(2, counter.startTime, u"Failed to bind quota counter start time");
    upsert.BindInt64(3, Stored(counter.inboundBytes), u"Failed to bind quota counter inbound bytes");
    upsert.BindInt64(4, Stored(counter.outboundBytes), u"Failed to bind quota counter outbound bytes");
    upsert.BindInt64(5, counter.updatedTime, u"Failed to bind quota counter updated time");
    upsert.Step(u"Failed to upsert quota counter row");
  }
  transaction.Commit(u"Failed to commit SQLite quota counter transaction");
}

std::optional<QuotaCounter> AppDb::GetQuotaCounter(std::int32_t zone) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return std::nullopt;
  Statement query(db_,
                  "SELECT zone, startTime, inboundBytes, outboundBytes, updatedTime FROM quotaCounters "
                  "WHERE zone = ?1;",
                  u"Failed to prepare quota counter query");
  query.BindInt64(1, zone, u"Failed to bind quota counter zone");
  if (!query.Step(u"Failed to query quota counter")) return std::nullopt;
  return QuotaCounter{static_cast<std::int32_t>(query.ColumnInt64(0)), query.ColumnInt64(1), Bytes(query, 2),
                      Bytes(query, 3), query.ColumnInt64(4)};
}

std::vector<AppQuotaCounter> AppDb::GetAppQuotaCounters(std::int32_t zone) {
  std::lock_guard lock(mutex_);
  std::vector<AppQuotaCounter> counters;
  if (db_ == nullptr) return counters;
  Statement query(db_,
                  zone == kInternetZone
                      ? "SELECT id, internetQuotaStartTime, internetQuotaInboundBytes, internetQuotaOutboundBytes, "
                        "updatedTime FROM appIdentities;"
                      : "SELECT id, localQuotaStartTime, localQuotaInboundBytes, localQuotaOutboundBytes, "
                        "updatedTime FROM appIdentities;",
                  u"Failed to prepare app quota counter query");
  while (query.Step(u"Failed to query app quota counters")) {
    counters.push_back(AppQuotaCounter{query.ColumnInt64(0), zone, query.ColumnInt64(1), Bytes(query, 2),
                                       Bytes(query, 3), query.ColumnInt64(4)});
  }
  return counters;
}

void AppDb::UpdateAppQuotaCounters(const std::vector<AppQuotaCounter>& counters) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || counters.empty()) return;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin SQLite app quota counter transaction");
  Statement local(db_,
                  "UPDATE appIdentities SET localQuotaStartTime = ?2, localQuotaInboundBytes = ?3, "
                  "localQuotaOutboundBytes = ?4, updatedTime = ?5 WHERE id = ?1;",
                  u"Failed to prepare local app quota counter statement");
  Statement internet(db_,
                     "UPDATE appIdentities SET internetQuotaStartTime = ?2, internetQuotaInboundBytes = ?3, "
                     "internetQuotaOutboundBytes = ?4, updatedTime = ?5 WHERE id = ?1;",
                     u"Failed to prepare internet app quota counter statement");
  for (const AppQuotaCounter& counter : counters) {
    if (counter.appIdentityId <= 0) continue;
    Statement& update = counter.zone == kInternetZone ? internet : local;
    update.Reset();
    update.BindInt64(1, counter.appIdentityId, u"Failed to bind app quota id");
    update.BindInt64(2, counter.startTime, u"Failed to bind app quota start time");
    update.BindInt64(3, Stored(counter.inboundBytes), u"Failed to bind app quota inbound bytes");
    update.BindInt64(4, Stored(counter.outboundBytes), u"Failed to bind app quota outbound bytes");
    update.BindInt64(5, counter.updatedTime, u"Failed to bind app quota updated time");
    update.Step(u"Failed to update app quota counter");
  }
  transaction.Commit(u"Failed to commit SQLite app quota counter transaction");
}

void AppDb::ResetAppQuotaCounters(std::int32_t zone, std::int64_t startTime) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return;
  Statement reset(db_,
                  zone == kInternetZone
                      ? "UPDATE appIdentities SET internetQuotaStartTime = ?1, internetQuotaInboundBytes = 0, "
                        "internetQuotaOutboundBytes = 0, updatedTime = ?2;"
                      : "UPDATE appIdentities SET localQuotaStartTime = ?1, localQuotaInboundBytes = 0, "
                        "localQuotaOutboundBytes = 0, updatedTime = ?2;",
                  u"Failed to prepare app quota counter reset statement");
  reset.BindInt64(1, startTime, u"Failed to bind app quota reset start time");
  reset.BindInt64(2, UnixTimeNow(), u"Failed to bind app quota reset update time");
  reset.Step(u"Failed to reset app quota counters");
}

StatsYearRange AppDb::GetAppStatsYearRange() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  Statement query(db_, "SELECT MIN(bucketStart), MAX(bucketStart) FROM appStats;",
                  u"Failed to prepare app stats year range query");
  if (!query.Step(u"Failed to query app stats year range") || query.ColumnIsNull(0)) return {};
  return StatsYearRange{LocalYear(query.ColumnInt64(0)), LocalYear(query.ColumnInt64(1))};
}

TrafficTotals AppDb::GetAppStatsZoneUsage(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                          std::int64_t periodEnd) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || periodStart >= periodEnd) return {};
  Statement query(db_,
                  ZoneText(zone,
                           "SELECT COALESCE(SUM(inboundBytes), 0), COALESCE(SUM(outboundBytes), 0) FROM appStats "
                           "WHERE zone = ?3 AND bucketStart >= ?1 AND bucketStart < ?2;",
                           "SELECT COALESCE(SUM(inboundBytes), 0), COALESCE(SUM(outboundBytes), 0) FROM appStats "
                           "WHERE bucketStart >= ?1 AND bucketStart < ?2;"),
                  u"Failed to prepare app stats zone usage query");
  BindZone(query, zone, 3, u"Failed to bind app stats zone usage zone");
  query.BindInt64(1, periodStart, u"Failed to bind app stats zone usage period start");
  query.BindInt64(2, periodEnd, u"Failed to bind app stats zone usage period end");
  if (!query.Step(u"Failed to query app stats zone usage")) return {};
  return TrafficTotals{Bytes(query, 0), Bytes(query, 1)};
}

std::vector<AppStatsBucket> AppDb::GetAppStatsBuckets(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                                      std::int64_t periodEnd, std::int64_t bucketSeconds,
                                                      std::string_view bucketMode) {
  std::lock_guard lock(mutex_);
  std::vector<AppStatsBucket> buckets;
  if (db_ == nullptr || periodStart >= periodEnd || bucketSeconds <= 0) return buckets;

  if (bucketMode == "year" || bucketMode == "month") {
    Statement query(db_,
                    ZoneText(zone,
                             "SELECT bucketStart, SUM(inboundBytes), SUM(outboundBytes) FROM appStats "
                             "WHERE zone = ?3 AND bucketStart >= ?1 AND bucketStart < ?2 "
                             "GROUP BY bucketStart ORDER BY bucketStart;",
                             "SELECT bucketStart, SUM(inboundBytes), SUM(outboundBytes) FROM appStats "
                             "WHERE bucketStart >= ?1 AND bucketStart < ?2 "
                             "GROUP BY bucketStart ORDER BY bucketStart;"),
                    u"Failed to prepare app stats calendar bucket query");
    BindZone(query, zone, 3, u"Failed to bind app stats bucket zone");
    query.BindInt64(1, periodStart, u"Failed to bind app stats bucket period start");
    query.BindInt64(2, periodEnd, u"Failed to bind app stats bucket period end");
    CalendarBuckets periods;
    while (query.Step(u"Failed to query app stats buckets")) {
      FoldBucketIntoCalendarUnit(periods, query.ColumnInt64(0), bucketMode, Bytes(query, 1), Bytes(query, 2));
    }
    for (const auto& [start, sums] : periods) buckets.push_back(AppStatsBucket{start, sums.first, sums.second});
    return buckets;
  }

  // Buckets are counted from the period start, not from the epoch. SQLite
  // turns an overflowing difference into an inexact real, so a period
  // longer than the 64-bit range is refused.
  std::int64_t span = 0;
  if (__builtin_sub_overflow(periodEnd, periodStart, &span)) {
    throw std::out_of_range("The statistics period is too long to be split into buckets.");
  }
  Statement query(db_,
                  ZoneText(zone,
                           "SELECT ?1 + ((bucketStart - ?1) / ?3) * ?3 AS slot, SUM(inboundBytes), "
                           "SUM(outboundBytes) FROM appStats WHERE zone = ?4 AND bucketStart >= ?1 AND "
                           "bucketStart < ?2 GROUP BY slot ORDER BY slot;",
                           "SELECT ?1 + ((bucketStart - ?1) / ?3) * ?3 AS slot, SUM(inboundBytes), "
                           "SUM(outboundBytes) FROM appStats WHERE bucketStart >= ?1 AND "
                           "bucketStart < ?2 GROUP BY slot ORDER BY slot;"),
                  u"Failed to prepare app stats bucket query");
  BindZone(query, zone, 4, u"Failed to bind app stats bucket zone");
  query.BindInt64(1, periodStart, u"Failed to bind app stats bucket period start");
  query.BindInt64(2, periodEnd, u"Failed to bind app stats bucket period end");
  query.BindInt64(3, bucketSeconds, u"Failed to bind app stats bucket seconds");
  while (query.Step(u"Failed to query app stats buckets")) {
    buckets.push_back(AppStatsBucket{query.ColumnInt64(0), Bytes(query, 1), Bytes(query, 2)});
  }
  return buckets;
}

std::vector<AppIdentityUsage> AppDb::GetAppStatsUsage(std::int32_t zone, std::int64_t periodStart,
                                                      std::int64_t periodEnd) {
  std::lock_guard lock(mutex_);
  std::vector<AppIdentityUsage> usage;
  if (db_ == nullptr || periodStart >= periodEnd) return usage;
  Statement query(db_,
                  "SELECT appIdentityId, SUM(inboundBytes), SUM(outboundBytes) FROM appStats "
                  "WHERE zone = ?1 AND bucketStart >= ?2 AND bucketStart < ?3 GROUP BY appIdentityId;",
                  u"Failed to prepare app stats usage query");
  query.BindInt64(1, zone, u"Failed to bind app stats usage zone");
  query.BindInt64(2, periodStart, u"Failed to bind app stats period start");
  query.BindInt64(3, periodEnd, u"Failed to bind app stats period end");
  while (query.Step(u"Failed to query app stats usage")) {
    usage.push_back(AppIdentityUsage{query.ColumnInt64(0), Bytes(query, 1), Bytes(query, 2)});
  }
  return usage;
}

// The usage sums of the period, each joined with its identity and the
// member that represents it: an existing executable first, then the most
// recently updated, then the most recently created.
#define QUILL_USAGE_ROWS_SQL(zoneCondition)                                                                    \
  "WITH usage AS (SELECT appIdentityId, SUM(inboundBytes) AS inBytes, SUM(outboundBytes) AS outBytes "        \
  "FROM appStats WHERE " zoneCondition "bucketStart >= ?1 AND bucketStart < ?2 GROUP BY appIdentityId) "      \
  "SELECT u.appIdentityId, u.inBytes, u.outBytes, i.identityKind, i.identityKey, i.memberCount, "             \
  "a.id, a.sid, a.path, a.sidType, a.createdTime, a.updatedTime, m.displayName, m.productName, "              \
  "m.companyName, m.description, m.fileVersion, m.originalFileName, m.packageFamilyName, m.packageFullName, " \
  "m.publisherName, m.aumid, m.serviceDisplayName, m.iconToken, m.metadataStatus, m.source, "                 \
  "m.sourceFingerprint, m.lastError, m.executableExists, m.executableCheckedTime, m.metadataUpdatedTime, "    \
  "m.iconUpdatedTime, m.metadataRevision, m.iconRevision "                                                    \
  "FROM usage AS u LEFT JOIN appIdentities AS i ON i.id = u.appIdentityId "                                   \
  "LEFT JOIN apps AS a ON a.id = (SELECT r.id FROM apps AS r LEFT JOIN appMetadata AS rm ON rm.appId = r.id " \
  "WHERE r.appIdentityId = u.appIdentityId ORDER BY COALESCE(rm.executableExists, 0) <> 0 DESC, "             \
  "r.updatedTime DESC, r.createdTime DESC, r.id DESC LIMIT 1) "                                               \
  "LEFT JOIN appMetadata AS m ON m.appId = a.id;"

std::vector<AppStatsUsageRow> AppDb::GetAppStatsUsageRows(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                                          std::int64_t periodEnd) {
  std::lock_guard lock(mutex_);
  std::vector<AppStatsUsageRow> rows;
  if (db_ == nullptr || periodStart >= periodEnd) return rows;
  Statement query(db_, ZoneText(zone, QUILL_USAGE_ROWS_SQL("zone = ?3 AND "), QUILL_USAGE_ROWS_SQL("")),
                  u"Failed to prepare app stats usage row query");
  BindZone(query, zone, 3, u"Failed to bind app stats usage row zone");
  query.BindInt64(1, periodStart, u"Failed to bind app stats usage row period start");
  query.BindInt64(2, periodEnd, u"Failed to bind app stats usage row period end");
  while (query.Step(u"Failed to query app stats usage rows")) {
    AppStatsUsageRow row;
    row.appIdentityId = query.ColumnInt64(0);
    row.inboundBytes = Bytes(query, 1);
    row.outboundBytes = Bytes(query, 2);
    ReadUsageApp(query, row.app);
    row.app.appIdentityId = row.appIdentityId;
    rows.push_back(std::move(row));
  }
  return rows;
}

#undef QUILL_USAGE_ROWS_SQL

void AppDb::InsertCnnStats(const std::vector<CnnStatsRow>& rows) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || rows.empty()) return;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin SQLite CNN stats transaction");
  Statement insert(db_,
                   "INSERT INTO cnnStats(appIdentityId, appId, drvFlowId, userSid, direction, zone, kind, "
                   "addressFamily, protocol, localAddr, remoteAddr, localPort, remotePort, flags, createTime, "
                   "closeTime, updatedTime, bucketStart, bucketEnd, inboundBytes, outboundBytes) "
                   "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
                   "?20, ?21);",
                   u"Failed to prepare CNN stats insert statement");
  for (const CnnStatsRow& row : rows) {
    if (row.appIdentityId <= 0 || row.appId <= 0 || row.bucketStart >= row.bucketEnd) continue;
    insert.Reset();
    BindCnnRow(insert, row);
    insert.Step(u"Failed to insert CNN stats row");
  }
  transaction.Commit(u"Failed to commit SQLite CNN stats transaction");
}

CnnReportScanTiming AppDb::ForEachCnnStatsReportRow(std::optional<std::int32_t> zone, std::int64_t periodStart,
                                                    std::int64_t periodEnd, CnnStatsReportCallback callback,
                                                    void* context) {
  std::lock_guard lock(mutex_);
  CnnReportScanTiming timing;
  if (db_ == nullptr || periodStart >= periodEnd) return timing;
  const platform::ClockSource& clock = platform::ClockSource::Current();
  const auto started = clock.SteadyNow();
  std::chrono::steady_clock::duration inCallbacks{};

  // The lower bound on bucketStart lets the bucket-start index limit the scan.
#define QUILL_REPORT_ROWS_SQL(zoneCondition)                                                               \
  "SELECT appIdentityId, appId, drvFlowId, userSid, direction, zone, kind, addressFamily, protocol, "     \
  "localAddr, remoteAddr, localPort, remotePort, bucketStart, bucketEnd, inboundBytes, outboundBytes "    \
  "FROM cnnStats WHERE " zoneCondition "bucketStart >= ?4 AND bucketStart < ?3 AND bucketEnd > ?2 "       \
  "ORDER BY bucketStart, id;"
  Statement query(db_, ZoneText(zone, QUILL_REPORT_ROWS_SQL("zone = ?1 AND "), QUILL_REPORT_ROWS_SQL("")),
                  u"Failed to prepare CNN stats report row query");
#undef QUILL_REPORT_ROWS_SQL
  BindZone(query, zone, 1, u"Failed to bind CNN stats report row zone");
  query.BindInt64(2, periodStart, u"Failed to bind CNN stats report row period start");
  query.BindInt64(3, periodEnd, u"Failed to bind CNN stats report row period end");
  query.BindInt64(4, SaturatingSubtract(periodStart, kReportLookbackSeconds),
                  u"Failed to bind CNN stats report row min bucket start");
  while (query.Step(u"Failed to query CNN stats report rows")) {
    ++timing.rowCount;
    if (callback == nullptr) continue;
    const CnnStatsReportRow row = ReadReportRow(query);
    const auto before = clock.SteadyNow();
    callback(row, context);
    inCallbacks += clock.SteadyNow() - before;
  }
  timing.totalMilliseconds = Milliseconds(clock.SteadyNow() - started);
  timing.callbackMilliseconds = Milliseconds(inCallbacks);
  timing.queryMilliseconds = timing.callbackMilliseconds < timing.totalMilliseconds
                                 ? timing.totalMilliseconds - timing.callbackMilliseconds
                                 : 0;
  return timing;
}

std::vector<std::u16string> AppDb::GetCnnUserSids() {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> sids;
  if (db_ == nullptr) return sids;
  Statement query(db_,
                  "SELECT DISTINCT userSid FROM cnnStats WHERE userSid IS NOT NULL AND userSid <> '' "
                  "ORDER BY userSid;",
                  u"Failed to prepare CNN user SID query");
  while (query.Step(u"Failed to query CNN user SIDs")) sids.push_back(query.ColumnUtf16(0));
  return sids;
}

}  // namespace quill
