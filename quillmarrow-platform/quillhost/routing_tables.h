// The simulated machine's route and neighbour tables as quillhost's socket
// serves them (host_protocol.md, "Routes and neighbours"): rows as
// platform/ip_route_table_host.h reads them, set by a test. Thread-safe.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

namespace quill::host {

class RoutingTables {
 public:
  // Rows already checked by the caller.
  void Set(nlohmann::json routes, nlohmann::json neighbors);
  nlohmann::json Routes() const;
  nlohmann::json Neighbors() const;

 private:
  mutable std::mutex mutex_;
  nlohmann::json routes_ = nlohmann::json::array();     // guarded by mutex_
  nlohmann::json neighbors_ = nlohmann::json::array();  // guarded by mutex_
};

}  // namespace quill::host
