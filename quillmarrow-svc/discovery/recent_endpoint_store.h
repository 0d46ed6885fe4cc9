// The recent endpoints: addresses seen alive whose observations say nothing
// that identifies a device, kept in memory for half an hour so that the
// desktop program can show them, and forgotten once one of them turns out to
// be a device. Bounded, expiring, most recently updated first.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/local_device_detection.h"

namespace quill {

// One endpoint: when, how often and how it was seen. The "latest" fields
// come from the detection with the greatest detectionTime.
struct RecentEndpoint {
  std::int64_t firstSeen = 0;  // Unix s, earliest detectionTime
  std::int64_t lastSeen = 0;   // Unix s, latest detectionTime
  std::uint64_t observationCount = 0;
  std::uint32_t interfaceIndex = 0;  // 0: none
  std::uint32_t addressFamily = 0;   // 4 or 6
  std::array<std::uint8_t, 16> address{};
  std::uint64_t addressLength = 0;  // 4 or 16
  std::string source;
  std::string reason;
  std::uint32_t protocol = 0;
  std::uint32_t direction = 0;
  std::uint32_t localPort = 0;
  std::uint32_t remotePort = 0;
  bool observedFromTraffic = false;
  bool discoveredByProbe = false;
  bool sawInbound = false;   // some traffic detection with direction 0
  bool sawOutbound = false;  // some traffic detection with direction 1
};

struct RecentEndpointSnapshot {
  std::vector<RecentEndpoint> endpoints;  // most recently updated first
  std::uint64_t totalCount = 0;           // entries held after expiry
  std::uint64_t evictedCount = 0;
  std::int64_t retentionSeconds = 0;
  std::uint64_t capacity = 0;
};

// Any thread may call any member; each holds the store's lock for its whole
// work. Times are Unix seconds from the caller, never read from a clock.
class RecentEndpointStore {
 public:
  static constexpr std::int64_t kRetentionSeconds = 1800;
  static constexpr std::size_t kCapacity = 2048;

  RecentEndpointStore() = default;
  RecentEndpointStore(const RecentEndpointStore&) = delete;
  RecentEndpointStore& operator=(const RecentEndpointStore&) = delete;

  // After a batch was stored: `batch` is what the service stored (without
  // this machine's own endpoints), `observations` what the database handed
  // back without making devices of it. Expires old entries, records the
  // address-only observations, and forgets the endpoints of the batch that
  // have identity evidence, an all-zero address, or an address-only
  // detection the database did not hand back.
  void Update(const std::vector<LocalDeviceDetection>& batch, const std::vector<LocalDeviceDetection>& observations,
              std::int64_t now);

  // Copies of the first `limit` endpoints (clamped to 1..kCapacity), after
  // expiring old ones.
  RecentEndpointSnapshot Snapshot(std::int64_t now, std::int64_t limit);

  // Drops the entries whose half hour has passed by `now`.
  void PruneExpired(std::int64_t now);

 private:
  struct Entry {
    std::string key;  // LocalDeviceHostKey
    RecentEndpoint endpoint;
    std::int64_t expiresAt = 0;
  };
  using Entries = std::list<Entry>;

  void PruneExpiredLocked(std::int64_t now);
  void Record(const LocalDeviceDetection& detection, std::int64_t now);
  void Forget(const LocalDeviceDetection& detection);
  void RemoveKey(const std::string& key);

  std::mutex lock_;
  Entries entries_;  // guarded by lock_; front: most recently updated
  std::unordered_map<std::string, Entries::iterator, LocalDeviceHostKeyHash> index_;  // guarded by lock_
  std::uint64_t evictedCount_ = 0;                                                    // guarded by lock_
};

}  // namespace quill
