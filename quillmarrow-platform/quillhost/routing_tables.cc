#include "quillhost/routing_tables.h"

namespace quill::host {

void RoutingTables::Set(nlohmann::json routes, nlohmann::json neighbors) {
  std::lock_guard lock(mutex_);
  routes_ = std::move(routes);
  neighbors_ = std::move(neighbors);
}

nlohmann::json RoutingTables::Routes() const {
  std::lock_guard lock(mutex_);
  return routes_;
}

nlohmann::json RoutingTables::Neighbors() const {
  std::lock_guard lock(mutex_);
  return neighbors_;
}

}  // namespace quill::host
