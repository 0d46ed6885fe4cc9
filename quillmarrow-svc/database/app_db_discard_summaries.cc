// Summaries of the discards: the window's totals, top lists and histogram,
// and the inbound attempts of one host and the outbound ones of one
// program over the last day.
#include <sqlite3.h>

#include <algorithm>
#include <string>

#include "database/app_db.h"
#include "database/discard_eligibility.h"
#include "database/discard_filter.h"
#include "database/sqlite_access.h"
#include "database/row_helpers.h"
#include "platform/clock.h"

namespace quill {

namespace {

constexpr std::int32_t kTopLimit = 8;
constexpr std::int32_t kAttemptLimit = 50;

// Runs a summary query bound to the cutoff (and the top limit as ?2) and
// hands each row on.
template <typename Row>
void EachSummaryRow(sqlite3* db, const std::string& sql, std::int64_t cutoff, Row row) {
  Statement query(db, sql, u"Failed to prepare discard summary query");
  query.BindInt64(1, cutoff, u"Failed to bind discard summary cutoff");
  if (sqlite3_bind_parameter_count(query.get()) >= 2) {
    query.BindInt64(2, kTopLimit, u"Failed to bind discard summary limit");
  }
  while (query.Step(u"Failed to read discard summary")) row(query);
}

void ReadHistogram(sqlite3* db, std::int64_t nowUnix, std::int64_t window, DiscardSummary& summary) {
  const std::int64_t bucket = std::max<std::int64_t>(60, window / 48);
  const std::int64_t start = (nowUnix - window) / bucket * bucket;
  const std::int64_t count = std::clamp<std::int64_t>((nowUnix - start + bucket - 1) / bucket, 1, 64);
  summary.bucketSeconds = static_cast<std::int32_t>(bucket);
  summary.startTime = start;
  summary.buckets.assign(static_cast<std::size_t>(count), {});
  Statement query(db,
                  "SELECT (eventTime - ?1) / ?2 AS slot, direction, SUM(MAX(coalescedCount, 1)) FROM discardEvents "
                  "WHERE eventTime >= ?1 GROUP BY slot, direction;",
                  u"Failed to prepare discard summary query");
  query.BindInt64(1, platform::UnixSecondsToFileTime(start), u"Failed to bind histogram start");
  query.BindInt64(2, bucket * 10'000'000, u"Failed to bind histogram bucket size");
  while (query.Step(u"Failed to read discard summary")) {
    const std::int64_t slot = query.ColumnInt64(0);
    if (slot < 0 || slot >= count) continue;
    DiscardHistogramBucket& b = summary.buckets[static_cast<std::size_t>(slot)];
    (query.ColumnInt64(1) == 0 ? b.inboundPackets : b.outboundPackets) += query.ColumnInt64(2);
  }
}

}  // namespace

DiscardSummary AppDb::GetDiscardSummary(std::int32_t windowSeconds) {
  std::lock_guard lock(mutex_);
  DiscardSummary summary;
  if (db_ == nullptr) return summary;
  const std::int64_t window = std::clamp(windowSeconds, 300, 172800);
  const std::int64_t cutoff = FileTimeCutoff(window);
  const std::int64_t nowUnix = UnixOf(cutoff) + window;
  EachSummaryRow(db_,
          "SELECT COUNT(*), COALESCE(SUM(MAX(coalescedCount, 1)), 0), "
          "COALESCE(SUM(CASE WHEN zone = 0 THEN MAX(coalescedCount, 1) END), 0), "
          "COALESCE(SUM(CASE WHEN zone = 1 THEN MAX(coalescedCount, 1) END), 0), "
          "COUNT(DISTINCT CASE WHEN filterId > 0 THEN filterId END) FROM discardEvents WHERE eventTime >= ?1;",
          cutoff, [&](const Statement& r) {
            summary.events = r.ColumnInt64(0);
            summary.packets = r.ColumnInt64(1);
            summary.localNetwork = r.ColumnInt64(2);
            summary.internet = r.ColumnInt64(3);
            summary.blockingFilterCount = r.ColumnInt64(4);
          });
  EachSummaryRow(db_,
          "SELECT layerId, COUNT(*), SUM(MAX(coalescedCount, 1)) FROM discardEvents WHERE eventTime >= ?1 "
          "GROUP BY layerId ORDER BY layerId;",
          cutoff, [&](const Statement& r) {
            summary.layers.push_back({Int32(r, 0), r.ColumnInt64(1), r.ColumnInt64(2)});
          });
  EachSummaryRow(db_,
          "SELECT localPort, protocol, SUM(MAX(coalescedCount, 1)) AS packets, MAX(eventTime) FROM discardEvents "
          "WHERE eventTime >= ?1 AND direction = 0 GROUP BY localPort, protocol ORDER BY packets DESC LIMIT ?2;",
          cutoff, [&](const Statement& r) {
            summary.topLocalPorts.push_back({Int32(r, 0), Int32(r, 1), r.ColumnInt64(2), UnixOf(r.ColumnInt64(3))});
          });
  EachSummaryRow(db_,
          "SELECT addressFamily, remoteAddr, MAX(zone), SUM(MAX(coalescedCount, 1)) AS packets, MAX(eventTime) "
          "FROM discardEvents WHERE eventTime >= ?1 AND (flags & 2) = 0 GROUP BY addressFamily, remoteAddr "
          "ORDER BY packets DESC LIMIT ?2;",
          cutoff, [&](const Statement& r) {
            DiscardRemoteCount remote;
            remote.addressFamily = Int32(r, 0);
            remote.addressLength = static_cast<std::uint32_t>(ReadBlobColumn16(r, 1, remote.address));
            remote.zone = Int32(r, 2);
            remote.packets = r.ColumnInt64(3);
            remote.lastSeen = UnixOf(r.ColumnInt64(4));
            summary.topRemotes.push_back(remote);
          });
  EachSummaryRow(db_,
          "SELECT processPath, SUM(MAX(coalescedCount, 1)) AS packets, COUNT(DISTINCT remoteAddr), MAX(eventTime) "
          "FROM discardEvents WHERE eventTime >= ?1 AND direction = 1 AND processPath IS NOT NULL AND "
          "processPath <> '' GROUP BY processPath ORDER BY packets DESC LIMIT ?2;",
          cutoff, [&](const Statement& r) {
            summary.topProcesses.push_back(
                {r.ColumnUtf8(0), r.ColumnInt64(1), r.ColumnInt64(2), UnixOf(r.ColumnInt64(3))});
          });
  ReadHistogram(db_, nowUnix, window, summary);
  return summary;
}

std::vector<DiscardInboundAttempt> AppDb::GetInboundDiscardSummary(std::int32_t addressFamily,
                                                                   const std::uint8_t* address, std::size_t length,
                                                                   std::uint32_t interfaceIndex) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || address == nullptr || length == 0) return {};
  Statement query(db_,
                  std::string("SELECT localPort, protocol, SUM(MAX(coalescedCount, 1)) AS attempts, MAX(eventTime) "
                              "FROM discardEvents WHERE eventTime >= ?1 AND ") +
                      kEligibleDiscard +
                      " AND addressFamily = ?2 AND remoteAddr = ?3 AND (?4 = 0 OR interfaceIndex = ?4) "
                      "GROUP BY localPort, protocol ORDER BY attempts DESC LIMIT ?5;",
                  u"Failed to prepare inbound discard summary");
  query.BindInt64(1, FileTimeCutoff(kDaySeconds), u"Failed to bind inbound cutoff");
  query.BindInt64(2, addressFamily, u"Failed to bind inbound family");
  query.BindBlob(3, address, std::min<std::size_t>(length, 16));
  query.BindInt64(4, interfaceIndex, u"Failed to bind inbound interface");
  query.BindInt64(5, kAttemptLimit, u"Failed to bind inbound limit");
  std::vector<DiscardInboundAttempt> attempts;
  while (query.Step(u"Failed to read inbound discard summary")) {
    attempts.push_back({Int32(query, 0), Int32(query, 1), query.ColumnInt64(2), UnixOf(query.ColumnInt64(3))});
  }
  return attempts;
}

std::vector<DiscardOutboundAttempt> AppDb::GetOutboundDiscardSummary(std::string_view processPath) {
  std::lock_guard lock(mutex_);
  if (db_ == nullptr || processPath.empty()) return {};
  Statement query(db_,
                  "SELECT addressFamily, remoteAddr, remotePort, protocol, SUM(MAX(coalescedCount, 1)) AS attempts, "
                  "MAX(eventTime) FROM discardEvents WHERE eventTime >= ?1 AND direction = 1 AND (flags & 2) = 0 AND "
                  "processPath = ?2 GROUP BY addressFamily, remoteAddr, remotePort, protocol "
                  "ORDER BY attempts DESC LIMIT ?3;",
                  u"Failed to prepare outbound discard summary");
  query.BindInt64(1, FileTimeCutoff(kDaySeconds), u"Failed to bind outbound cutoff");
  query.BindUtf8Text(2, processPath);
  query.BindInt64(3, kAttemptLimit, u"Failed to bind outbound limit");
  std::vector<DiscardOutboundAttempt> attempts;
  while (query.Step(u"Failed to read outbound discard summary")) {
    DiscardOutboundAttempt a;
    a.addressFamily = Int32(query, 0);
    a.remoteAddrLength = static_cast<std::uint32_t>(ReadBlobColumn16(query, 1, a.remoteAddr));
    a.remotePort = Int32(query, 2);
    a.protocol = Int32(query, 3);
    a.attempts = query.ColumnInt64(4);
    a.lastSeen = UnixOf(query.ColumnInt64(5));
    attempts.push_back(a);
  }
  return attempts;
}

}  // namespace quill
