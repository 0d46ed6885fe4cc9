#include "quillhost/dns_client_state.h"

#include <vector>

namespace quill::host {

nlohmann::json DnsClientState::Cache() const {
  std::lock_guard lock(mutex_);
  return cache_;
}

void DnsClientState::SetCache(nlohmann::json entries) {
  std::lock_guard lock(mutex_);
  cache_ = std::move(entries);
}

std::uint64_t DnsClientState::Watch(Write write) {
  std::lock_guard lock(mutex_);
  const std::uint64_t watcher = nextWatcher_++;
  watchers_.emplace(watcher, std::move(write));
  return watcher;
}

void DnsClientState::Unwatch(std::uint64_t watcher) {
  std::lock_guard lock(mutex_);
  watchers_.erase(watcher);
}

std::size_t DnsClientState::Publish(const nlohmann::json& event) {
  std::lock_guard lock(mutex_);
  std::size_t delivered = 0;
  for (auto watcher = watchers_.begin(); watcher != watchers_.end();) {
    if (watcher->second(event)) {
      ++delivered;
      ++watcher;
    } else {
      watcher = watchers_.erase(watcher);
    }
  }
  return delivered;
}

}  // namespace quill::host
