// The simulated machine's adapter table as quillhost's socket serves it
// (host_protocol.md, "Adapters"): the table, and its changes sent to every
// connection that watches it. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

namespace quill::host {

class AdapterTable {
 public:
  using Write = std::function<bool(const nlohmann::json&)>;

  struct Watching {
    std::uint64_t watcher = 0;  // for Unwatch
    nlohmann::json adapters;    // the table when the watch began
  };
  // Adds a watcher. `write` sends one frame; a watcher whose write fails is
  // dropped.
  Watching Watch(Write write);
  // Drops a watcher (its connection ended); one already dropped is ignored.
  void Unwatch(std::uint64_t watcher);
  // Replaces the table (records as platform::AdaptersToJson gives them) and
  // sends adaptersChanged to every watcher.
  void Set(nlohmann::json adapters);
  // Sends routesChanged to every watcher (the route table changed).
  void AnnounceRoutesChanged();

 private:
  std::mutex mutex_;
  nlohmann::json adapters_ = nlohmann::json::array();  // guarded by mutex_
  std::map<std::uint64_t, Write> watchers_;            // guarded by mutex_
  std::uint64_t nextWatcher_ = 1;                      // guarded by mutex_
};

}  // namespace quill::host
