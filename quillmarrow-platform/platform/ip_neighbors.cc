#include "platform/ip_neighbors.h"

#include <mutex>

namespace quill::platform {

struct ScopedNeighborTable::State {
  std::vector<IpNetRow> rows;
  Win32Error failWith = ERROR_SUCCESS;
  std::uint32_t failCount = 0;
  std::uint32_t calls = 0;
};

namespace {

std::mutex neighbor_mutex;
ScopedNeighborTable::State* installed_neighbors = nullptr;  // neighbor_mutex

bool KnownNeighborFamily(std::uint16_t family) { return family == kAfUnspec || family == kAfInet || family == kAfInet6; }

}  // namespace

Win32Error GetIpNetTable2(std::uint16_t family, std::vector<IpNetRow>* rows) {
  rows->clear();
  if (!KnownNeighborFamily(family)) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(neighbor_mutex);
  if (installed_neighbors == nullptr) return ERROR_SUCCESS;
  ++installed_neighbors->calls;
  if (installed_neighbors->failCount != 0) {
    --installed_neighbors->failCount;
    return installed_neighbors->failWith;
  }
  for (const IpNetRow& row : installed_neighbors->rows) {
    if (family == kAfUnspec || row.family == family) rows->push_back(row);
  }
  return ERROR_SUCCESS;
}

Win32Error GetUnicastIpAddressTable(std::uint16_t family, std::vector<UnicastAddressRow>* rows) {
  rows->clear();
  if (!KnownNeighborFamily(family)) return ERROR_INVALID_PARAMETER;
  std::vector<AdapterAddresses> adapters;
  std::uint32_t size = 1u << 20;
  const Win32Error error = GetAdaptersAddresses(
      family, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, &size, &adapters);
  if (error == ERROR_NO_DATA) return ERROR_NOT_FOUND;
  if (error != ERROR_SUCCESS) return error;
  for (const AdapterAddresses& adapter : adapters) {
    for (const AdapterAddress& address : adapter.unicast) {
      rows->push_back({address.family, address.bytes, adapter.ifIndex, adapter.luid});
    }
  }
  return ERROR_SUCCESS;
}

ScopedNeighborTable::ScopedNeighborTable(std::vector<IpNetRow> rows) : state_(std::make_unique<State>()) {
  state_->rows = std::move(rows);
  std::lock_guard lock(neighbor_mutex);
  previous_ = installed_neighbors;
  installed_neighbors = state_.get();
}

ScopedNeighborTable::~ScopedNeighborTable() {
  std::lock_guard lock(neighbor_mutex);
  installed_neighbors = previous_;
}

void ScopedNeighborTable::Replace(std::vector<IpNetRow> rows) {
  std::lock_guard lock(neighbor_mutex);
  state_->rows = std::move(rows);
}

void ScopedNeighborTable::FailNext(Win32Error error, std::uint32_t count) {
  std::lock_guard lock(neighbor_mutex);
  state_->failWith = error;
  state_->failCount = count;
}

std::uint32_t ScopedNeighborTable::Calls() const {
  std::lock_guard lock(neighbor_mutex);
  return state_->calls;
}

}  // namespace quill::platform
