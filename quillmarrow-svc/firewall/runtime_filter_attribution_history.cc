#include "firewall/runtime_filter_attribution_history.h"

#include <algorithm>

#include "platform/text.h"

namespace quill {

std::u16string RuntimeFilterAttributionHistory::IdentityKey(std::u16string_view appPath,
                                                            std::u16string_view identitySid) {
  return platform::ToUpper(appPath) + u'\n' + platform::ToUpper(identitySid);
}

void RuntimeFilterAttributionHistory::IndexActive(const RuntimeFilterAttribution& entry, bool present) {
  if (entry.retiredTime != 0 || entry.purpose != kFilterPurposeRuntimeRule) return;
  const std::u16string key = IdentityKey(entry.appPath, entry.identitySid);
  if (present) {
    activeByIdentity_[key].insert(entry.filterId);
    return;
  }
  auto ids = activeByIdentity_.find(key);
  if (ids == activeByIdentity_.end()) return;
  ids->second.erase(entry.filterId);
  if (ids->second.empty()) activeByIdentity_.erase(ids);
}

void RuntimeFilterAttributionHistory::Load(const std::vector<RuntimeFilterAttribution>& rows) {
  std::lock_guard lock(mutex_);
  byFilter_.clear();
  activeByIdentity_.clear();
  for (const RuntimeFilterAttribution& row : rows) {
    byFilter_[row.filterId].push_back(row);
    IndexActive(row, true);
  }
}

void RuntimeFilterAttributionHistory::Apply(const std::vector<RuntimeFilterAttribution>& changes) {
  std::lock_guard lock(mutex_);
  for (const RuntimeFilterAttribution& change : changes) ApplyLocked(change);
}

void RuntimeFilterAttributionHistory::ApplyLocked(const RuntimeFilterAttribution& change) {
  if (change.installedTime > 0) {
    std::vector<RuntimeFilterAttribution>& history = byFilter_[change.filterId];
    auto same = std::find_if(history.begin(), history.end(), [&](const RuntimeFilterAttribution& entry) {
      return entry.installedTime == change.installedTime;
    });
    if (same != history.end()) {
      IndexActive(*same, false);
      *same = change;
    } else {
      history.push_back(change);
    }
    IndexActive(change, true);
    return;
  }
  auto history = byFilter_.find(change.filterId);
  if (history == byFilter_.end()) return;
  for (RuntimeFilterAttribution& entry : history->second) {
    if (entry.retiredTime != 0) continue;
    IndexActive(entry, false);
    entry.retiredTime = change.retiredTime;
  }
}

std::vector<RuntimeFilterAttribution> RuntimeFilterAttributionHistory::HistoryOf(std::uint64_t filterId) const {
  std::lock_guard lock(mutex_);
  auto found = byFilter_.find(filterId);
  return found == byFilter_.end() ? std::vector<RuntimeFilterAttribution>{} : found->second;
}

std::vector<std::uint64_t> RuntimeFilterAttributionHistory::ActiveFilterIds(std::u16string_view appPath,
                                                                          std::u16string_view identitySid) const {
  std::lock_guard lock(mutex_);
  auto ids = activeByIdentity_.find(IdentityKey(appPath, identitySid));
  return ids == activeByIdentity_.end() ? std::vector<std::uint64_t>{}
                                        : std::vector<std::uint64_t>(ids->second.begin(), ids->second.end());
}

}  // namespace quill
