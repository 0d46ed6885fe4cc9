#include "firewall/runtime_filter_attribution_history.h"

#include <algorithm>

#include "platform/text.h"

namespace quill {

void RuntimeFilterAttributionHistory::Load(const std::vector<RuntimeFilterAttribution>& rows) {
  std::lock_guard lock(mutex_);
  byFilter_.clear();
  for (const RuntimeFilterAttribution& row : rows) byFilter_[row.filterId].push_back(row);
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
      *same = change;
    } else {
      history.push_back(change);
    }
    return;
  }
  auto history = byFilter_.find(change.filterId);
  if (history == byFilter_.end()) return;
  for (RuntimeFilterAttribution& entry : history->second) {
    if (entry.retiredTime == 0) entry.retiredTime = change.retiredTime;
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
  std::vector<std::uint64_t> ids;
  for (const auto& [filterId, history] : byFilter_) {
    const bool active = std::any_of(history.begin(), history.end(), [&](const RuntimeFilterAttribution& entry) {
      return entry.retiredTime == 0 && entry.purpose == kFilterPurposeRuntimeRule &&
             platform::EqualsOrdinalIgnoreCase(entry.appPath, appPath) &&
             platform::EqualsOrdinalIgnoreCase(entry.identitySid, identitySid);
    });
    if (active) ids.push_back(filterId);
  }
  return ids;
}

}  // namespace quill
