#include "driver/verdict_cache.h"

#include <cstring>

namespace quill::drv {

namespace {

struct VerdictEntry {
  kernel::ListEntry link;
  VerdictKey key;
  std::uint32_t verdict;
};

VerdictEntry* FromLink(kernel::ListEntry* entry) {
  return kernel::ContainingRecord<VerdictEntry>(entry, offsetof(VerdictEntry, link));
}

// The first entry with an equal key; held lock.
VerdictEntry* FindLocked(const VerdictKey& key) {
  kernel::ListEntry& list = Driver().held.verdictCache;
  for (kernel::ListEntry* at = list.flink; at != &list; at = at->flink) {
    if (std::memcmp(&FromLink(at)->key, &key, sizeof(key)) == 0) return FromLink(at);
  }
  return nullptr;
}

}  // namespace

NTSTATUS VerdictCacheStore(const VerdictKey& key, std::uint32_t verdict) {
  auto* entry = static_cast<VerdictEntry*>(DriverAllocate(sizeof(VerdictEntry)));
  if (entry == nullptr) return platform::STATUS_INSUFFICIENT_RESOURCES;
  entry->key = key;
  entry->verdict = verdict;
  HeldRequestState& held = Driver().held;
  VerdictEntry* drop = nullptr;
  {
    kernel::SpinLockGuard lock(held.lock);
    if (VerdictEntry* existing = FindLocked(key); existing != nullptr) {
      existing->verdict = verdict;
      drop = entry;
    } else {
      if (held.verdictCount >= kMaxVerdictCacheEntries) {
        drop = FromLink(kernel::RemoveHeadList(&held.verdictCache));
      } else {
        ++held.verdictCount;
      }
      kernel::InsertTailList(&held.verdictCache, &entry->link);
    }
  }
  if (drop != nullptr) DriverFree(drop);
  return platform::STATUS_SUCCESS;
}

bool VerdictCacheTake(const VerdictKey& key, std::uint32_t* verdict) {
  HeldRequestState& held = Driver().held;
  VerdictEntry* found;
  {
    kernel::SpinLockGuard lock(held.lock);
    found = FindLocked(key);
    if (found == nullptr) return false;
    kernel::RemoveEntryList(&found->link);
    --held.verdictCount;
  }
  *verdict = found->verdict;
  DriverFree(found);
  return true;
}

void VerdictCacheClear() {
  HeldRequestState& held = Driver().held;
  kernel::ListEntry taken;
  kernel::InitializeListHead(&taken);
  {
    kernel::SpinLockGuard lock(held.lock);
    while (!kernel::IsListEmpty(&held.verdictCache)) {
      kernel::InsertTailList(&taken, kernel::RemoveHeadList(&held.verdictCache));
    }
    held.verdictCount = 0;
  }
  while (!kernel::IsListEmpty(&taken)) DriverFree(FromLink(kernel::RemoveHeadList(&taken)));
}

std::int32_t VerdictCacheCount() {
  HeldRequestState& held = Driver().held;
  kernel::SpinLockGuard lock(held.lock);
  return held.verdictCount;
}

}  // namespace quill::drv
