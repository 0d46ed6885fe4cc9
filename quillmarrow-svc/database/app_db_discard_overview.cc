// The discard overview, read inside one read transaction of a private
// query-only connection: every grouping sees the same snapshot of the
// discards, and the main connection's writers go on meanwhile.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>

#include "database/app_db.h"
#include "database/discard_filter.h"
#include "database/query_only_reader.h"
#include "database/sqlite_access.h"
#include "database/row_helpers.h"
#include "platform/clock.h"

namespace quill {

namespace {

constexpr char kPragmas[] = "PRAGMA query_only = ON; PRAGMA busy_timeout = 5000;";
constexpr std::int32_t kGroupLimit = 50;
constexpr std::int32_t kRuleLimit = 500;
constexpr char kPackets[] = "MAX(coalescedCount, 1)";
constexpr char kHasApp[] = "(COALESCE(appIdentityId, 0) > 0 OR COALESCE(processPath, '') <> '')";

// The read transaction; rolled back unless committed.
class ReadSnapshot {
 public:
  ReadSnapshot(sqlite3* db, const std::u16string& path) : db_(db) {
    AppDb::ThrowIfSqliteError(sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr), db,
                              u"Failed to begin discard overview snapshot", path);
  }
  ~ReadSnapshot() {
    if (open_) sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;
  void Commit() {
    ExecSql(db_, "COMMIT;", u"Failed to commit discard overview snapshot");
    open_ = false;
  }

 private:
  sqlite3* db_;
  bool open_ = true;
};

// Runs one overview query with the cutoff as ?1 and, when it has one, the
// group limit as ?2.
template <typename Row>
void EachOverviewRow(sqlite3* db, const std::string& sql, std::int64_t cutoff, Row row) {
  Statement query(db, sql, u"Failed to prepare discard overview query");
  query.BindInt64(1, cutoff, u"Failed to bind discard overview cutoff");
  if (sqlite3_bind_parameter_count(query.get()) >= 2) {
    query.BindInt64(2, kGroupLimit, u"Failed to bind discard overview limit");
  }
  while (query.Step(u"Failed to execute discard overview query")) row(query);
}

std::int64_t Count(sqlite3* db, const std::string& sql, std::int64_t cutoff) {
  std::int64_t count = 0;
  EachOverviewRow(db, sql, cutoff, [&](const Statement& r) { count = r.ColumnInt64(0); });
  return count;
}

std::string Sums(const char* portColumn) {
  return fmt::format(
      "COUNT(*), SUM({0}), COALESCE(SUM(CASE WHEN filterId > 0 THEN {0} END), 0), "
      "COALESCE(SUM(CASE WHEN resolutionStatus = 1 THEN {0} END), 0), COUNT(DISTINCT {1}), MIN(eventTime), "
      "MAX(eventTime)",
      kPackets, portColumn);
}

void ReadApps(sqlite3* db, std::int64_t cutoff, std::int32_t direction, std::vector<DiscardAppGroup>& out) {
  EachOverviewRow(db,
          fmt::format("SELECT COALESCE(appIdentityId, 0), COALESCE(processPath, ''), COUNT(*), SUM({0}) AS packets, "
                      "COALESCE(SUM(CASE WHEN filterId > 0 THEN {0} END), 0), COUNT(DISTINCT remoteAddr), "
                      "COUNT(DISTINCT {1}), MIN(eventTime), MAX(eventTime) FROM discardEvents WHERE eventTime >= ?1 "
                      "AND direction = {2} AND {3} GROUP BY COALESCE(appIdentityId, 0), COALESCE(processPath, '') "
                      "ORDER BY packets DESC LIMIT ?2;",
                      kPackets, direction == 0 ? "localPort" : "remotePort", direction, kHasApp),
          cutoff, [&](const Statement& r) {
            out.push_back({direction, r.ColumnInt64(0), r.ColumnUtf8(1), r.ColumnInt64(2), r.ColumnInt64(3),
                           r.ColumnInt64(4), r.ColumnInt64(5), r.ColumnInt64(6), UnixOf(r.ColumnInt64(7)),
                           UnixOf(r.ColumnInt64(8))});
          });
}

void ReadRemotes(sqlite3* db, std::int64_t cutoff, std::int32_t direction, std::vector<DiscardRemoteGroup>& out) {
  EachOverviewRow(db,
          fmt::format("SELECT addressFamily, remoteAddr, MAX(zone), {0} FROM discardEvents WHERE eventTime >= ?1 "
                      "AND direction = {1} AND (flags & 2) = 0 GROUP BY addressFamily, remoteAddr "
                      "ORDER BY 6 DESC, 8 DESC, 5 DESC LIMIT ?2;",
                      Sums(direction == 0 ? "localPort" : "remotePort"), direction),
          cutoff, [&](const Statement& r) {
            DiscardRemoteGroup g;
            g.direction = direction;
            g.addressFamily = Int32(r, 0);
            g.addressLength = static_cast<std::uint32_t>(ReadBlobColumn16(r, 1, g.address));
            g.zone = Int32(r, 2);
            g.events = r.ColumnInt64(3);
            g.packets = r.ColumnInt64(4);
            g.blockingPackets = r.ColumnInt64(5);
            g.backgroundPackets = r.ColumnInt64(6);
            g.distinctPorts = r.ColumnInt64(7);
            g.firstSeen = UnixOf(r.ColumnInt64(8));
            g.lastSeen = UnixOf(r.ColumnInt64(9));
            out.push_back(g);
          });
}

void ReadPorts(sqlite3* db, std::int64_t cutoff, std::int32_t direction, std::vector<DiscardPortGroup>& out) {
  const char* port = direction == 0 ? "localPort" : "remotePort";
  EachOverviewRow(db,
          fmt::format("SELECT protocol, {0}, {1} FROM discardEvents WHERE eventTime >= ?1 AND direction = {2} AND "
                      "protocol IN (6, 17) AND {0} > 0 GROUP BY protocol, {0} ORDER BY 5 DESC, 7 DESC, 4 DESC "
                      "LIMIT ?2;",
                      port, Sums("remoteAddr"), direction),
          cutoff, [&](const Statement& r) {
            out.push_back({direction, Int32(r, 0), Int32(r, 1), r.ColumnInt64(2), r.ColumnInt64(3), r.ColumnInt64(4),
                           r.ColumnInt64(5), r.ColumnInt64(6), UnixOf(r.ColumnInt64(7)), UnixOf(r.ColumnInt64(8))});
          });
}

struct RuleKeyed {
  std::string key;
  std::int64_t filterId = 0;
  std::int64_t snapshotId = 0;
  std::int64_t events = 0;
  std::int64_t packets = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
};

// "quill:..." for a filter of this program's rule that was installed at the
// time, else the snapshot, else the filter id.
std::string RuleKey(Statement& attribution, std::int64_t filterId, std::int64_t snapshotId, std::int64_t lastSeen) {
  attribution.Reset();
  attribution.BindInt64(1, filterId, u"Failed to bind discard overview cutoff");
  attribution.BindInt64(2, lastSeen, u"Failed to bind discard overview cutoff");
  attribution.BindInt64(3, snapshotId, u"Failed to bind discard overview cutoff");
  if (attribution.Step(u"Failed to execute discard overview query")) {
    return fmt::format("quill:{}:{}:{}:{}:{}", attribution.ColumnInt64(0), attribution.ColumnInt64(1),
                       attribution.ColumnInt64(2), attribution.ColumnInt64(3), attribution.ColumnUtf8(4));
  }
  if (snapshotId > 0) return fmt::format("snapshot:{}", snapshotId);
  return fmt::format("wfp:{}", filterId);
}

void ReadRules(sqlite3* db, std::int64_t cutoff, DiscardOverview& overview) {
  Statement attribution(db,
                        "SELECT purpose, scope, decision, appIdentityId, appPath FROM appFirewallFilterAttribution "
                        "WHERE filterId = ?1 AND installedTime <= ?2 AND (retiredTime = 0 OR retiredTime >= ?2) AND "
                        "(?3 = 0 OR EXISTS(SELECT 1 FROM discardFilterSnapshots s WHERE s.id = ?3 AND "
                        "s.attribution = 'quillMarrow')) ORDER BY installedTime DESC LIMIT 1;",
                        u"Failed to prepare discard overview query");
  std::map<std::string, DiscardRuleGroup> groups;
  std::map<std::string, std::set<std::int64_t>> filters;
  EachOverviewRow(db,
          fmt::format("SELECT filterId, filterSnapshotId, COUNT(*), SUM({}), MIN(eventTime), MAX(eventTime) FROM "
                      "discardEvents WHERE eventTime >= ?1 AND filterId > 0 AND resolutionStatus <> 1 "
                      "GROUP BY filterId, filterSnapshotId;",
                      kPackets),
          cutoff, [&](const Statement& r) {
            const std::int64_t filterId = r.ColumnInt64(0);
            const std::int64_t snapshotId = r.ColumnInt64(1);
            const std::int64_t first = UnixOf(r.ColumnInt64(4));
            const std::int64_t last = UnixOf(r.ColumnInt64(5));
            const std::string key = RuleKey(attribution, filterId, snapshotId, last);
            auto [it, added] = groups.try_emplace(key);
            DiscardRuleGroup& g = it->second;
            if (added || last > g.lastSeen || (last == g.lastSeen && filterId > g.filterId)) {
              g.filterId = filterId;
              g.filterSnapshotId = snapshotId;
            }
            g.firstSeen = added ? first : std::min(g.firstSeen, first);
            g.lastSeen = std::max(g.lastSeen, last);
            g.events += r.ColumnInt64(2);
            g.packets += r.ColumnInt64(3);
            filters[key].insert(filterId);
          });
  overview.distinctBlockingFilters = static_cast<std::int64_t>(groups.size());
  for (auto& [key, group] : groups) {
    group.filterCount = static_cast<std::int64_t>(filters[key].size());
    overview.blockingFilters.push_back(std::move(group));
  }
  std::stable_sort(overview.blockingFilters.begin(), overview.blockingFilters.end(),
                   [](const DiscardRuleGroup& a, const DiscardRuleGroup& b) { return a.packets > b.packets; });
  if (overview.blockingFilters.size() > kRuleLimit) overview.blockingFilters.resize(kRuleLimit);
  for (DiscardRuleGroup& group : overview.blockingFilters) {
    group.snapshot = AppDb::ReadFilterSnapshot(db, static_cast<std::uint64_t>(group.filterSnapshotId));
  }
}

void ReadCounts(sqlite3* db, std::int64_t cutoff, DiscardOverview& o) {
  const std::string window = "FROM discardEvents WHERE eventTime >= ?1 AND ";
  for (std::int32_t d : {0, 1}) {
    const std::string direction = fmt::format("direction = {}", d);
    const char* port = d == 0 ? "localPort" : "remotePort";
    (d == 0 ? o.distinctInboundApps : o.distinctOutboundApps) =
        Count(db, "SELECT COUNT(*) FROM (SELECT 1 " + window + direction + " AND " + kHasApp +
                      " GROUP BY COALESCE(appIdentityId, 0), COALESCE(processPath, ''));",
              cutoff);
    (d == 0 ? o.unattributedInboundPackets : o.unattributedOutboundPackets) =
        Count(db, fmt::format("SELECT COALESCE(SUM({}), 0) ", kPackets) + window + direction + " AND NOT " + kHasApp +
                      ";",
              cutoff);
    (d == 0 ? o.distinctInboundSources : o.distinctOutboundDestinations) =
        Count(db, "SELECT COUNT(*) FROM (SELECT 1 " + window + direction +
                      " AND (flags & 2) = 0 GROUP BY addressFamily, remoteAddr);",
              cutoff);
    (d == 0 ? o.distinctInboundPorts : o.distinctOutboundPorts) =
        Count(db, fmt::format("SELECT COUNT(*) FROM (SELECT 1 {}{} AND protocol IN (6, 17) AND {} > 0 "
                              "GROUP BY protocol, {});",
                              window, direction, port, port),
              cutoff);
  }
}

void ReadLosses(sqlite3* db, std::int64_t nowUnix, std::int64_t window, DiscardOverview& o) {
  Statement query(db,
                  "SELECT id, firstSeen, lastSeen, droppedEvents FROM discardCaptureLoss WHERE lastSeen >= ?1 AND "
                  "firstSeen <= ?2 ORDER BY firstSeen;",
                  u"Failed to prepare discard overview query");
  query.BindInt64(1, nowUnix - window, u"Failed to bind coverage start");
  query.BindInt64(2, nowUnix, u"Failed to bind coverage end");
  while (query.Step(u"Failed to execute discard overview query")) {
    o.captureLosses.push_back({query.ColumnUtf8(0), query.ColumnInt64(1), query.ColumnInt64(2), query.ColumnInt64(3)});
  }
}

}  // namespace

DiscardOverview AppDb::GetDiscardOverview(std::int32_t windowSeconds) {
  std::u16string path;
  {
    std::lock_guard lock(mutex_);
    if (db_ == nullptr) return {};
    path = DatabaseFilePath();
  }
  const std::int64_t window = std::clamp(windowSeconds, 300, 172800);
  const ReaderConnection connection = OpenQueryOnlyReader(path, kPragmas, u"Failed to open discard overview reader",
                                                          u"Failed to open discard overview reader");
  sqlite3* db = connection.get();
  ReadSnapshot snapshot(db, path);
  const std::int64_t cutoff = FileTimeCutoff(window);
  DiscardOverview o;
  o.generatedAt = UnixOf(cutoff) + window;
  EachOverviewRow(db,
          fmt::format("SELECT layerId, direction, filterId > 0, resolutionStatus, COUNT(*), SUM({0}), "
                      "COALESCE(SUM(CASE WHEN (flags & 8) <> 0 THEN {0} END), 0) FROM discardEvents "
                      "WHERE eventTime >= ?1 GROUP BY layerId, direction, filterId > 0, resolutionStatus;",
                      kPackets),
          cutoff, [&](const Statement& r) {
            o.layerBreakdown.push_back({Int32(r, 0), Int32(r, 1), r.ColumnInt64(2) != 0, Int32(r, 3), r.ColumnInt64(4),
                                        r.ColumnInt64(5), r.ColumnInt64(6)});
          });
  ReadApps(db, cutoff, 0, o.inboundApps);
  ReadApps(db, cutoff, 1, o.outboundApps);
  ReadRemotes(db, cutoff, 0, o.inboundSources);
  ReadRemotes(db, cutoff, 1, o.outboundDestinations);
  ReadPorts(db, cutoff, 0, o.inboundPorts);
  ReadPorts(db, cutoff, 1, o.outboundPorts);
  EachOverviewRow(db,
          fmt::format("SELECT direction, protocol, localPort, COUNT(*), SUM({}) AS packets, COUNT(DISTINCT remoteAddr), "
                      "MAX(eventTime) FROM discardEvents WHERE eventTime >= ?1 AND protocol IN (1, 58) "
                      "GROUP BY direction, protocol, localPort ORDER BY packets DESC LIMIT ?2;",
                      kPackets),
          cutoff, [&](const Statement& r) {
            o.icmpActivity.push_back({Int32(r, 0), Int32(r, 1), Int32(r, 2), r.ColumnInt64(3), r.ColumnInt64(4),
                                      r.ColumnInt64(5), UnixOf(r.ColumnInt64(6))});
          });
  ReadRules(db, cutoff, o);
  ReadCounts(db, cutoff, o);
  ReadLosses(db, o.generatedAt, window, o);
  snapshot.Commit();
  return o;
}

}  // namespace quill
