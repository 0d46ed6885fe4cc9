#include "discovery/recent_endpoint_store.h"

#include <algorithm>
#include <unordered_set>

#include "discovery/identity_evidence.h"

namespace quill {
namespace {

std::size_t AddressLength(std::uint32_t family) { return family == 4 ? 4 : 16; }

bool HasIpFamily(const LocalDeviceDetection& detection) {
  return detection.addressFamily == 4 || detection.addressFamily == 6;
}

bool HasZeroAddress(const LocalDeviceDetection& detection) {
  const auto end = detection.ipAddr.begin() + AddressLength(detection.addressFamily);
  return std::all_of(detection.ipAddr.begin(), end, [](std::uint8_t b) { return b == 0; });
}

// The fields that follow the latest detection of an endpoint.
void CopyLatest(const LocalDeviceDetection& detection, RecentEndpoint& endpoint) {
  endpoint.lastSeen = detection.detectionTime;
  endpoint.source = detection.source;
  endpoint.reason = detection.reason;
  endpoint.protocol = detection.protocol;
  endpoint.direction = detection.direction;
  endpoint.localPort = detection.localPort;
  endpoint.remotePort = detection.remotePort;
  endpoint.observedFromTraffic = detection.observedFromTraffic;
  endpoint.discoveredByProbe = detection.discoveredByProbe;
}

void NoteDirection(const LocalDeviceDetection& detection, RecentEndpoint& endpoint) {
  if (!detection.observedFromTraffic) return;
  endpoint.sawInbound = endpoint.sawInbound || detection.direction == 0;
  endpoint.sawOutbound = endpoint.sawOutbound || detection.direction == 1;
}

}  // namespace

void RecentEndpointStore::Update(const std::vector<LocalDeviceDetection>& batch,
                                 const std::vector<LocalDeviceDetection>& observations, std::int64_t now) {
  std::lock_guard guard(lock_);
  PruneExpiredLocked(now);
  std::unordered_set<std::string, LocalDeviceHostKeyHash> observed;
  for (const LocalDeviceDetection& detection : observations) observed.insert(LocalDeviceHostKey(detection));

  // An address-only detection the database did not hand back belongs to a
  // known device, so its endpoint is no longer anonymous.
  std::vector<const LocalDeviceDetection*> forget;
  for (const LocalDeviceDetection& detection : batch) {
    if (!HasIpFamily(detection)) continue;
    if (HasZeroAddress(detection) || detection.HasIdentityEvidence() ||
        (IsAddressOnlyDetection(detection) && !observed.contains(LocalDeviceHostKey(detection)))) {
      forget.push_back(&detection);
    }
  }
  for (const LocalDeviceDetection& detection : observations) {
    if (HasIpFamily(detection) && !HasZeroAddress(detection) && !detection.HasIdentityEvidence() &&
        detection.detectionTime > 0) {
      Record(detection, now);
    }
  }
  for (const LocalDeviceDetection* detection : forget) Forget(*detection);
}

RecentEndpointSnapshot RecentEndpointStore::Snapshot(std::int64_t now, std::int64_t limit) {
  std::lock_guard guard(lock_);
  PruneExpiredLocked(now);
  const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, kCapacity));
  RecentEndpointSnapshot snapshot;
  snapshot.endpoints.reserve(std::min(wanted, entries_.size()));
  for (auto it = entries_.begin(); it != entries_.end() && snapshot.endpoints.size() < wanted; ++it) {
    snapshot.endpoints.push_back(it->endpoint);
  }
  snapshot.totalCount = entries_.size();
  snapshot.evictedCount = evictedCount_;
  snapshot.retentionSeconds = kRetentionSeconds;
  snapshot.capacity = kCapacity;
  return snapshot;
}

void RecentEndpointStore::PruneExpired(std::int64_t now) {
  std::lock_guard guard(lock_);
  PruneExpiredLocked(now);
}

// Every update moves its entry to the front with a fresh expiry, so the
// oldest expiries are at the back.
void RecentEndpointStore::PruneExpiredLocked(std::int64_t now) {
  while (!entries_.empty() && now >= entries_.back().expiresAt) {
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

void RecentEndpointStore::Record(const LocalDeviceDetection& detection, std::int64_t now) {
  std::string key = LocalDeviceHostKey(detection);
  if (const auto found = index_.find(key); found != index_.end()) {
    RecentEndpoint& endpoint = found->second->endpoint;
    endpoint.firstSeen = std::min(endpoint.firstSeen, detection.detectionTime);
    ++endpoint.observationCount;
    NoteDirection(detection, endpoint);
    // An older detection only widens firstSeen and the counters.
    if (detection.detectionTime >= endpoint.lastSeen) CopyLatest(detection, endpoint);
    found->second->expiresAt = now + kRetentionSeconds;
    entries_.splice(entries_.begin(), entries_, found->second);
    return;
  }
  if (entries_.size() >= kCapacity) {
    index_.erase(entries_.back().key);
    entries_.pop_back();
    ++evictedCount_;
  }
  Entry entry;
  entry.key = key;
  RecentEndpoint& endpoint = entry.endpoint;
  endpoint.firstSeen = detection.detectionTime;
  endpoint.observationCount = 1;
  endpoint.interfaceIndex = detection.interfaceIndex;
  endpoint.addressFamily = detection.addressFamily;
  endpoint.addressLength = AddressLength(detection.addressFamily);
  std::copy_n(detection.ipAddr.begin(), endpoint.addressLength, endpoint.address.begin());
  CopyLatest(detection, endpoint);
  NoteDirection(detection, endpoint);
  entry.expiresAt = now + kRetentionSeconds;
  entries_.push_front(std::move(entry));
  index_.emplace(std::move(key), entries_.begin());
}

void RecentEndpointStore::Forget(const LocalDeviceDetection& detection) {
  LocalDeviceDetection unattached;
  unattached.addressFamily = detection.addressFamily;
  unattached.ipAddr = detection.ipAddr;
  if (detection.interfaceIndex != 0) {
    RemoveKey(LocalDeviceHostKey(detection));
    RemoveKey(LocalDeviceHostKey(unattached));
    return;
  }
  RemoveKey(LocalDeviceHostKey(unattached));
  // Seen without an interface: the one interface that holds the address is
  // the device's; among several, which one cannot be told.
  const std::size_t length = AddressLength(detection.addressFamily);
  Entries::iterator only = entries_.end();
  int matches = 0;
  for (auto it = entries_.begin(); it != entries_.end() && matches < 2; ++it) {
    const RecentEndpoint& endpoint = it->endpoint;
    if (endpoint.interfaceIndex != 0 && endpoint.addressFamily == detection.addressFamily &&
        std::equal(endpoint.address.begin(), endpoint.address.begin() + length, detection.ipAddr.begin())) {
      only = it;
      ++matches;
    }
  }
  if (matches == 1) RemoveKey(only->key);
}

void RecentEndpointStore::RemoveKey(const std::string& key) {
  const auto found = index_.find(key);
  if (found == index_.end()) return;
  const Entries::iterator position = found->second;
  index_.erase(found);
  entries_.erase(position);  // `key` may be this entry's own
}

}  // namespace quill
