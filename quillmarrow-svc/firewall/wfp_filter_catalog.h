// Durable descriptions of the engine filters that discard events name.
//
// A discard names its filter only by a 64-bit id, and the engine reuses ids.
// The catalog follows the engine's filter additions and deletions through a
// change subscription, describes filters on its own worker thread at a
// bounded rate, gives every incarnation of an id its own snapshot id
// ((epoch << 32) | serial) and hands the snapshots that discard events refer
// to to the save callback. Nothing it does can fail the caller's discard
// processing: what it cannot record is counted as lost.
//
// Times (`now`, event times) are 100-ns system time
// (ClockSource::Current().SystemTimeAsFileTime()); the description budget is
// refilled on ClockSource::Current().SteadyNow().
//
// Threads: Start and Stop from the owner's thread. OnFilterAdded,
// OnFilterDeleted, Wake, RecordDiscardFilters, LookupFilter, ResolveFilter and
// GetStatistics from any thread. The save callback runs on the worker, never
// with the catalog's lock held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/discard_telemetry_batch.h"
#include "database/filter_snapshot.h"
#include "firewall/filter_catalog_entries.h"
#include "firewall/filter_description.h"
#include "platform/filtering_engine_api.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace quill {

struct WfpFilterCatalogOptions {
  // Engine descriptions the worker asks for per second; 0: no limit.
  std::uint32_t descriptionsPerSecond = 512;
};

class WfpFilterCatalog {
 public:
  // Stores the snapshots; may throw (the snapshots then stay waiting).
  using SaveCallback = std::function<void(const std::vector<FilterSnapshot>&)>;
  struct Statistics {
    std::size_t entries = 0;
    std::uint64_t lostCount = 0;  // entries not created, queued or reset; broken sessions
    std::uint64_t failures = 0;   // failed change notifications and worker passes
    std::uint64_t lookups = 0;    // filters described by the engine
  };

  // `engine` must outlive the catalog.
  explicit WfpFilterCatalog(platform::FilteringEngineApi& engine, WfpFilterCatalogOptions options = {});
  ~WfpFilterCatalog();  // Stop()
  WfpFilterCatalog(const WfpFilterCatalog&) = delete;
  WfpFilterCatalog& operator=(const WfpFilterCatalog&) = delete;

  // Starts an empty catalog for `epoch` (1 or more, new at every service
  // start): its engine session, the change subscription and the worker,
  // which first describes every blocking and callout filter of the engine.
  // Not while started. Throws std::runtime_error "Cannot create filter
  // catalog events", "Cannot open filter catalog WFP session" or "Cannot
  // subscribe to WFP filter changes" (std::system_error when the worker
  // cannot start), leaving the catalog stopped and unavailable.
  void Start(std::uint32_t epoch, SaveCallback save);
  // Ends the subscription and the worker, whose last act is saving every
  // snapshot that waits; closes the session. Not from the save callback.
  void Stop();
  bool IsStarted() const;  // has its wake event (started and not stopped)

  // The engine added or deleted a filter; `filterKey` is registry-form GUID
  // text, or empty when the caller does not know it (an add without a key
  // never starts a new incarnation).
  void OnFilterAdded(std::uint64_t filterId, const std::string& filterKey, std::uint64_t now);
  void OnFilterDeleted(std::uint64_t filterId, const std::string& filterKey, std::uint64_t now);
  // Lets the worker look at its queue now; nothing when not started.
  void Wake();

  // Fills the batch's filterSnapshotIds (0 where no incarnation applies) and
  // marks the referenced incarnations for saving. Leaves the batch as it is
  // when the catalog is not started.
  void RecordDiscardFilters(DiscardTelemetryBatch& batch);

  // The stored snapshot of the id, without asking the engine: the defaults
  // for id 0; "unavailable" when the catalog holds no such incarnation
  // (`expectedSnapshotId` 0 takes any) or its session broke; a deleted
  // filter's snapshot with resolved false and "notFound".
  FilterSnapshot LookupFilter(std::uint64_t filterId, std::uint64_t expectedSnapshotId) const;
  // A fresh description from the engine on a session of its own. With a
  // `recorded` snapshot: "notFound" defaults when another filter owns the id
  // now, and a filter the engine no longer knows is marked deleted.
  FilterSnapshot ResolveFilter(std::uint64_t filterId, const FilterSnapshot* recorded);

  Statistics GetStatistics() const;

 private:
  // Steps of Start; each throws after FailStart.
  void CreateEvents();
  void OpenSession();
  void Subscribe();
  [[noreturn]] void FailStart(const char* text);
  void OnFilterChange(const platform::WfpFilterChange& change);

  class DescriptionBudget;

  // The worker thread and its parts.
  void WorkerMain();
  // Describes what the budget allows of the queue and saves; false when the
  // pass failed (logged unless `afterFailure`, counted, then a pause).
  bool RunPass(DescriptionBudget& budget, bool afterFailure);
  void SeedFromEngine();
  // Describes drained items and stores what the engine answered.
  void DescribeQueued(const std::vector<ResolutionItem>& items);
  // Saves up to one list of waiting snapshots; how many it saved.
  std::size_t SaveDirty();
  void SaveAllAtStop();
  FilterSnapshot DescribeWithCaches(std::uint64_t filterId);
  bool HasPendingWork() const;
  std::uint64_t Loss() const;

  platform::FilteringEngineApi& engine_;
  const WfpFilterCatalogOptions options_;
  FilterDescriber describer_;

  mutable std::mutex mutex_;
  FilterCatalogEntries entries_;                 // guarded by mutex_
  std::unique_ptr<platform::Event> wakeEvent_;  // guarded by mutex_ (the pointer); auto-reset
  std::unique_ptr<platform::Event> stopEvent_;  // guarded by mutex_ (the pointer); manual-reset

  // Set by Start before the worker runs, cleared by Stop after it ended.
  SaveCallback save_;
  platform::WfpHandle session_ = 0;
  platform::WfpHandle subscription_ = 0;
  platform::Thread worker_;

  std::atomic<std::uint64_t> failures_{0};
};

}  // namespace quill
