// The discard readers of the blocked-activity views: filtered lists, counts
// and groups of events, one event, the capture counters, the busiest
// filters and a filter's snapshot. A failed read raises rather than end a
// list early that would then look complete.
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "database/app_db.h"
#include "database/discard_filter.h"
#include "database/sqlite_access.h"
#include "database/row_helpers.h"
#include "platform/clock.h"

namespace quill {

namespace {

constexpr std::int32_t kMinWindow = 300;
constexpr std::int32_t kMaxWindow = 172800;

constexpr char kEventColumns[] =
    "id, filterSnapshotId, eventTime, filterId, layerId, direction, zone, addressFamily, protocol, localAddr, "
    "remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, discardModule, "
    "discardReason, processId, processPath, COALESCE(appIdentityId, 0), flags, ingestMode, sampleWeight, "
    "coalescedCount, resolutionStatus, COALESCE(resolutionPatternId, 0), resolutionSource, COALESCE(resolvedAt, 0)";
constexpr int kEventColumnCount = 29;

// The group key: the local port of inbound events, the remote port of
// outbound ones.
constexpr char kGroupBy[] =
    " GROUP BY direction, zone, layerId, addressFamily, protocol, remoteAddr, "
    "CASE WHEN direction = 0 THEN localPort ELSE remotePort END, COALESCE(appIdentityId, 0), "
    "COALESCE(processPath, '')";

DiscardEventRecord EventOf(const Statement& row) {
  DiscardEventRecord e;
  e.id = row.ColumnInt64(0);
  e.filterSnapshotId = row.ColumnInt64(1);
  e.eventTime = UnixOf(row.ColumnInt64(2));
  e.filterId = row.ColumnInt64(3);
  e.layerId = Int32(row, 4);
  e.direction = Int32(row, 5);
  e.zone = Int32(row, 6);
  e.addressFamily = Int32(row, 7);
  e.protocol = Int32(row, 8);
  e.localAddrLength = static_cast<std::uint32_t>(ReadBlobColumn16(row, 9, e.localAddr));
  e.remoteAddrLength = static_cast<std::uint32_t>(ReadBlobColumn16(row, 10, e.remoteAddr));
  std::int32_t* numbers[] = {&e.localPort,     &e.remotePort,    &e.interfaceIndex, &e.subInterfaceIndex,
                             &e.compartmentId, &e.discardModule, &e.discardReason,  &e.processId};
  for (int i = 0; i < 8; ++i) *numbers[i] = Int32(row, 11 + i);
  e.processPath = row.ColumnUtf8(19);
  e.appIdentityId = row.ColumnInt64(20);
  e.flags = Int32(row, 21);
  e.ingestMode = Int32(row, 22);
  e.sampleWeight = Int32(row, 23);
  e.coalescedCount = Int32(row, 24);
  e.resolutionStatus = Int32(row, 25);
  e.resolutionPatternId = row.ColumnInt64(26);
  e.resolutionSource = Int32(row, 27);
  e.resolvedAt = row.ColumnInt64(28);
  return e;
}

std::int64_t Cutoff(std::int32_t windowSeconds) {
  return FileTimeCutoff(std::clamp(windowSeconds, kMinWindow, kMaxWindow));
}

std::int32_t ClampLimit(std::int32_t limit) { return std::clamp(limit, 1, 500); }

}  // namespace

std::vector<DiscardEventRecord> AppDb::ListDiscardEvents(const DiscardQuery& query) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  const DiscardFilter filter(query, Cutoff(query.windowSeconds), DiscardFilter::Use::List);
  Statement list(db_,
                 std::string("SELECT ") + kEventColumns + " FROM discardEvents " + filter.where() +
                     " ORDER BY id DESC LIMIT ?" + std::to_string(filter.next()) + ";",
                 u"Failed to prepare discard event list");
  filter.Bind(list);
  list.BindInt64(filter.next(), ClampLimit(query.limit), u"Failed to bind discard list limit");
  std::vector<DiscardEventRecord> events;
  while (list.Step(u"Failed to read discard event list")) events.push_back(EventOf(list));
  return events;
}

std::int64_t AppDb::CountDiscardEvents(const DiscardQuery& query) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  const DiscardFilter filter(query, Cutoff(query.windowSeconds), DiscardFilter::Use::Other);
  Statement count(db_, "SELECT COUNT(*) FROM discardEvents " + filter.where() + ";",
                  u"Failed to prepare discard event count");
  filter.Bind(count);
  return count.Step(u"Failed to read discard event count") ? count.ColumnInt64(0) : 0;
}

std::vector<DiscardGroupRecord> AppDb::ListDiscardGroups(const DiscardQuery& query) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  const DiscardFilter filter(query, Cutoff(query.windowSeconds), DiscardFilter::Use::Other);
  const std::string limit = fmt::format("?{}", filter.next());
  const std::string offset = fmt::format("?{}", filter.next() + 1);
  Statement groups(db_,
                   std::string("SELECT ") + kEventColumns +
                       ", g.events, g.packets, g.firstSeen, g.lastSeen FROM (SELECT MAX(id) AS newest, "
                   "COUNT(*) AS events, SUM(MAX(coalescedCount, 1)) AS packets, MIN(eventTime) AS firstSeen, "
                   "MAX(eventTime) AS lastSeen FROM discardEvents " +
                       filter.where() + kGroupBy + " ORDER BY lastSeen DESC, newest DESC LIMIT " + limit + " OFFSET " +
                       offset + ") g JOIN discardEvents ON discardEvents.id = g.newest "
                       "ORDER BY g.lastSeen DESC, g.newest DESC;",
                   u"Failed to prepare discard group list");
  filter.Bind(groups);
  groups.BindInt64(filter.next(), ClampLimit(query.limit), u"Failed to bind discard group limit");
  groups.BindInt64(filter.next() + 1, std::max(query.offset, 0), u"Failed to bind discard group offset");
  std::vector<DiscardGroupRecord> result;
  while (groups.Step(u"Failed to read discard group list")) {
    DiscardGroupRecord group;
    group.newest = EventOf(groups);
    group.eventCount = groups.ColumnInt64(kEventColumnCount);
    group.packets = groups.ColumnInt64(kEventColumnCount + 1);
    group.firstSeen = UnixOf(groups.ColumnInt64(kEventColumnCount + 2));
    group.lastSeen = UnixOf(groups.ColumnInt64(kEventColumnCount + 3));
    result.push_back(std::move(group));
  }
  return result;
}

std::int64_t AppDb::CountDiscardGroups(const DiscardQuery& query) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return 0;
  const DiscardFilter filter(query, Cutoff(query.windowSeconds), DiscardFilter::Use::Other);
  Statement count(db_, "SELECT COUNT(*) FROM (SELECT 1 FROM discardEvents " + filter.where() + kGroupBy + ");",
                  u"Failed to prepare discard group count");
  filter.Bind(count);
  return count.Step(u"Failed to read discard group count") ? count.ColumnInt64(0) : 0;
}

std::optional<DiscardEventRecord> AppDb::GetDiscardEvent(std::int64_t id) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return std::nullopt;
  Statement lookup(db_, std::string("SELECT ") + kEventColumns + " FROM discardEvents WHERE id = ?1;",
                   u"Failed to prepare discard event lookup");
  lookup.BindInt64(1, id, u"Failed to bind discard event id");
  if (!lookup.Step(u"Failed to read discard event")) return std::nullopt;
  return EventOf(lookup);
}

std::optional<DiscardTelemetryStats> AppDb::GetDiscardTelemetryStats() {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return std::nullopt;
  Statement read(db_,
                 "SELECT updatedTime, capacity, ingestMode, receivedEventCount, droppedEventCount, "
                 "coalescedEventCount, queueHighWaterMark, eventsRemaining FROM discardTelemetryStats WHERE id = 1;",
                 u"Failed to prepare discard telemetry stats");
  if (!read.Step(u"Failed to read discard telemetry stats")) return std::nullopt;
  DiscardTelemetryStats stats;
  stats.updatedTime = read.ColumnInt64(0) / 1000;
  stats.capacity = read.ColumnInt64(1);
  stats.ingestMode = Int32(read, 2);
  stats.receivedEventCount = read.ColumnInt64(3);
  stats.droppedEventCount = read.ColumnInt64(4);
  stats.coalescedEventCount = read.ColumnInt64(5);
  stats.queueHighWaterMark = read.ColumnInt64(6);
  stats.eventsRemaining = read.ColumnInt64(7);
  return stats;
}

std::vector<DiscardFilterActivityRecord> AppDb::GetDiscardFilterActivity(std::int32_t windowSeconds) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return {};
  Statement read(db_,
                 "SELECT filterId, layerId, direction, zone, firstSeen, lastSeen, eventCount, sampleWeight "
                 "FROM discardFilterActivity WHERE lastSeen >= ?1 ORDER BY lastSeen DESC LIMIT ?2;",
                 u"Failed to prepare discard filter activity");
  read.BindInt64(1, Cutoff(windowSeconds), u"Failed to bind filter activity cutoff");
  read.BindInt64(2, 10, u"Failed to bind filter activity limit");
  std::vector<DiscardFilterActivityRecord> rows;
  while (read.Step(u"Failed to read discard filter activity")) {
    rows.push_back({read.ColumnInt64(0), Int32(read, 1), Int32(read, 2), Int32(read, 3), UnixOf(read.ColumnInt64(4)),
                    UnixOf(read.ColumnInt64(5)), read.ColumnInt64(6), read.ColumnInt64(7)});
  }
  return rows;
}

std::optional<FilterSnapshot> AppDb::GetFilterSnapshot(std::uint64_t snapshotId) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr) return std::nullopt;
  return ReadFilterSnapshot(db_, snapshotId);
}

std::optional<FilterSnapshot> AppDb::ReadFilterSnapshot(sqlite3* connection, std::uint64_t snapshotId) {
  if (snapshotId == 0) return std::nullopt;
  Statement read(connection,
                 "SELECT id, filterId, observedTime, filterKey, providerKey, sublayerKey, layerKey, calloutKey, "
                 "filterName, providerName, sublayerName, actionType, attribution, resolved, status, errorCode "
                 "FROM discardFilterSnapshots WHERE id = ?1;",
                 u"Failed to read filter snapshot");
  read.BindInt64(1, static_cast<std::int64_t>(snapshotId), u"Failed to bind filter snapshot");
  if (!read.Step(u"Failed to query filter snapshot")) return std::nullopt;
  FilterSnapshot snapshot;
  snapshot.id = static_cast<std::uint64_t>(read.ColumnInt64(0));
  snapshot.filterId = static_cast<std::uint64_t>(read.ColumnInt64(1));
  snapshot.observedTime = static_cast<std::uint64_t>(read.ColumnInt64(2));
  std::string* texts[] = {&snapshot.filterKey,   &snapshot.providerKey,  &snapshot.sublayerKey,
                          &snapshot.layerKey,    &snapshot.calloutKey,   &snapshot.filterName,
                          &snapshot.providerName, &snapshot.sublayerName, &snapshot.actionType,
                          &snapshot.attribution};
  for (int i = 0; i < 10; ++i) {
    if (!read.ColumnIsNull(3 + i)) *texts[i] = read.ColumnUtf8(3 + i);
  }
  snapshot.resolved = read.ColumnInt64(13) != 0;
  if (!read.ColumnIsNull(14)) snapshot.status = read.ColumnUtf8(14);
  snapshot.errorCode = static_cast<std::uint32_t>(read.ColumnInt64(15));
  return snapshot;
}

}  // namespace quill
