// The service's side of the device inventory: the one store operation every
// producer of detections goes through (own endpoints dropped first), the
// local-device worker's detection syncs, the discovery worker that runs
// the queued active discovery, the passive listener's switch and batches,
// the statistics worker's two duties and the discard pipeline's hints.
//
// Files: local_device_store.cc (store, own endpoints, prune, announcements,
// queue), local_device_worker.cc (the local-device worker), local_discovery_worker.cc
// (the discovery worker), local_device_feeds.cc (passive batches, the
// statistics duties, discard hints).
//
// Threads: the workers on their own threads; the store, the queue and the
// feeds from any thread. Locks: evidenceMutex_ guards the evidence cache,
// selfMutex_ the own addresses and is held while the database's lock is
// taken; the two are never held together. The queue has its own lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "database/local_device_records.h"
#include "database/security_event_records.h"
#include "discovery/address_tables.h"
#include "database/discard_telemetry_batch.h"
#include "discovery/active_discovery.h"
#include "host/device_evidence_cache.h"
#include "discovery/local_discovery_queue.h"
#include "discovery/recent_endpoint_store.h"
#include "host/local_device_ports.h"

namespace quill {

// The passive multicast listener as the inventory switches it.
class PassiveListener {
 public:
  using BatchCallback = std::function<void(std::vector<LocalDeviceDetection>&&)>;
  virtual ~PassiveListener() = default;
  // Starts listening with `callback` (a running listener keeps its own);
  // false when no group could be opened.
  virtual bool Start(BatchCallback callback) = 0;
  virtual void Stop() = 0;
  virtual bool Running() const = 0;
};

class LocalDeviceInventory {
 public:
  // After a failed sync or discovery request the worker waits this long.
  static constexpr std::uint32_t kFailureRetryMs = 1000;
  static constexpr std::int64_t kPeriodicMulticastSeconds = 300;
  static constexpr std::size_t kKeptDetectionRows = 5000;

  LocalDeviceInventory(LocalDevicePorts ports, std::unique_ptr<PassiveListener> listener);
  ~LocalDeviceInventory();
  LocalDeviceInventory(const LocalDeviceInventory&) = delete;
  LocalDeviceInventory& operator=(const LocalDeviceInventory&) = delete;

  ActiveDiscovery& Active() { return active_; }  // the discovery worker's only

  // --- store and queue (local_device_store.cc) ---
  // Drops observations of this computer's own endpoints, stores the rest
  // and updates the recent endpoints; true when a stored one has identity
  // evidence. Throws what the database throws.
  bool StoreLocalDeviceDetections(std::vector<LocalDeviceDetection> detections);
  // Refreshes the own addresses (caller holds selfMutex_).
  void RefreshSelfEndpoints();
  bool IsSelfEndpoint(const LocalDeviceDetection& detection) const;  // selfMutex_ held
  LocalDevicePruneStats PruneLocalDevices();
  bool EnqueueLocalDiscovery(LocalDiscoveryRequest request);
  bool ComposePending() const { return queue_.IsPending(kComposeDiscoveryKey); }
  bool DiscoveryPending(std::string_view key) const { return queue_.IsPending(key); }
  void PublishLocalDevicesChanged(std::string_view reason, std::int64_t runId);
  RecentEndpointStore& RecentEndpoints() { return recentEndpoints_; }
  void WakeQueue() { queue_.WakeAll(); }

  // --- the workers ---
  void LocalDeviceLoop();
  void SyncLocalDeviceDetections(std::span<const std::uint8_t> snapshot, std::chrono::system_clock::time_point now,
                                 const std::string& reason);
  void LocalDiscoveryLoop();

  // --- the feeds (local_device_feeds.cc) ---
  void ApplyPassiveDiscoveryState();
  bool PassiveListenerRunning() const { return listener_ && listener_->Running(); }
  void StopPassiveListener();
  void HandlePassiveBatch(std::vector<LocalDeviceDetection>&& batch);
  // The statistics worker's minute: the neighbour sweep, then the periodic
  // multicast request at most every 300 s of steady time.
  void RunStatsDuties(std::chrono::system_clock::time_point now);
  // The inbound local-network peers of a stored discard batch.
  void PublishDiscardDeviceHints(const DiscardTelemetryBatch& batch);

 private:
  void RunDiscoveryRequest(LocalDiscoveryRequest& request, std::optional<LocalDiscoveryRun>& run);
  void FinishCompose(const LocalDiscoveryRequest& request, const std::vector<LocalDeviceDetection>& composed,
                     std::int64_t now);
  bool WaitForStop(std::uint32_t timeoutMs);
  bool Stopping() const { return ports_.stopRequested(); }

  LocalDevicePorts ports_;
  ActiveDiscovery active_;
  LocalDiscoveryQueue queue_;
  RecentEndpointStore recentEndpoints_;
  std::unique_ptr<PassiveListener> listener_;

  std::mutex evidenceMutex_;
  LocalDeviceEvidenceCache evidence_;  // evidenceMutex_

  mutable std::mutex selfMutex_;
  std::vector<OwnDeviceAddress> ownAddresses_;                             // selfMutex_
  std::unordered_set<std::string, LocalDeviceHostKeyHash> ownAddressSet_;  // selfMutex_
  std::optional<std::chrono::steady_clock::time_point> lastAddressRefresh_;  // selfMutex_

  std::optional<std::chrono::steady_clock::time_point> lastSync_;  // the local-device worker's
  std::mutex statsMutex_;
  std::optional<std::chrono::steady_clock::time_point> lastPeriodicMulticast_;  // statsMutex_
};

}  // namespace quill
