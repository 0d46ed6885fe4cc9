// The application metadata resolver: turns the applications the database
// holds as bare rows into complete metadata on a worker of its own, keeps
// stored metadata fresh, and resolves one application on request.
//
// Threads: the worker; request threads and the firewall's notification
// loop call RefreshApp and RefreshMetadata, which resolveLock serialises
// (all use of the service image catalog too); QueueAppIds and Wake from any
// thread; GetIconDataUrl from request threads without resolveLock. The
// queue, event and callback locks are each held only for their copy or
// set, never together, never while calling out; the changed callback runs
// on the worker without a resolver lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "appinfo/service_image_catalog.h"
#include "database/app_metadata_record.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace quill {

class AppDb;

class AppMetadataResolver {
 public:
  using ChangedCallback = std::function<void(const std::vector<std::int64_t>& appIds)>;

  // The rounds' timing; the defaults are the service's.
  struct Timing {
    std::uint32_t settleMs = 750;
    std::uint32_t idleWaitMs = 3'600'000;
  };

  explicit AppMetadataResolver(AppDb& database);
  AppMetadataResolver(AppDb& database, Timing timing);
  // Stops; a worker that does not end then ends the process.
  ~AppMetadataResolver();
  AppMetadataResolver(const AppMetadataResolver&) = delete;
  AppMetadataResolver& operator=(const AppMetadataResolver&) = delete;

  void SetChangedCallback(ChangedCallback callback);
  // Starts the worker (when none runs); its first round follows after the
  // settle time. Throws std::system_error when the thread cannot start.
  void Start();
  // Queues the ids above 0 for the next round and wakes the worker.
  void QueueAppIds(const std::vector<std::int64_t>& ids);
  void Wake();
  // Ends the worker after its current round; the worker itself may not call
  // it (std::errc::resource_deadlock_would_occur).
  void Stop();

  // Resolves the application now, stores and returns it; nothing for an id
  // not above 0 or unknown (nothing stored then). Throws database failures.
  std::optional<AppMetadataRecord> RefreshApp(std::int64_t appId, bool checkSignature);
  // Re-derives stale rows (100 at most) or, with staleOnly false, every row
  // (5000 at most) in one transaction; the ids rewritten, in order.
  std::vector<std::int64_t> RefreshMetadata(bool staleOnly);

  // The data URL of an icon token at a size (16..256): a cached or rendered
  // PNG, else the default picture of the application or of the token.
  std::string GetIconDataUrl(std::string_view token, std::int32_t size);

  // For tests and the benchmark: whether the resolve lock is free.
  std::mutex& ResolveLockForTesting() { return resolveLock_; }

 private:
  void WorkerLoop();
  void RunRound();
  std::vector<AppMetadataRecord> ResolveBatch(const std::vector<AppMetadataWorkItem>& items, bool catalogLoaded);
  void RemoveSupersededIcons(const std::vector<AppMetadataWorkItem>& items,
                             const std::vector<AppMetadataRecord>& records);
  std::optional<std::string> CachedPng(const AppMetadataRecord& record, std::string_view token, std::int32_t size);

  AppDb& database_;
  Timing timing_;
  ServiceImageCatalog catalog_;
  std::int64_t appliedCatalogGeneration_ = 0;
  std::mutex resolveLock_;
  std::mutex callbackLock_;
  ChangedCallback changedCallback_;
  std::mutex eventLock_;
  std::optional<platform::Event> wakeEvent_;
  platform::Event stopEvent_{platform::EventReset::Manual};
  std::mutex queueLock_;
  std::unordered_set<std::int64_t> pendingIds_;
  std::atomic<bool> stopRequested_{false};
  platform::Thread worker_;
};

}  // namespace quill
