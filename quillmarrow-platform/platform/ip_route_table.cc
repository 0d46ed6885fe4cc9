#include "platform/ip_route_table.h"

#include <mutex>
#include <utility>

#include "platform/host_protocol.h"
#include "platform/ip_adapters.h"
#include "platform/ip_route_table_host.h"
#include "platform/network_change.h"

namespace quill::platform {

struct ScopedRouteTable::State {
  std::vector<IpForwardRow> rows;
  Win32Error failWith = ERROR_SUCCESS;
};

namespace {

std::mutex route_table_mutex;
ScopedRouteTable::State* installed_routes = nullptr;  // route_table_mutex

bool KnownFamily(std::uint16_t family) { return family == kAfUnspec || family == kAfInet || family == kAfInet6; }

bool PrefixHolds(const IpForwardRow& row, const std::array<std::uint8_t, 16>& destination) {
  const unsigned bits = row.family == kAfInet ? 32u : 128u;
  if (row.prefixLength > bits) return false;
  for (unsigned bit = 0; bit < row.prefixLength; ++bit) {
    const std::uint8_t mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if ((row.destination[bit / 8] & mask) != (destination[bit / 8] & mask)) return false;
  }
  return true;
}

std::array<std::uint8_t, 16> SourceAddress(std::uint32_t interfaceIndex, std::uint16_t family) {
  std::uint32_t size = 1024 * 1024;
  std::vector<AdapterAddresses> adapters;
  if (GetAdaptersAddresses(family, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, &size,
                           &adapters) != ERROR_SUCCESS) {
    return {};
  }
  for (const AdapterAddresses& adapter : adapters) {
    if (adapter.ifIndex == interfaceIndex && !adapter.unicast.empty()) return adapter.unicast.front().bytes;
  }
  return {};
}

}  // namespace

namespace {

// The installed table, else the machine's in a process of quillhost, else none.
Win32Error CurrentRoutes(std::vector<IpForwardRow>* rows) {
  {
    std::lock_guard lock(route_table_mutex);
    if (installed_routes != nullptr) {
      if (installed_routes->failWith != ERROR_SUCCESS) return std::exchange(installed_routes->failWith, ERROR_SUCCESS);
      *rows = installed_routes->rows;
      return ERROR_SUCCESS;
    }
  }
  const std::string socketPath = host_protocol::HostSocketPathFromEnvironment();
  return socketPath.empty() ? ERROR_SUCCESS : AskMachineRoutes(socketPath, rows);
}

}  // namespace

Win32Error GetIpForwardTable2(std::uint16_t family, std::vector<IpForwardRow>* rows) {
  rows->clear();
  if (!KnownFamily(family)) return ERROR_INVALID_PARAMETER;
  std::vector<IpForwardRow> all;
  const Win32Error error = CurrentRoutes(&all);
  if (error != ERROR_SUCCESS) return error;
  for (IpForwardRow& row : all) {
    if (family == kAfUnspec || row.family == family) rows->push_back(std::move(row));
  }
  return ERROR_SUCCESS;
}

Win32Error GetBestRoute2(std::uint32_t interfaceIndex, std::uint16_t family,
                         const std::array<std::uint8_t, 16>& destination, IpForwardRow* route,
                         std::array<std::uint8_t, 16>* source) {
  if (family != kAfInet && family != kAfInet6) return ERROR_INVALID_PARAMETER;
  std::vector<IpForwardRow> rows;
  if (CurrentRoutes(&rows) != ERROR_SUCCESS) return ERROR_NOT_FOUND;
  const IpForwardRow* best = nullptr;
  for (const IpForwardRow& row : rows) {
    if (row.family != family || row.validLifetime == 0) continue;
    if (interfaceIndex != 0 && row.interfaceIndex != interfaceIndex) continue;
    if (!PrefixHolds(row, destination)) continue;
    if (best == nullptr || row.prefixLength > best->prefixLength ||
        (row.prefixLength == best->prefixLength && row.metric < best->metric)) {
      best = &row;
    }
  }
  if (best == nullptr) return ERROR_NOT_FOUND;
  *route = *best;
  *source = SourceAddress(route->interfaceIndex, family);
  return ERROR_SUCCESS;
}

Win32Error ConvertInterfaceIndexToLuid(std::uint32_t interfaceIndex, std::uint64_t* luid) {
  std::uint32_t size = 1024 * 1024;
  std::vector<AdapterAddresses> adapters;
  const std::uint32_t skipAll = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
  if (GetAdaptersAddresses(kAfUnspec, skipAll, &size, &adapters) == ERROR_SUCCESS) {
    for (const AdapterAddresses& adapter : adapters) {
      if (adapter.ifIndex != interfaceIndex) continue;
      *luid = MakeInterfaceLuid(adapter.ifType, adapter.ifIndex);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

ScopedRouteTable::ScopedRouteTable(std::vector<IpForwardRow> rows) : state_(std::make_unique<State>()) {
  state_->rows = std::move(rows);
  std::lock_guard lock(route_table_mutex);
  previous_ = installed_routes;
  installed_routes = state_.get();
}

ScopedRouteTable::~ScopedRouteTable() {
  std::lock_guard lock(route_table_mutex);
  installed_routes = previous_;
}

void ScopedRouteTable::Replace(std::vector<IpForwardRow> rows) {
  {
    std::lock_guard lock(route_table_mutex);
    state_->rows = std::move(rows);
  }
  RaiseNetworkChange(NetworkChangeKind::Route);
}

void ScopedRouteTable::FailNext(Win32Error error) {
  std::lock_guard lock(route_table_mutex);
  state_->failWith = error;
}

}  // namespace quill::platform
