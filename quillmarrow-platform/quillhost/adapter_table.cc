#include "quillhost/adapter_table.h"

namespace quill::host {

using nlohmann::json;

AdapterTable::Watching AdapterTable::Watch(Write write) {
  std::lock_guard lock(mutex_);
  const std::uint64_t watcher = nextWatcher_++;
  watchers_.emplace(watcher, std::move(write));
  return {watcher, adapters_};
}

void AdapterTable::Unwatch(std::uint64_t watcher) {
  std::lock_guard lock(mutex_);
  watchers_.erase(watcher);
}

void AdapterTable::Set(json adapters) {
  std::lock_guard lock(mutex_);
  adapters_ = std::move(adapters);
  const json change{{"op", "adaptersChanged"}, {"adapters", adapters_}};
  std::erase_if(watchers_, [&](const auto& entry) { return !entry.second(change); });
}

void AdapterTable::AnnounceRoutesChanged() {
  std::lock_guard lock(mutex_);
  const json change{{"op", "routesChanged"}};
  std::erase_if(watchers_, [&](const auto& entry) { return !entry.second(change); });
}

}  // namespace quill::host
