// The discard telemetry store: each batch's events, per-filter activity,
// capture counters and loss intervals, and the retention by age and by row
// count, which keeps events that back an open port-scan or probe event.
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "common/service_log.h"
#include "database/app_db.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"
#include "platform/clock.h"

namespace quill {

namespace {

constexpr auto kPruneInterval = std::chrono::seconds(300);
constexpr std::int64_t kHour100ns = 3600LL * 10'000'000;

constexpr char kEventInsert[] =
    "INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, localAddr, "
    "remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, discardModule, "
    "discardReason, processId, processPath, appIdentityId, filterPurpose, flags, ingestMode, sampleWeight, "
    "coalescedCount, filterSnapshotId) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25);";
constexpr char kActivityUpsert[] =
    "INSERT INTO discardFilterActivity(filterId, layerId, direction, zone, firstSeen, lastSeen, eventCount, "
    "sampleWeight) VALUES(?1, ?2, ?3, ?4, ?5, ?5, 1, ?6) ON CONFLICT(filterId, layerId, direction, zone) DO UPDATE "
    "SET lastSeen = MAX(lastSeen, excluded.lastSeen), eventCount = eventCount + 1, "
    "sampleWeight = sampleWeight + excluded.sampleWeight;";
constexpr char kStatsUpsert[] =
    "INSERT INTO discardTelemetryStats(id, updatedTime, capacity, ingestMode, receivedEventCount, droppedEventCount, "
    "coalescedEventCount, queueHighWaterMark, eventsRemaining) VALUES(1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(id) DO UPDATE SET updatedTime = excluded.updatedTime, capacity = excluded.capacity, "
    "ingestMode = excluded.ingestMode, receivedEventCount = excluded.receivedEventCount, "
    "droppedEventCount = droppedEventCount + excluded.droppedEventCount, "
    "coalescedEventCount = coalescedEventCount + excluded.coalescedEventCount, "
    "queueHighWaterMark = MAX(queueHighWaterMark, excluded.queueHighWaterMark), "
    "eventsRemaining = excluded.eventsRemaining;";
// A loss extends the newest interval that overlaps it or ended at most 60 s
// before it began.
constexpr char kLossUpsert[] =
    "INSERT INTO discardCaptureLoss(id, firstSeen, lastSeen, droppedEvents) VALUES("
    "COALESCE((SELECT id FROM discardCaptureLoss WHERE lastSeen >= ?1 - 60 AND firstSeen <= ?2 "
    "ORDER BY lastSeen DESC LIMIT 1), lower(hex(randomblob(16)))), ?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET firstSeen = MIN(firstSeen, excluded.firstSeen), "
    "lastSeen = MAX(lastSeen, excluded.lastSeen), droppedEvents = droppedEvents + excluded.droppedEvents;";

// Driver values are unsigned; SQLite keeps their bit pattern.
std::int64_t Stored(std::uint64_t value) { return static_cast<std::int64_t>(value); }

template <typename T>
const T* EntryAt(const std::vector<T>& list, std::size_t index) {
  return index < list.size() ? &list[index] : nullptr;
}

void InsertEvent(Statement& insert, const DiscardTelemetryBatch& batch, std::size_t i) {
  const QUILL_DISCARD_RECORD& r = batch.records[i];
  insert.BindInt64(1, Stored(r.eventTime), u"Failed to bind discard event time");
  insert.BindInt64(2, Stored(r.filterId), u"Failed to bind discard filter id");
  insert.BindInt64(3, r.layerId, u"Failed to bind discard layer id");
  insert.BindInt64(4, r.direction, u"Failed to bind discard direction");
  insert.BindInt64(5, r.zone, u"Failed to bind discard zone");
  insert.BindInt64(6, r.ipVersion, u"Failed to bind discard address family");
  insert.BindInt64(7, r.protocol, u"Failed to bind discard protocol");
  const std::size_t length = AddressLength(static_cast<std::int32_t>(r.ipVersion));
  insert.BindBlob(8, r.localAddress, length);
  insert.BindBlob(9, r.remoteAddress, length);
  insert.BindInt64(10, r.localPort, u"Failed to bind discard local port");
  insert.BindInt64(11, r.remotePort, u"Failed to bind discard remote port");
  insert.BindInt64(12, r.interfaceIndex, u"Failed to bind discard interface");
  insert.BindInt64(13, r.subInterfaceIndex, u"Failed to bind discard subinterface");
  insert.BindInt64(14, r.compartmentId, u"Failed to bind discard compartment");
  insert.BindInt64(15, r.discardModule, u"Failed to bind discard module");
  insert.BindInt64(16, r.discardReason, u"Failed to bind discard reason");
  insert.BindInt64(17, r.processId, u"Failed to bind discard process id");
  if (const std::u16string* path = EntryAt(batch.processPaths, i); path != nullptr && !path->empty()) {
    insert.BindUtf16Text(18, *path);
  } else {
    insert.BindNull(18, u"Failed to bind discard null process path");
  }
  if (const std::int64_t* identity = EntryAt(batch.appIdentityIds, i); identity != nullptr && *identity > 0) {
    insert.BindInt64(19, *identity, u"Failed to bind discard app identity");
  } else {
    insert.BindNull(19, u"Failed to bind discard null app identity");
  }
  const std::uint32_t* purpose = EntryAt(batch.filterPurposes, i);
  insert.BindInt64(20, purpose == nullptr ? 0 : *purpose, u"Failed to bind discard filter purpose");
  insert.BindInt64(21, r.flags, u"Failed to bind discard flags");
  insert.BindInt64(22, r.ingestMode, u"Failed to bind discard ingest mode");
  insert.BindInt64(23, r.sampleWeight, u"Failed to bind discard sample weight");
  insert.BindInt64(24, r.coalescedCount, u"Failed to bind discard coalesced count");
  const std::uint64_t* snapshot = EntryAt(batch.filterSnapshotIds, i);
  insert.BindInt64(25, snapshot == nullptr ? 0 : Stored(*snapshot), u"Failed to bind filter snapshot reference");
  insert.Step(u"Failed to insert discard event");
}

void CountActivity(Statement& upsert, const QUILL_DISCARD_RECORD& r) {
  upsert.BindInt64(1, Stored(r.filterId), u"Failed to bind discard activity filter id");
  upsert.BindInt64(2, r.layerId, u"Failed to bind discard activity layer");
  upsert.BindInt64(3, r.direction, u"Failed to bind discard activity direction");
  upsert.BindInt64(4, r.zone, u"Failed to bind discard activity zone");
  upsert.BindInt64(5, Stored(r.eventTime), u"Failed to bind discard activity time");
  upsert.BindInt64(6, r.sampleWeight, u"Failed to bind discard activity weight");
  upsert.Step(u"Failed to upsert discard filter activity");
}

void SaveStats(Statement& upsert, const DiscardTelemetryBatch& batch, std::int64_t nowMs) {
  upsert.BindInt64(1, nowMs, u"Failed to bind discard stats time");
  upsert.BindInt64(2, batch.capacity, u"Failed to bind discard stats capacity");
  upsert.BindInt64(3, batch.ingestMode, u"Failed to bind discard stats ingest mode");
  upsert.BindInt64(4, Stored(batch.receivedEventCount), u"Failed to bind discard stats received");
  upsert.BindInt64(5, Stored(batch.droppedEventCount), u"Failed to bind discard stats dropped");
  upsert.BindInt64(6, Stored(batch.coalescedEventCount), u"Failed to bind discard stats coalesced");
  upsert.BindInt64(7, Stored(batch.queueHighWaterMark), u"Failed to bind discard stats high-water mark");
  upsert.BindInt64(8, Stored(batch.eventsRemaining), u"Failed to bind discard stats remaining");
  upsert.Step(u"Failed to upsert discard telemetry stats");
}

void RecordLoss(sqlite3* db, const DiscardTelemetryBatch& batch) {
  if (batch.droppedEventCount == 0 || batch.firstDropTime == 0 || batch.lastDropTime < batch.firstDropTime) return;
  Statement save(db, kLossUpsert, u"Failed to prepare capture loss");
  save.BindInt64(1, platform::FileTimeToUnixSeconds(Stored(batch.firstDropTime)), u"Failed to bind loss start");
  save.BindInt64(2, platform::FileTimeToUnixSeconds(Stored(batch.lastDropTime)), u"Failed to bind loss end");
  save.BindInt64(3, Stored(batch.droppedEventCount), u"Failed to bind loss count");
  save.Step(u"Failed to save capture loss");
}

std::int64_t ExecDelete(sqlite3* db, const std::string& sql, std::u16string_view error) {
  ExecSql(db, sql.c_str(), error);
  return sqlite3_changes(db);
}

}  // namespace

void AppDb::InsertDiscardTelemetry(const DiscardTelemetryBatch& batch, std::int32_t retentionHours,
                                   std::int32_t chatterRetentionHours, std::int32_t maxRows) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return;
  if (batch.records.empty() && batch.droppedEventCount == 0 && batch.coalescedEventCount == 0) return;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin discard telemetry transaction");
  Statement& insert = cache_->Get(db_, kEventInsert, u"Failed to prepare discard event insert");
  Statement& activity = cache_->Get(db_, kActivityUpsert, u"Failed to prepare discard filter activity upsert");
  Statement& stats = cache_->Get(db_, kStatsUpsert, u"Failed to prepare discard telemetry stats upsert");
  for (std::size_t i = 0; i < batch.records.size(); ++i) {
    insert.Reset();
    InsertEvent(insert, batch, i);
    activity.Reset();
    CountActivity(activity, batch.records[i]);
  }
  const std::int64_t nowFileTime = platform::ClockSource::Current().SystemTimeAsFileTime() / 10'000 * 10'000;
  SaveStats(stats, batch, (nowFileTime - platform::kFileTimeUnixEpoch) / 10'000);
  RecordLoss(db_, batch);
  PruneDiscardTelemetryLocked(nowFileTime, retentionHours, chatterRetentionHours, maxRows, false);
  transaction.Commit(u"Failed to commit discard telemetry transaction");
}

void AppDb::PruneDiscardTelemetry(std::int32_t retentionHours, std::int32_t chatterRetentionHours,
                                  std::int32_t maxRows) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return;
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin discard pruning transaction");
  const std::int64_t nowFileTime = platform::ClockSource::Current().SystemTimeAsFileTime() / 10'000 * 10'000;
  PruneDiscardTelemetryLocked(nowFileTime, retentionHours, chatterRetentionHours, maxRows, true);
  transaction.Commit(u"Failed to commit discard pruning transaction");
}

void AppDb::PruneDiscardTelemetryLocked(std::int64_t nowFileTime, std::int32_t retentionHours,
                                        std::int32_t chatterRetentionHours, std::int32_t maxRows, bool forced) {
  const auto steadyNow = platform::ClockSource::Current().SteadyNow();
  if (!forced && lastDiscardPrune_ && steadyNow - *lastDiscardPrune_ < kPruneInterval) return;
  lastDiscardPrune_ = steadyNow;

  const std::int64_t r = std::clamp(retentionHours, 1, 720);
  const std::int64_t c = chatterRetentionHours < 0 ? r : std::min<std::int64_t>(r, chatterRetentionHours);
  const std::int64_t cap = std::clamp(maxRows, 10000, 2000000);
  const std::string t0 = std::to_string(nowFileTime - r * kHour100ns);
  const std::string t1 = std::to_string(nowFileTime - c * kHour100ns);
  const std::string u = std::to_string(platform::FileTimeToUnixSeconds(nowFileTime) - r * 3600);
  ExecSql(db_,
          ("DELETE FROM discardEvents WHERE resolutionStatus = 1 AND eventTime < " + t1 +
           ";DELETE FROM discardEvents WHERE eventTime < " + t0 +
           ";DELETE FROM discardFilterActivity WHERE lastSeen < " + t0 +
           ";DELETE FROM discardCaptureLoss WHERE lastSeen < " + u +
           ";DELETE FROM appFirewallFilterAttribution WHERE retiredTime > 0 AND retiredTime < " + u +
           " AND NOT EXISTS(SELECT 1 FROM discardEvents e WHERE e.filterId = appFirewallFilterAttribution.filterId)"
           ";DELETE FROM discardFilterSnapshots WHERE observedTime < " + t0 +
           " AND NOT EXISTS(SELECT 1 FROM discardEvents e WHERE e.filterSnapshotId > 0 AND "
           "e.filterSnapshotId = discardFilterSnapshots.id);")
              .c_str(),
          u"Failed to prune discard events by age");

  std::int64_t count = 0;
  {
    Statement rows(db_, "SELECT COUNT(*) FROM discardEvents;", u"Failed to prepare discard row count");
    if (rows.Step(u"Failed to prepare discard row count")) count = rows.ColumnInt64(0);
  }
  if (count <= cap) return;
  const std::int64_t excess = count - cap;
  const std::int64_t windowSeconds =
      std::max({discardAnalysis_.tcpProbeWindowSeconds, discardAnalysis_.tcpScanWindowSeconds,
                discardAnalysis_.udpScanWindowSeconds, discardAnalysis_.sensitivePortWindowSeconds, 1});
  // A row backs an open detection when it is an inbound event of the
  // detection's address (and interface, unless the detection has none)
  // within the detection window before its evidence time.
  const std::string unprotected =
      "NOT EXISTS(SELECT 1 FROM localSecurityEvents s WHERE s.acknowledged = 0 AND s.category IN "
      "('portScan', 'sensitivePortProbe') AND s.evidenceTime > 0 AND s.addressFamily = d.addressFamily AND "
      "s.ipAddr = d.remoteAddr AND (s.interfaceIndex = 0 OR s.interfaceIndex = d.interfaceIndex) AND "
      "d.direction = 0 AND d.eventTime BETWEEN s.evidenceTime - " +
      std::to_string(windowSeconds * 10'000'000) + " AND s.evidenceTime)";
  const std::int64_t chatter = ExecDelete(
      db_,
      "DELETE FROM discardEvents WHERE id IN (SELECT d.id FROM discardEvents d WHERE d.resolutionStatus = 1 AND " +
          unprotected + " ORDER BY d.id LIMIT " + std::to_string(excess) + ");",
      u"Failed to prune recognized chatter by row cap");
  std::int64_t oldest = 0;
  if (excess - chatter >= 1) {
    oldest = ExecDelete(db_,
                        "DELETE FROM discardEvents WHERE id IN (SELECT d.id FROM discardEvents d WHERE " +
                            unprotected + " ORDER BY d.id LIMIT " + std::to_string(excess - chatter) + ");",
                        u"Failed to prune oldest discard events by row cap");
  }
  ServiceLog::Info("Discard telemetry row-cap pruning removed={} chatter={} cap={}", chatter + oldest, chatter, cap);
  if (chatter + oldest < excess) {
    ServiceLog::Warn("Discard telemetry remains above row cap because {} rows support open security events",
                     excess - chatter - oldest);
  }
}

}  // namespace quill
