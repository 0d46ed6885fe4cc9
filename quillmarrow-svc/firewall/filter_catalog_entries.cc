#include "firewall/filter_catalog_entries.h"

#include <limits>

namespace quill {

void FilterCatalogEntries::Start(std::uint32_t epoch, std::uint64_t startTime) {
  epoch_ = epoch;
  startTime_ = startTime;
  serial_ = 0;
  entries_.clear();
  entries_.reserve(kCatalogEntryLimit);
  queue_.clear();
  order_.clear();
  dirty_.clear();
  lostCount_ = 0;
  unavailable_ = false;
}

void FilterCatalogEntries::MarkUnavailable() {
  if (!unavailable_) ++lostCount_;
  unavailable_ = true;
  queue_.clear();
}

CatalogEntry* FilterCatalogEntries::GetOrCreateEntry(std::uint64_t filterId, std::uint64_t now) {
  if (unavailable_) return nullptr;
  if (auto found = entries_.find(filterId); found != entries_.end()) return &found->second;
  if (epoch_ == 0 || serial_ == kSerialsUsedUp || !MakeRoom(now)) {
    ++lostCount_;
    return nullptr;
  }
  order_.push_back(filterId);
  return &entries_.emplace(filterId, NewIncarnation(filterId, now, startTime_)).first->second;
}

bool FilterCatalogEntries::MakeRoom(std::uint64_t now) {
  for (std::size_t look = 0; look < kEvictionLooks && entries_.size() >= kCatalogEntryLimit && !order_.empty();
       ++look) {
    const std::uint64_t filterId = order_.front();
    order_.pop_front();
    if (IsEvictable(filterId, now)) {
      entries_.erase(filterId);
    } else {
      order_.push_back(filterId);
    }
  }
  return entries_.size() < kCatalogEntryLimit;
}

bool FilterCatalogEntries::IsEvictable(std::uint64_t filterId, std::uint64_t now) const {
  const auto found = entries_.find(filterId);
  if (found == entries_.end() || found->second.queued || dirty_.contains(filterId)) return false;
  const std::uint64_t lastUsed = found->second.lastUsed;
  return lastUsed < now && now - lastUsed > kCatalogHoldTime;
}

std::uint64_t FilterCatalogEntries::NextSnapshotId() {
  const auto serial = static_cast<std::uint32_t>(serial_) + 1;
  // The snapshot id keeps the serial in 31 bits; after the last one the epoch is used up.
  serial_ = serial == static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
                ? kSerialsUsedUp
                : static_cast<std::int32_t>(serial);
  return (static_cast<std::uint64_t>(epoch_) << 32) | serial;
}

CatalogEntry FilterCatalogEntries::NewIncarnation(std::uint64_t filterId, std::uint64_t now,
                                                  std::uint64_t validFrom) {
  CatalogEntry entry;
  entry.snapshot.id = NextSnapshotId();
  entry.snapshot.revision = 1;
  entry.snapshot.filterId = filterId;
  entry.snapshot.observedTime = now;
  entry.validFrom = validFrom;
  entry.lastUsed = now;
  return entry;
}

void FilterCatalogEntries::QueueForResolution(CatalogEntry& entry, std::uint64_t now) {
  if (entry.snapshot.resolved || entry.queued || entry.deletedTime != 0 || now < entry.retryAfter) return;
  if (queue_.size() >= kResolutionQueueLimit) {
    ++lostCount_;
    entry.retryAfter = now + kCatalogHoldTime;
    return;
  }
  queue_.push_back({entry.snapshot.filterId, entry.snapshot.id, entry.snapshot.filterKey});
  entry.queued = true;
}

void FilterCatalogEntries::OnFilterAdded(std::uint64_t filterId, const std::string& filterKey, std::uint64_t now) {
  CatalogEntry* entry = GetOrCreateEntry(filterId, now);
  if (entry == nullptr) return;
  // An add without a key (from the service's own bookkeeping) never starts a
  // new incarnation: it cannot tell a new filter from the known one.
  const bool deleted = entry->deletedTime != 0;
  const std::string& knownKey = entry->snapshot.filterKey;
  if (!filterKey.empty() && (deleted || (!knownKey.empty() && knownKey != filterKey))) {
    if (dirty_.contains(filterId) || serial_ == kSerialsUsedUp) {
      ++lostCount_;
      return;
    }
    *entry = NewIncarnation(filterId, now, now);
  }
  if (!filterKey.empty()) {
    entry->snapshot.filterKey = filterKey;
    entry->retryAfter = 0;
  }
  QueueForResolution(*entry, now);
}

void FilterCatalogEntries::OnFilterDeleted(std::uint64_t filterId, const std::string& filterKey, std::uint64_t now) {
  CatalogEntry* entry = GetOrCreateEntry(filterId, now);
  if (entry == nullptr) return;
  FilterSnapshot& snapshot = entry->snapshot;
  // A deletion of an earlier incarnation of the id.
  if (!snapshot.filterKey.empty() && snapshot.filterKey != filterKey) return;
  if (snapshot.filterKey != filterKey) {
    snapshot.filterKey = filterKey;
    ++snapshot.revision;
    if (entry->recorded) dirty_.insert(filterId);
  }
  entry->deletedTime = now;
}

std::uint64_t FilterCatalogEntries::RecordDiscard(std::uint64_t filterId, std::uint64_t eventTime,
                                                  std::uint64_t now) {
  if (filterId == 0 || epoch_ == 0 || unavailable_ || eventTime < startTime_) return 0;
  CatalogEntry* entry = GetOrCreateEntry(filterId, now);
  if (entry == nullptr || eventTime < entry->validFrom) return 0;
  if (entry->deletedTime != 0 && entry->deletedTime < eventTime) return 0;
  entry->lastUsed = now;
  if (!entry->recorded) {
    entry->recorded = true;
    dirty_.insert(filterId);
  }
  QueueForResolution(*entry, now);
  return entry->snapshot.id;
}

void FilterCatalogEntries::StoreDescription(const FilterSnapshot& snapshot, std::uint64_t now,
                                            std::uint64_t expectedSnapshotId) {
  CatalogEntry* entry = GetOrCreateEntry(snapshot.filterId, now);
  if (entry == nullptr || (expectedSnapshotId != 0 && entry->snapshot.id != expectedSnapshotId)) return;
  entry->queued = false;
  entry->retryAfter = now + kCatalogHoldTime;
  const std::string& knownKey = entry->snapshot.filterKey;
  // Another filter owns the id by now.
  if (!knownKey.empty() && !snapshot.filterKey.empty() && knownKey != snapshot.filterKey) return;
  if (entry->snapshot.resolved) return;
  FilterSnapshot described = snapshot;
  described.id = entry->snapshot.id;
  described.revision = entry->snapshot.revision + 1;
  described.observedTime = now;
  if (described.filterKey.empty()) described.filterKey = knownKey;
  entry->snapshot = std::move(described);
  if (entry->recorded) dirty_.insert(snapshot.filterId);
}

std::vector<ResolutionItem> FilterCatalogEntries::DrainQueue(std::size_t maxItems) {
  std::vector<ResolutionItem> drained;
  while (drained.size() < maxItems && !queue_.empty()) {
    ResolutionItem item = std::move(queue_.front());
    queue_.pop_front();
    const auto found = entries_.find(item.filterId);
    if (found == entries_.end()) continue;
    CatalogEntry& entry = found->second;
    // An item of an earlier incarnation leaves the current one's place in the queue alone.
    if (entry.snapshot.id != item.snapshotId) continue;
    if (entry.snapshot.resolved || entry.deletedTime != 0) {
      entry.queued = false;
      continue;
    }
    drained.push_back(std::move(item));
  }
  return drained;
}

void FilterCatalogEntries::RetainFailedItems(const std::vector<ResolutionItem>& items, std::uint64_t now) {
  for (const ResolutionItem& item : items) {
    const auto found = entries_.find(item.filterId);
    if (found == entries_.end() || !found->second.queued || found->second.snapshot.id != item.snapshotId) continue;
    found->second.queued = false;
    found->second.retryAfter = now + kCatalogHoldTime;
  }
}

std::vector<FilterSnapshot> FilterCatalogEntries::CollectDirty(std::size_t maxSnapshots) const {
  std::vector<FilterSnapshot> snapshots;
  for (std::uint64_t filterId : dirty_) {
    if (snapshots.size() >= maxSnapshots) break;
    if (const auto found = entries_.find(filterId); found != entries_.end()) {
      snapshots.push_back(found->second.snapshot);
    }
  }
  return snapshots;
}

void FilterCatalogEntries::ForgetSaved(const std::vector<FilterSnapshot>& saved) {
  for (const FilterSnapshot& snapshot : saved) {
    const auto found = entries_.find(snapshot.filterId);
    if (found == entries_.end() || (found->second.snapshot.id == snapshot.id &&
                                    found->second.snapshot.revision == snapshot.revision)) {
      dirty_.erase(snapshot.filterId);
    }
  }
}

FilterSnapshot FilterCatalogEntries::Lookup(std::uint64_t filterId, std::uint64_t expectedSnapshotId) const {
  FilterSnapshot result;
  result.filterId = filterId;
  if (filterId == 0) return result;
  const auto found = entries_.find(filterId);
  if (unavailable_ || found == entries_.end() ||
      (expectedSnapshotId != 0 && found->second.snapshot.id != expectedSnapshotId)) {
    result.status = "unavailable";
    return result;
  }
  result = found->second.snapshot;
  if (found->second.deletedTime != 0) {
    result.resolved = false;
    result.status = "notFound";
  }
  return result;
}

}  // namespace quill
