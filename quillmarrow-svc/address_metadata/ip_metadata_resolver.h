// The address-metadata resolver: learns names for remote addresses from the
// DNS client's completed queries (an event-trace session), the DNS client
// cache (read while the session does not run, and once after it starts) and
// reverse lookups of queued addresses, and stores them through an
// IpMetadataStore.
//
// One worker thread does the cache reads, the lookups and the writes; the
// session's processing thread queues event records, which are coalesced per
// (address, name, type) and written at most once a minute each, in batches
// every 2 s. Times come from the platform's clock source, so a test with a
// manual clock drives the worker's turns itself (RunTurn).
//
// Thread safety: every public member may be called from any thread, except
// that Stop must not be called from the worker and RunTurn/FinishWorker are
// the worker's (or a test's in its place, with the worker not started).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "address_metadata/dns_event_session.h"
#include "address_metadata/ip_metadata_store.h"
#include "common/ip_address_key.h"
#include "config/service_config.h"
#include "database/db_text.h"
#include "database/ip_metadata_record.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace quill {

class IpMetadataResolver {
 public:
  using Clock = std::chrono::steady_clock;

  struct Config {
    bool enabled = true;                            // ipMetadataEnabled
    bool windowsDns = true;                         // dnsCachePollingEnabled
    std::int32_t pollingIntervalSeconds = 60;       // 10..3600
    bool reverseDns = true;                         // reverseDnsEnabled
    std::int32_t reverseDnsMaxLookupsPerMinute = 30;  // 1..600
  };

  static constexpr std::size_t kMaxQueuedLookups = 1024;
  static constexpr std::size_t kMaxPendingRecords = 4096;

  // `store` must outlive the resolver. Creates no thread.
  explicit IpMetadataResolver(IpMetadataStore& store);
  // Stop, then the event session is stopped.
  ~IpMetadataResolver();
  IpMetadataResolver(const IpMetadataResolver&) = delete;
  IpMetadataResolver& operator=(const IpMetadataResolver&) = delete;

  // Starts the worker once; later calls do nothing.
  void Start();
  // Ends the worker (a reverse lookup in flight within about 250 ms) and
  // joins it; a second call does nothing. Throws std::system_error when
  // called on the worker thread.
  void Stop();

  // The five address-metadata settings, clamped, for the worker's next turn.
  void ApplyConfig(const ServiceConfig& config);
  Config CurrentConfig() const;

  // Queues addresses for reverse lookups (at most 1024 wait; IPv4-mapped
  // ones as IPv4); nothing while the lookups are switched off. Never blocks
  // on network work.
  void EnqueueReverseLookups(const std::vector<IpAddressKey>& keys);
  // The event session's records, coalesced until written.
  void QueueEventRecords(std::vector<IpMetadataRecord>&& records);

  // One turn of the worker: keeps the event session as the settings want
  // it, then reads the cache, writes pending records and looks one address
  // up, as far as each is due. Returns when the worker should look again
  // (now when it did something), or nothing once the stop is requested.
  std::optional<Clock::time_point> RunTurn();
  // The worker's last steps: the session stopped, every pending record
  // written.
  void FinishWorker();

  std::size_t QueuedLookupCount() const;
  std::uint64_t QueueDropped() const;
  bool EventSessionActive() const { return sessionActive_; }

 private:
  struct PendingKey {
    IpAddressKey key;
    std::string normalizedName;
    std::string recordType;
    friend bool operator==(const PendingKey&, const PendingKey&) = default;
  };
  struct PendingKeyHash {
    std::size_t operator()(const PendingKey& key) const;
  };
  struct DueWork {
    bool poll = false;
    std::optional<IpAddressKey> lookup;
    std::vector<IpMetadataRecord> records;
    bool Any() const { return poll || lookup || !records.empty(); }
  };

  void WorkerLoop();
  void UpdateDnsEventSession(const Config& config);
  DueWork TakeDueWorkLocked(Clock::time_point now);
  Clock::time_point NextWakeLocked(Clock::time_point now) const;
  std::vector<IpMetadataRecord> TakePendingEventRecordsLocked(Clock::time_point now, bool force);
  void PollDnsCache();
  void StoreRecords(const std::vector<IpMetadataRecord>& records);
  void ResolveReverseDns(const IpAddressKey& key);
  void WakeLocked();

  IpMetadataStore& store_;

  mutable std::mutex mutex_;
  // Set by WakeLocked; the worker's wait on it runs on the process's clock.
  platform::Event wake_{platform::EventReset::Auto};
  Config config_;                                       // mutex_
  bool stop_ = false;                                   // mutex_
  bool started_ = false;                                // mutex_
  Clock::time_point nextPoll_{};                        // mutex_; min(): at once
  Clock::time_point nextLookup_{};                      // mutex_; min(): at once
  Clock::time_point nextFlush_{};                       // mutex_
  std::deque<IpAddressKey> lookupQueue_;                // mutex_
  std::unordered_set<IpAddressKey, IpAddressKeyHasher> queued_;  // mutex_
  std::unordered_map<IpAddressKey, Clock::time_point, IpAddressKeyHasher> failures_;  // mutex_
  std::unordered_map<PendingKey, IpMetadataRecord, PendingKeyHash> pending_;          // mutex_
  std::unordered_map<PendingKey, Clock::time_point, PendingKeyHash> written_;         // mutex_
  // The writes in time order, so that pruning written_ visits only what it
  // drops. Each points at its key in written_; a key's node is erased only
  // by its last (newest) entry, so an older, stale entry never dangles.
  std::deque<std::pair<Clock::time_point, const PendingKey*>> writeOrder_;          // mutex_
  std::uint64_t queueDropped_ = 0;                      // mutex_
  platform::Thread worker_;

  // The worker's alone.
  DnsEventSession session_;
  std::atomic<bool> sessionActive_{false};
  Clock::time_point nextSessionStart_{};
  Clock::time_point nextStatsLog_{};
};

}  // namespace quill
