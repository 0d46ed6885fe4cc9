// Connection history in memory: every flow of the driver's node snapshots
// that has bytes and a registered application becomes a connection whose
// byte deltas are summed per time bucket, until the buckets are written as
// connection rows and pruned.
//
// Times: `now` is the system clock in 100-ns units since 1970-01-01 UTC;
// cutoffs, period bounds and row times are Unix seconds; a bucket starts at
// a multiple of intervalMinutes x 60 seconds. Byte sums saturate at
// 2^64 - 1.
//
// Not thread-safe and without a lock of its own: every caller holds the
// statistics lock for the whole call. Returned rows are copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/fnv1a.h"
#include "database/traffic_stats_records.h"
#include "firewall/driver_app_identity.h"

namespace quill {

// The bytes of one connection in one bucket.
struct CnnBucketBytes {
  std::uint64_t inbound = 0;
  std::uint64_t outbound = 0;
};

// One connection of the tracker.
struct TrackedCnn {
  std::uint64_t drvFlowId = 0;
  std::int64_t appIdentityId = 0;  // database identity id of its application
  std::int64_t appId = 0;          // database application id
  std::u16string userSid;          // S-1-... text; empty when absent or invalid
  std::uint32_t direction = 0;     // 1 outbound, 0 inbound
  std::uint32_t zone = 0;          // 0 local network, 1 internet
  std::uint32_t kind = 0;          // the flow's flowKind
  std::uint32_t addressFamily = 0;  // the flow's ipVersion
  std::uint32_t protocol = 0;
  std::array<std::uint8_t, 16> localAddr{};
  std::array<std::uint8_t, 16> remoteAddr{};
  std::uint32_t localPort = 0;
  std::uint32_t remotePort = 0;
  std::uint32_t flags = 0;  // the flow's flags as last seen
  std::int64_t createTime = 0;
  std::int64_t updatedTime = 0;  // last activity
  std::int64_t closeTime = 0;    // 0 until the driver reports it closed or it vanishes
  std::uint64_t lastSeenGeneration = 0;
  bool closed = false;  // gone from the snapshots (or flushed); a listed flow stays open
  std::map<std::int64_t, CnnBucketBytes> buckets;  // by bucket start
};

class CnnStatsTracker {
 public:
  // Folds one node snapshot (taken with takeDeltas) into the connections.
  // Loopback and listening flows are ignored. A listed flow refreshes its
  // connection and adds its deltas to the bucket that holds the instant one
  // millisecond before `now`; a flow not tracked yet starts a connection
  // only when it has bytes and its application has both database ids in
  // `known` (otherwise its taken deltas are lost). A flow id that now names
  // another flow (other application, kind, family, protocol, address or
  // port) first retires the old connection: closed, and kept with its
  // buckets until pruned. Connections the snapshot does not list are
  // closed, with the current second as close time when they had none; a
  // refused header acts as a snapshot without flows. Never throws except
  // for memory.
  void Update(std::span<const std::uint8_t> snapshot, std::span<const DriverAppIdentity> known, std::int64_t now,
              std::int32_t intervalMinutes);

  // One row per bucket with bytes that starts before `cutoff`: tracked
  // connections first, then retired ones in retirement order, each
  // connection's buckets in ascending start. A bucket that contains the
  // current second (strictly inside) ends there, any other after
  // intervalMinutes. Empty when intervalMinutes is not positive.
  std::vector<CnnStatsRow> CollectCompletedRows(std::int64_t cutoff, std::int64_t now,
                                                std::int32_t intervalMinutes) const;

  // Drops every bucket that starts before `cutoff`, then the closed
  // connections left without buckets.
  void Prune(std::int64_t cutoff);

  // The rows, in the order and with the ends of CollectCompletedRows, of
  // the buckets with bytes that overlap [start, end). Empty when
  // intervalMinutes is not positive or start >= end.
  std::vector<CnnStatsRow> QueryRange(std::int64_t start, std::int64_t end, std::int64_t now,
                                      std::int32_t intervalMinutes) const;

  // Marks every connection closed; one without a close time gets its last
  // update time, or now's Unix second when that is 0 (the flush of all
  // pending rows).
  void CloseAll(std::int64_t now);

  // Every connection of database application `appId` gets `appIdentityId`
  // (an identity promotion).
  void SetAppIdentity(std::int64_t appId, std::int64_t appIdentityId);

  // Tracked and retired connections.
  std::size_t ConnectionCount() const;

 private:
  template <typename Keep>
  std::vector<CnnStatsRow> RowsWhere(std::int64_t now, std::int32_t intervalMinutes, Keep keep) const;

  std::unordered_map<std::uint64_t, TrackedCnn, Fnv1aIdHash> connections_;  // by drvFlowId
  std::vector<TrackedCnn> retired_;  // connections whose flow id the driver reused, in retirement order
  std::uint64_t generation_ = 0;     // counts Update calls
};

}  // namespace quill
