// The filter catalog's bookkeeping: one entry per engine filter id with the
// snapshot of its current incarnation, the queue of entries that wait for a
// description, the eviction order and the ids whose snapshot waits to be
// saved. No engine, no threads and no lock of its own: WfpFilterCatalog
// holds its mutex around every call.
//
// Times are 100-ns system time (FILETIME units).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "database/filter_snapshot.h"

namespace quill {

inline constexpr std::size_t kCatalogEntryLimit = 16384;
inline constexpr std::size_t kResolutionQueueLimit = 4096;
// Ids of the eviction order looked at for one new entry of a full catalog.
inline constexpr std::size_t kEvictionLooks = 64;
// How long an entry waits before it is described again, and how long an
// unused entry is kept from eviction.
inline constexpr std::uint64_t kCatalogHoldTime = 30ULL * 10'000'000;

struct CatalogEntry {
  FilterSnapshot snapshot;
  std::uint64_t validFrom = 0;    // discard events before this are not this incarnation's
  std::uint64_t deletedTime = 0;  // 0 while the filter exists
  std::uint64_t lastUsed = 0;     // creation, or the last discard event attributed to it
  std::uint64_t retryAfter = 0;   // not queued for description before this
  bool recorded = false;          // a discard event refers to it: its snapshot must be saved
  bool queued = false;            // waits in the resolution queue
};

// One entry waiting for a description, as it was when queued.
struct ResolutionItem {
  std::uint64_t filterId = 0;
  std::uint64_t snapshotId = 0;
  std::string filterKey;
};

class FilterCatalogEntries {
 public:
  FilterCatalogEntries() = default;

  // Forgets everything and starts the epoch's serials at 1; available again.
  void Start(std::uint32_t epoch, std::uint64_t startTime);
  // The engine session broke: counts one loss when it was available, empties
  // the queue; no entry is created from now on and lookups answer "unavailable".
  void MarkUnavailable();

  bool IsAvailable() const { return !unavailable_; }
  std::uint64_t StartTime() const { return startTime_; }

  // The entry of the id, created when missing; null (with a loss counted
  // unless unavailable) when none can be. Valid until the next call.
  CatalogEntry* GetOrCreateEntry(std::uint64_t filterId, std::uint64_t now);
  void QueueForResolution(CatalogEntry& entry, std::uint64_t now);

  // The engine added or deleted a filter. `filterKey` is GUID text, empty
  // when the caller does not know it.
  void OnFilterAdded(std::uint64_t filterId, const std::string& filterKey, std::uint64_t now);
  void OnFilterDeleted(std::uint64_t filterId, const std::string& filterKey, std::uint64_t now);

  // Attributes one discard event to the incarnation that existed at its
  // time and marks it recorded. Its snapshot id, or 0 when none applies.
  std::uint64_t RecordDiscard(std::uint64_t filterId, std::uint64_t eventTime, std::uint64_t now);

  // A description from the engine for the entry of `snapshot.filterId`;
  // `expectedSnapshotId` 0 takes any incarnation.
  void StoreDescription(const FilterSnapshot& snapshot, std::uint64_t now, std::uint64_t expectedSnapshotId);

  // Up to `maxItems` queued items that still need a description, oldest first.
  std::vector<ResolutionItem> DrainQueue(std::size_t maxItems);
  // A pass over drained items failed: they become eligible again after the hold time.
  void RetainFailedItems(const std::vector<ResolutionItem>& items, std::uint64_t now);

  // Copies of up to `maxSnapshots` snapshots that wait to be saved.
  std::vector<FilterSnapshot> CollectDirty(std::size_t maxSnapshots) const;
  // The snapshots were saved: each stops waiting unless its entry changed since.
  void ForgetSaved(const std::vector<FilterSnapshot>& saved);

  // The stored snapshot, never the engine's; see WfpFilterCatalog::LookupFilter.
  FilterSnapshot Lookup(std::uint64_t filterId, std::uint64_t expectedSnapshotId) const;

  std::size_t EntryCount() const { return entries_.size(); }
  std::size_t QueueLength() const { return queue_.size(); }
  std::size_t DirtyCount() const { return dirty_.size(); }
  std::uint64_t LostCount() const { return lostCount_; }

 private:
  // Serial value once the epoch's serials are used up.
  static constexpr std::int32_t kSerialsUsedUp = -1;

  // Evicts old, idle entries from the front of the order; true when there is room.
  bool MakeRoom(std::uint64_t now);
  bool IsEvictable(std::uint64_t filterId, std::uint64_t now) const;
  std::uint64_t NextSnapshotId();
  // A fresh incarnation of the id with the next snapshot id.
  CatalogEntry NewIncarnation(std::uint64_t filterId, std::uint64_t now, std::uint64_t validFrom);

  std::uint32_t epoch_ = 0;
  std::int32_t serial_ = 0;  // the last serial handed out
  std::uint64_t startTime_ = 0;
  std::uint64_t lostCount_ = 0;
  bool unavailable_ = false;
  std::unordered_map<std::uint64_t, CatalogEntry> entries_;
  std::deque<ResolutionItem> queue_;
  std::deque<std::uint64_t> order_;  // filter ids in creation order
  std::unordered_set<std::uint64_t> dirty_;
};

}  // namespace quill
