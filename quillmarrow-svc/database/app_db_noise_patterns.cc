// The noise rules: the shared snapshot of the enabled ones, the user's
// changes, and the inspection that classifies recent discards against them.
// A change that may alter a verdict reopens the events it could affect, so
// the next inspection classifies them again.
#include <sqlite3.h>

#include <algorithm>
#include <unordered_map>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/discard_filter.h"
#include "database/sqlite_access.h"
#include "platform/clock.h"
#include "security/noise_match.h"

namespace quill {

namespace {

constexpr char kPatternColumns[] =
    "SELECT id, source, COALESCE(builtinKey, ''), label, description, enabled, direction, zone, addressFamily, "
    "protocol, localPortMin, localPortMax, remotePortMin, remotePortMax, localAddrClass, remoteAddrClass, createdAt "
    "FROM noisePatterns ";
constexpr char kReopenUnmatched[] =
    "UPDATE discardEvents SET resolutionStatus = 0, resolutionPatternId = NULL, resolutionSource = 0, "
    "resolvedAt = NULL WHERE resolutionStatus = 3;";
constexpr char kReopenPattern[] =
    "UPDATE discardEvents SET resolutionStatus = 0, resolutionPatternId = NULL, resolutionSource = 0, "
    "resolvedAt = NULL WHERE resolutionPatternId = ?1;";
constexpr std::int32_t kMinWindowSeconds = 300;
constexpr std::int32_t kMaxWindowSeconds = 172800;
constexpr std::int32_t kStatusNoise = 1;
constexpr std::int32_t kStatusUnmatched = 3;

std::int32_t NullableInt(const Statement& s, int column, std::int32_t whenNull) {
  return s.ColumnIsNull(column) ? whenNull : static_cast<std::int32_t>(s.ColumnInt64(column));
}

std::vector<NoisePattern> ReadPatterns(sqlite3* db, const char* where, std::u16string_view prepareError) {
  Statement query(db, std::string(kPatternColumns) + where, prepareError);
  std::vector<NoisePattern> patterns;
  while (query.Step(prepareError)) {
    NoisePattern p;
    p.id = query.ColumnInt64(0);
    p.source = query.ColumnUtf8(1);
    p.builtinKey = query.ColumnUtf8(2);
    p.label = query.ColumnUtf8(3);
    p.description = query.ColumnUtf8(4);
    p.enabled = query.ColumnInt64(5) != 0;
    std::int32_t* fields[] = {&p.direction,    &p.zone,         &p.addressFamily, &p.protocol,
                              &p.localPortMin, &p.localPortMax, &p.remotePortMin, &p.remotePortMax};
    for (int i = 0; i < 8; ++i) *fields[i] = NullableInt(query, 6 + i, -1);
    p.localAddrClass = NullableInt(query, 14, 0);
    p.remoteAddrClass = NullableInt(query, 15, 0);
    p.createdAt = query.ColumnInt64(16);
    patterns.push_back(std::move(p));
  }
  return patterns;
}

void BindPatternFields(Statement& insert, const NoisePattern& p) {
  const std::int32_t fields[] = {p.direction,    p.zone,         p.addressFamily, p.protocol,
                                 p.localPortMin, p.localPortMax, p.remotePortMin, p.remotePortMax};
  for (int i = 0; i < 8; ++i) {
    if (fields[i] < 0) {
      insert.BindNull(4 + i, u"Failed to bind noise-pattern null");
    } else {
      insert.BindInt64(4 + i, fields[i], u"Failed to bind noise-pattern value");
    }
  }
  const std::int32_t classes[] = {p.localAddrClass, p.remoteAddrClass};
  for (int i = 0; i < 2; ++i) {
    if (classes[i] == 0) {
      insert.BindNull(12 + i, u"Failed to bind noise-pattern null class");
    } else {
      insert.BindInt64(12 + i, classes[i], u"Failed to bind noise-pattern class");
    }
  }
}

void ReopenPatternEvents(sqlite3* db, std::int64_t patternId) {
  Statement reopen(db, kReopenPattern, u"Failed to prepare discard resolution invalidation");
  reopen.BindInt64(1, patternId, u"Failed to bind resolution invalidation id");
  reopen.Step(u"Failed to invalidate discard resolutions");
}

// The address filter as the inspection's statements bind it: ?2 family (0:
// none), ?3 address, ?4 interface (0: any).
constexpr char kAddressCondition[] =
    "(?2 = 0 OR (addressFamily = ?2 AND remoteAddr = ?3 AND (?4 = 0 OR interfaceIndex = ?4)))";

void BindAddressFilter(Statement& statement, const std::optional<DiscardAddressFilter>& filter) {
  const bool active = filter && filter->length > 0;
  statement.BindInt64(2, active ? filter->addressFamily : 0, u"Failed to bind noise-inspection family");
  if (active) {
    statement.BindBlob(3, filter->address.data(), std::min<std::size_t>(filter->length, filter->address.size()));
  } else {
    statement.BindNull(3, u"Failed to bind noise-inspection family");
  }
  statement.BindInt64(4, active ? filter->interfaceIndex : 0, u"Failed to bind noise-inspection interface");
}

struct Verdict {
  std::int64_t eventId;
  std::int64_t patternId;  // 0: unmatched
};

std::vector<Verdict> Classify(sqlite3* db, std::int64_t windowStart, bool includeResolved,
                              const std::optional<DiscardAddressFilter>& filter,
                              const std::vector<NoisePattern>* patterns) {
  Statement scan(db,
                 std::string("SELECT id, direction, zone, addressFamily, protocol, localAddr, remoteAddr, localPort, "
                             "remotePort FROM discardEvents WHERE eventTime >= ?1 AND (?5 OR resolutionStatus = 0) "
                             "AND ") +
                     kAddressCondition + ";",
                 u"Failed to prepare noise-inspection scan");
  scan.BindInt64(1, windowStart, u"Failed to bind noise-inspection window");
  BindAddressFilter(scan, filter);
  scan.BindInt64(5, includeResolved ? 1 : 0, u"Failed to bind noise-inspection window");
  std::vector<Verdict> verdicts;
  std::array<std::uint8_t, 16> local{};
  std::array<std::uint8_t, 16> remote{};
  while (scan.Step(u"Failed to prepare noise-inspection scan")) {
    NoiseEventFields fields;
    fields.direction = static_cast<std::int32_t>(scan.ColumnInt64(1));
    fields.zone = static_cast<std::int32_t>(scan.ColumnInt64(2));
    fields.addressFamily = static_cast<std::int32_t>(scan.ColumnInt64(3));
    fields.protocol = static_cast<std::int32_t>(scan.ColumnInt64(4));
    fields.localAddr = std::span(local.data(), ReadBlobColumn16(scan, 5, local));
    fields.remoteAddr = std::span(remote.data(), ReadBlobColumn16(scan, 6, remote));
    fields.localPort = static_cast<std::int32_t>(scan.ColumnInt64(7));
    fields.remotePort = static_cast<std::int32_t>(scan.ColumnInt64(8));
    const NoisePattern* match = patterns == nullptr ? nullptr : MatchNoisePattern(*patterns, fields);
    verdicts.push_back({scan.ColumnInt64(0), match == nullptr ? 0 : match->id});
  }
  return verdicts;
}

void PersistVerdicts(sqlite3* db, const std::vector<Verdict>& verdicts) {
  TransactionGuard transaction(db, TransactionForm::Long, u"Failed to begin noise-inspection transaction");
  {
    Statement update(db,
                     "UPDATE discardEvents SET resolutionStatus = ?2, resolutionPatternId = ?3, resolutionSource = 1, "
                     "resolvedAt = ?4 WHERE id = ?1;",
                     u"Failed to prepare noise-inspection update");
    const std::int64_t now = UnixTimeNow();
    for (const Verdict& verdict : verdicts) {
      update.Reset();
      update.BindInt64(1, verdict.eventId, u"Failed to bind noise-inspection id");
      update.BindInt64(2, verdict.patternId > 0 ? kStatusNoise : kStatusUnmatched,
                       u"Failed to bind noise-inspection status");
      if (verdict.patternId > 0) {
        update.BindInt64(3, verdict.patternId, u"Failed to bind noise-inspection pattern");
      } else {
        update.BindNull(3, u"Failed to bind noise-inspection null pattern");
      }
      update.BindInt64(4, now, u"Failed to bind noise-inspection time");
      update.Step(u"Failed to persist noise-inspection verdict");
    }
  }
  transaction.Commit(u"Failed to commit noise-inspection transaction");
}

void ReadTotals(sqlite3* db, std::int64_t windowStart, const std::optional<DiscardAddressFilter>& filter,
                NoiseInspectionReport& report) {
  Statement totals(db,
                   std::string("SELECT COUNT(*), COALESCE(SUM(MAX(coalescedCount, 1)), 0), "
                               "COALESCE(SUM(resolutionStatus = 0), 0), "
                               "COALESCE(SUM(CASE WHEN resolutionStatus = 2 THEN MAX(coalescedCount, 1) END), 0) "
                               "FROM discardEvents WHERE eventTime >= ?1 AND ") +
                       kAddressCondition + ";",
                   u"Failed to prepare noise-inspection totals");
  totals.BindInt64(1, windowStart, u"Failed to bind noise-inspection totals window");
  BindAddressFilter(totals, filter);
  if (!totals.Step(u"Failed to prepare noise-inspection totals")) return;
  report.windowEvents = totals.ColumnInt64(0);
  report.totalPackets = totals.ColumnInt64(1);
  report.pendingEvents = totals.ColumnInt64(2);
  report.suspiciousPackets = totals.ColumnInt64(3);
}

void ReadBuckets(sqlite3* db, std::int64_t windowStart, const std::optional<DiscardAddressFilter>& filter,
                 const std::vector<NoisePattern>* patterns, NoiseInspectionReport& report) {
  Statement buckets(db,
                    std::string("SELECT resolutionPatternId, COUNT(*), SUM(MAX(coalescedCount, 1)) AS packets, "
                                "MAX(eventTime) FROM discardEvents WHERE eventTime >= ?1 AND resolutionStatus = 1 "
                                "AND ") +
                        kAddressCondition + " GROUP BY resolutionPatternId ORDER BY packets DESC;",
                    u"Failed to prepare noise-inspection buckets");
  buckets.BindInt64(1, windowStart, u"Failed to bind noise-inspection buckets window");
  BindAddressFilter(buckets, filter);
  while (buckets.Step(u"Failed to prepare noise-inspection buckets")) {
    NoisePatternBucket bucket;
    bucket.patternId = buckets.ColumnInt64(0);
    bucket.events = buckets.ColumnInt64(1);
    bucket.packets = buckets.ColumnInt64(2);
    bucket.lastSeen = platform::FileTimeToUnixSeconds(buckets.ColumnInt64(3));
    if (patterns != nullptr) {
      const auto rule = std::find_if(patterns->begin(), patterns->end(),
                                     [&](const NoisePattern& p) { return p.id == bucket.patternId; });
      if (rule != patterns->end()) {
        bucket.builtinKey = rule->builtinKey;
        bucket.label = rule->label;
      }
    }
    report.noisePackets += bucket.packets;
    report.patterns.push_back(std::move(bucket));
  }
}

}  // namespace

void AppDb::ReloadNoisePatterns() {
  if (db_ == nullptr) return;
  try {
    noisePatterns_ = std::make_shared<const std::vector<NoisePattern>>(
        ReadPatterns(db_, "WHERE enabled = 1 ORDER BY id;", u"Failed to prepare noise-pattern reload"));
  } catch (...) {
    // A failed read keeps the previous snapshot.
  }
}

std::vector<NoisePattern> AppDb::ListNoisePatterns() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  return ReadPatterns(db_, "ORDER BY id;", u"Failed to prepare noise-pattern list");
}

std::int64_t AppDb::InsertNoisePattern(const NoisePattern& pattern) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  std::int64_t id = 0;
  {
    TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin noise-pattern insert transaction");
    {
      Statement insert(db_,
                       "INSERT INTO noisePatterns(source, enabled, builtinKey, label, description, direction, zone, "
                       "addressFamily, protocol, localPortMin, localPortMax, remotePortMin, remotePortMax, "
                       "localAddrClass, remoteAddrClass, createdAt, updatedAt) "
                       "VALUES(?1, 1, NULL, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?14);",
                       u"Failed to prepare noise-pattern insert");
      insert.BindUtf8Text(1, pattern.source);
      insert.BindUtf8Text(2, pattern.label);
      insert.BindUtf8Text(3, pattern.description);
      BindPatternFields(insert, pattern);
      insert.BindInt64(14, UnixTimeNow(), u"Failed to bind noise-pattern timestamp");
      insert.Step(u"Failed to insert noise-pattern");
      id = sqlite3_last_insert_rowid(db_);
    }
    ExecSql(db_, kReopenUnmatched, u"Failed to re-open unmatched discard resolutions");
    transaction.Commit(u"Failed to commit noise-pattern insert transaction");
  }
  ReloadNoisePatterns();
  return id;
}

bool AppDb::SetNoisePatternEnabled(std::int64_t patternId, bool enabled) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || patternId <= 0) return false;
  bool changed = false;
  {
    TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin noise-pattern update transaction");
    {
      Statement update(db_, "UPDATE noisePatterns SET enabled = ?2, updatedAt = ?3 WHERE id = ?1 AND enabled <> ?2;",
                       u"Failed to prepare noise-pattern update");
      update.BindInt64(1, patternId, u"Failed to bind noise-pattern id");
      update.BindInt64(2, enabled ? 1 : 0, u"Failed to bind noise-pattern enabled");
      update.BindInt64(3, UnixTimeNow(), u"Failed to bind noise-pattern update time");
      update.Step(u"Failed to update noise-pattern");
      changed = sqlite3_changes(db_) > 0;
    }
    if (changed && enabled) ExecSql(db_, kReopenUnmatched, u"Failed to re-open unmatched discard resolutions");
    if (changed && !enabled) ReopenPatternEvents(db_, patternId);
    transaction.Commit(u"Failed to commit noise-pattern update transaction");
  }
  if (changed) ReloadNoisePatterns();
  return changed;
}

bool AppDb::DeleteNoisePattern(std::int64_t patternId) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || patternId <= 0) return false;
  bool deleted = false;
  {
    TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin noise-pattern delete transaction");
    {
      Statement remove(db_, "DELETE FROM noisePatterns WHERE id = ?1 AND source <> 'builtin';",
                       u"Failed to prepare noise-pattern delete");
      remove.BindInt64(1, patternId, u"Failed to bind noise-pattern delete id");
      remove.Step(u"Failed to delete noise-pattern");
      deleted = sqlite3_changes(db_) > 0;
    }
    if (deleted) ReopenPatternEvents(db_, patternId);
    transaction.Commit(u"Failed to commit noise-pattern delete transaction");
  }
  if (deleted) ReloadNoisePatterns();
  return deleted;
}

NoiseInspectionReport AppDb::InspectDiscardNoise(std::int32_t windowSeconds, bool includeResolved,
                                                 const std::optional<DiscardAddressFilter>& filter) {
  std::lock_guard lock(mutex_);
  NoiseInspectionReport report;
  if (db_ == nullptr) return report;
  const std::int64_t windowStart = FileTimeCutoff(std::clamp(windowSeconds, kMinWindowSeconds, kMaxWindowSeconds));
  const std::shared_ptr<const std::vector<NoisePattern>> patterns = noisePatterns_;
  const std::vector<Verdict> verdicts = Classify(db_, windowStart, includeResolved, filter, patterns.get());
  if (!verdicts.empty()) PersistVerdicts(db_, verdicts);
  report.scannedEvents = static_cast<std::int64_t>(verdicts.size());
  ReadTotals(db_, windowStart, filter, report);
  ReadBuckets(db_, windowStart, filter, patterns.get(), report);
  return report;
}

}  // namespace quill
