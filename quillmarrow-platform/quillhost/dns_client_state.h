// The simulated machine's DNS client as quillhost's socket serves it
// (host_protocol.md, "DNS client"): its cache, and the event stream that the
// watching processes' trace sessions receive. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace quill::host {

class DnsClientState {
 public:
  using Write = std::function<bool(const nlohmann::json&)>;

  // The cache entries as platform::DnsCacheToJson gives them.
  nlohmann::json Cache() const;
  void SetCache(nlohmann::json entries);

  // Adds a watcher of trace events; `write` sends one frame, and a watcher
  // whose write fails is dropped.
  std::uint64_t Watch(Write write);
  void Unwatch(std::uint64_t watcher);
  // Sends one traceEvent frame to every watcher; how many took it.
  std::size_t Publish(const nlohmann::json& event);

 private:
  mutable std::mutex mutex_;
  nlohmann::json cache_ = nlohmann::json::array();  // guarded by mutex_
  std::map<std::uint64_t, Write> watchers_;         // guarded by mutex_
  std::uint64_t nextWatcher_ = 1;                   // guarded by mutex_
};

}  // namespace quill::host
