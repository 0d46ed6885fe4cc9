#include "platform/ip_neighbor_table.h"

#include <mutex>
#include <utility>

#include "platform/host_protocol.h"
#include "platform/ip_adapters.h"
#include "platform/ip_route_table_host.h"

namespace quill::platform {

struct ScopedNeighborTable::State {
  std::vector<IpNeighborRow> rows;
  Win32Error failWith = ERROR_SUCCESS;
};

namespace {

std::mutex neighbor_table_mutex;
ScopedNeighborTable::State* installed_neighbors = nullptr;  // neighbor_table_mutex

}  // namespace

namespace {

// The installed table, else the machine's in a process of quillhost, else none.
Win32Error CurrentNeighbors(std::vector<IpNeighborRow>* rows) {
  {
    std::lock_guard lock(neighbor_table_mutex);
    if (installed_neighbors != nullptr) {
      if (installed_neighbors->failWith != ERROR_SUCCESS) {
        return std::exchange(installed_neighbors->failWith, ERROR_SUCCESS);
      }
      *rows = installed_neighbors->rows;
      return ERROR_SUCCESS;
    }
  }
  const std::string socketPath = host_protocol::HostSocketPathFromEnvironment();
  return socketPath.empty() ? ERROR_SUCCESS : AskMachineNeighbors(socketPath, rows);
}

}  // namespace

Win32Error GetIpNetTable2(std::uint16_t family, std::vector<IpNeighborRow>* rows) {
  rows->clear();
  if (family != kAfUnspec && family != kAfInet && family != kAfInet6) return ERROR_INVALID_PARAMETER;
  std::vector<IpNeighborRow> all;
  const Win32Error error = CurrentNeighbors(&all);
  if (error != ERROR_SUCCESS) return error;
  for (IpNeighborRow& row : all) {
    if (family == kAfUnspec || row.family == family) rows->push_back(std::move(row));
  }
  return ERROR_SUCCESS;
}

ScopedNeighborTable::ScopedNeighborTable(std::vector<IpNeighborRow> rows) : state_(std::make_unique<State>()) {
  state_->rows = std::move(rows);
  std::lock_guard lock(neighbor_table_mutex);
  previous_ = installed_neighbors;
  installed_neighbors = state_.get();
}

ScopedNeighborTable::~ScopedNeighborTable() {
  std::lock_guard lock(neighbor_table_mutex);
  installed_neighbors = previous_;
}

void ScopedNeighborTable::Replace(std::vector<IpNeighborRow> rows) {
  std::lock_guard lock(neighbor_table_mutex);
  state_->rows = std::move(rows);
}

void ScopedNeighborTable::FailNext(Win32Error error) {
  std::lock_guard lock(neighbor_table_mutex);
  state_->failWith = error;
}

}  // namespace quill::platform
