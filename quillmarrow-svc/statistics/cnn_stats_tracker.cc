#include "statistics/cnn_stats_tracker.h"

#include <cstring>
#include <utility>

#include "firewall/sid_bytes.h"
#include "quilldrv/control_interface.h"
#include "statistics/counted_flows.h"
#include "statistics/driver_app_id_hash.h"
#include "statistics/saturating_sum.h"
#include "statistics/stats_buckets.h"

namespace quill {

namespace {

// Seconds from 1601-01-01 (the driver's time base) to 1970-01-01.
constexpr std::int64_t kFileTimeToUnixSeconds = 11'644'473'600;

struct AppDbIds {
  std::int64_t appId = 0;
  std::int64_t appIdentityId = 0;
};
using AppDbIdsByDriverId = std::unordered_map<std::uint32_t, AppDbIds, DriverAppIdHash>;

// A driver time in Unix seconds; `fallback` for a time that is (or converts to) 0.
std::int64_t FlowTimeToUnix(std::uint64_t driverTime, std::int64_t fallback) {
  if (driverTime == 0) return fallback;
  const std::int64_t unix = static_cast<std::int64_t>(driverTime / kSystemClockUnitsPerSecond) - kFileTimeToUnixSeconds;
  return unix == 0 ? fallback : unix;
}

AppDbIdsByDriverId RegisteredApps(std::span<const DriverAppIdentity> known) {
  AppDbIdsByDriverId apps;
  for (const DriverAppIdentity& app : known) {
    if (app.appDbId > 0 && app.appIdentityDbId > 0) apps.emplace(app.appId, AppDbIds{app.appDbId, app.appIdentityDbId});
  }
  return apps;
}

const AppDbIds* FindApp(const AppDbIdsByDriverId& apps, std::uint32_t driverAppId) {
  const auto found = apps.find(driverAppId);
  return found == apps.end() ? nullptr : &found->second;
}

bool HasBytes(const QUILL_NODE_FLOW& flow) {
  return flow.counters.deltaBytes[0] != 0 || flow.counters.deltaBytes[1] != 0;
}

// Whether the record still describes the tracked connection; the driver
// hands a flow id out again once the flow it named is gone.
bool SameFlow(const TrackedCnn& cnn, const QUILL_NODE_FLOW& flow, const AppDbIds* app) {
  return app != nullptr && app->appId == cnn.appId && flow.flowKind == cnn.kind &&
         flow.ipVersion == cnn.addressFamily && flow.protocol == cnn.protocol && flow.localPort == cnn.localPort &&
         flow.remotePort == cnn.remotePort &&
         std::memcmp(flow.localAddress, cnn.localAddr.data(), cnn.localAddr.size()) == 0 &&
         std::memcmp(flow.remoteAddress, cnn.remoteAddr.data(), cnn.remoteAddr.size()) == 0;
}

void AddBytes(TrackedCnn& cnn, std::int64_t bucket, const QUILL_NODE_FLOW& flow) {
  if (!HasBytes(flow)) return;
  CnnBucketBytes& bytes = cnn.buckets[bucket];
  bytes.inbound = SaturatingAdd(bytes.inbound, flow.counters.deltaBytes[0]);
  bytes.outbound = SaturatingAdd(bytes.outbound, flow.counters.deltaBytes[1]);
}

// A listed flow: open again (a reopened connection keeps its close time).
void Refresh(TrackedCnn& cnn, const QUILL_NODE_FLOW& flow, std::uint64_t generation, std::int64_t bucket,
             std::int64_t second) {
  cnn.lastSeenGeneration = generation;
  cnn.closed = false;
  cnn.flags = flow.flags;
  cnn.updatedTime = FlowTimeToUnix(flow.counters.lastActivity, second);
  if ((flow.flags & QUILL_FLOW_CLOSED) != 0 && cnn.closeTime == 0) cnn.closeTime = cnn.updatedTime;
  AddBytes(cnn, bucket, flow);
}

std::u16string UserSidText(const QUILL_NODE_FLOW& flow) {
  if (flow.userSidLength > sizeof(flow.userSid)) return {};
  return SidBytesToString(std::span<const std::uint8_t>(flow.userSid, flow.userSidLength));
}

TrackedCnn NewConnection(const QUILL_NODE_FLOW& flow, const AppDbIds& app, std::uint64_t generation,
                         std::int64_t bucket, std::int64_t second) {
  TrackedCnn cnn;
  cnn.drvFlowId = flow.flowId;
  cnn.appIdentityId = app.appIdentityId;
  cnn.appId = app.appId;
  cnn.userSid = UserSidText(flow);
  cnn.direction = flow.direction;
  cnn.zone = flow.flags & QUILL_FLOW_INTERNET;
  cnn.kind = flow.flowKind;
  cnn.addressFamily = flow.ipVersion;
  cnn.protocol = flow.protocol;
  std::memcpy(cnn.localAddr.data(), flow.localAddress, cnn.localAddr.size());
  std::memcpy(cnn.remoteAddr.data(), flow.remoteAddress, cnn.remoteAddr.size());
  cnn.localPort = flow.localPort;
  cnn.remotePort = flow.remotePort;
  cnn.flags = flow.flags;
  cnn.createTime = FlowTimeToUnix(flow.counters.firstSeen, second);
  cnn.updatedTime = FlowTimeToUnix(flow.counters.lastActivity, second);
  cnn.closeTime = (flow.flags & QUILL_FLOW_CLOSED) != 0 ? cnn.updatedTime : 0;
  cnn.lastSeenGeneration = generation;
  cnn.buckets.emplace(bucket, CnnBucketBytes{flow.counters.deltaBytes[0], flow.counters.deltaBytes[1]});
  return cnn;
}

void Close(TrackedCnn& cnn, std::int64_t closeTimeIfNone) {
  cnn.closed = true;
  if (cnn.closeTime == 0) cnn.closeTime = closeTimeIfNone;
}

CnnStatsRow RowOf(const TrackedCnn& cnn, std::int64_t bucketStart, std::int64_t bucketEnd,
                  const CnnBucketBytes& bytes) {
  CnnStatsRow row;
  row.appIdentityId = cnn.appIdentityId;
  row.appId = cnn.appId;
  row.drvFlowId = cnn.drvFlowId;
  row.userSid = cnn.userSid;
  row.direction = static_cast<std::int32_t>(cnn.direction);
  row.zone = static_cast<std::int32_t>(cnn.zone);
  row.kind = static_cast<std::int32_t>(cnn.kind);
  row.addressFamily = static_cast<std::int32_t>(cnn.addressFamily);
  row.protocol = static_cast<std::int32_t>(cnn.protocol);
  row.localAddr = cnn.localAddr;
  row.remoteAddr = cnn.remoteAddr;
  row.localPort = static_cast<std::int32_t>(cnn.localPort);
  row.remotePort = static_cast<std::int32_t>(cnn.remotePort);
  row.flags = static_cast<std::int32_t>(cnn.flags);
  row.createTime = cnn.createTime;
  row.closeTime = cnn.closeTime;
  row.updatedTime = cnn.updatedTime;
  row.bucketStart = bucketStart;
  row.bucketEnd = bucketEnd;
  row.inboundBytes = bytes.inbound;
  row.outboundBytes = bytes.outbound;
  return row;
}

// Tracked connections in map order, then retired ones in retirement order.
template <typename Connections, typename Retired, typename Visit>
void ForEachConnection(Connections& connections, Retired& retired, Visit visit) {
  for (auto& entry : connections) visit(entry.second);
  for (auto& cnn : retired) visit(cnn);
}

}  // namespace

void CnnStatsTracker::Update(std::span<const std::uint8_t> snapshot, std::span<const DriverAppIdentity> known,
                             std::int64_t now, std::int32_t intervalMinutes) {
  ++generation_;
  const std::int64_t second = UnixSecondOf(now);
  const std::int64_t bucket = StatisticsBucketStart(now, intervalMinutes);
  const AppDbIdsByDriverId apps = RegisteredApps(known);
  ForEachCountedFlow(snapshot, [&](const QUILL_NODE_FLOW& flow) {
    const AppDbIds* app = FindApp(apps, flow.appId);
    auto tracked = connections_.find(flow.flowId);
    if (tracked != connections_.end() && !SameFlow(tracked->second, flow, app)) {
      Close(tracked->second, tracked->second.updatedTime);
      retired_.push_back(std::move(tracked->second));
      connections_.erase(tracked);
      tracked = connections_.end();
    }
    if (tracked != connections_.end()) {
      Refresh(tracked->second, flow, generation_, bucket, second);
    } else if (app != nullptr && HasBytes(flow)) {
      connections_.emplace(flow.flowId, NewConnection(flow, *app, generation_, bucket, second));
    }
  });
  for (auto& [flowId, cnn] : connections_) {
    if (cnn.lastSeenGeneration != generation_) Close(cnn, second);
  }
}

template <typename Keep>
std::vector<CnnStatsRow> CnnStatsTracker::RowsWhere(std::int64_t now, std::int32_t intervalMinutes,
                                                    Keep keep) const {
  std::vector<CnnStatsRow> rows;
  const std::int64_t length = BucketLength(intervalMinutes);
  const std::int64_t second = UnixSecondOf(now);
  ForEachConnection(connections_, retired_, [&](const TrackedCnn& cnn) {
    for (const auto& [start, bytes] : cnn.buckets) {
      if (bytes.inbound == 0 && bytes.outbound == 0) continue;
      // The bucket still running ends at the current second.
      const std::int64_t end = (start < second && second < start + length) ? second : start + length;
      if (keep(start, end)) rows.push_back(RowOf(cnn, start, end, bytes));
    }
  });
  return rows;
}

std::vector<CnnStatsRow> CnnStatsTracker::CollectCompletedRows(std::int64_t cutoff, std::int64_t now,
                                                               std::int32_t intervalMinutes) const {
  if (intervalMinutes <= 0) return {};
  return RowsWhere(now, intervalMinutes, [cutoff](std::int64_t start, std::int64_t) { return start < cutoff; });
}

std::vector<CnnStatsRow> CnnStatsTracker::QueryRange(std::int64_t start, std::int64_t end, std::int64_t now,
                                                     std::int32_t intervalMinutes) const {
  if (intervalMinutes <= 0 || start >= end) return {};
  return RowsWhere(now, intervalMinutes, [start, end](std::int64_t bucketStart, std::int64_t bucketEnd) {
    return start < bucketEnd && bucketStart < end;
  });
}

void CnnStatsTracker::Prune(std::int64_t cutoff) {
  ForEachConnection(connections_, retired_,
                    [cutoff](TrackedCnn& cnn) { cnn.buckets.erase(cnn.buckets.begin(), cnn.buckets.lower_bound(cutoff)); });
  const auto finished = [](const TrackedCnn& cnn) { return cnn.closed && cnn.buckets.empty(); };
  std::erase_if(connections_, [&](const auto& entry) { return finished(entry.second); });
  std::erase_if(retired_, finished);
}

void CnnStatsTracker::CloseAll(std::int64_t now) {
  const std::int64_t second = UnixSecondOf(now);
  ForEachConnection(connections_, retired_,
                    [second](TrackedCnn& cnn) { Close(cnn, cnn.updatedTime != 0 ? cnn.updatedTime : second); });
}

void CnnStatsTracker::SetAppIdentity(std::int64_t appId, std::int64_t appIdentityId) {
  ForEachConnection(connections_, retired_, [&](TrackedCnn& cnn) {
    if (cnn.appId == appId) cnn.appIdentityId = appIdentityId;
  });
}

std::size_t CnnStatsTracker::ConnectionCount() const { return connections_.size() + retired_.size(); }

}  // namespace quill
