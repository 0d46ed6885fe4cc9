#include "platform/ip_adapters.h"

#include <mutex>

#include "platform/ip_adapters_host.h"
#include "platform/network_change.h"

namespace quill::platform {

struct ScopedAdapterTable::State {
  std::vector<AdapterAddresses> adapters;
  Win32Error failWith = ERROR_SUCCESS;
  std::uint32_t failCount = 0;
  std::uint32_t calls = 0;
  std::uint32_t lastFlags = 0;
  std::uint16_t lastFamily = kAfUnspec;
};

namespace {

std::mutex table_mutex;
ScopedAdapterTable::State* installed = nullptr;  // table_mutex

// SOCKADDR_IN and SOCKADDR_IN6.
std::uint32_t SocketAddressSize(std::uint16_t family) { return family == kAfInet ? 16 : 28; }

std::vector<AdapterAddress> OfFamily(const std::vector<AdapterAddress>& list, std::uint16_t family) {
  std::vector<AdapterAddress> kept;
  for (const AdapterAddress& address : list) {
    if (family == kAfUnspec || address.family == family) kept.push_back(address);
  }
  return kept;
}

std::uint32_t AddressesSize(const std::vector<AdapterAddress>& list) {
  std::uint32_t size = 0;
  for (const AdapterAddress& address : list) size += kAddressRecordSize + SocketAddressSize(address.family);
  return size;
}

AdapterAddresses Filtered(const AdapterAddresses& adapter, std::uint16_t family, std::uint32_t flags) {
  AdapterAddresses out;
  out.ifIndex = adapter.ifIndex;
  out.luid = adapter.luid;
  out.adapterName = adapter.adapterName;
  out.ifType = adapter.ifType;
  out.operStatus = adapter.operStatus;
  if ((flags & GAA_FLAG_SKIP_FRIENDLY_NAME) == 0) out.friendlyName = adapter.friendlyName;
  if ((flags & GAA_FLAG_SKIP_UNICAST) == 0) out.unicast = OfFamily(adapter.unicast, family);
  if ((flags & GAA_FLAG_SKIP_ANYCAST) == 0) out.anycast = OfFamily(adapter.anycast, family);
  if ((flags & GAA_FLAG_SKIP_MULTICAST) == 0) out.multicast = OfFamily(adapter.multicast, family);
  if ((flags & GAA_FLAG_SKIP_DNS_SERVER) == 0) out.dnsServers = OfFamily(adapter.dnsServers, family);
  if ((flags & GAA_FLAG_INCLUDE_GATEWAYS) != 0) out.gateways = OfFamily(adapter.gateways, family);
  return out;
}

std::uint32_t RecordSize(const AdapterAddresses& adapter) {
  std::uint32_t size = kAdapterRecordSize + static_cast<std::uint32_t>(adapter.adapterName.size() + 1);
  size += static_cast<std::uint32_t>((adapter.friendlyName.size() + 1) * 2);
  size += AddressesSize(adapter.unicast) + AddressesSize(adapter.anycast) + AddressesSize(adapter.multicast) +
          AddressesSize(adapter.dnsServers) + AddressesSize(adapter.gateways);
  return (size + 7) & ~7u;
}

}  // namespace

Win32Error GetAdaptersAddresses(std::uint16_t family, std::uint32_t flags, std::uint32_t* bufferSize,
                                std::vector<AdapterAddresses>* adapters) {
  adapters->clear();
  if (family != kAfUnspec && family != kAfInet && family != kAfInet6) return ERROR_INVALID_PARAMETER;
  EnsureHostAdapterWatch();
  std::lock_guard lock(table_mutex);
  if (installed == nullptr) return ERROR_NO_DATA;
  ScopedAdapterTable::State& state = *installed;
  ++state.calls;
  state.lastFlags = flags;
  state.lastFamily = family;
  if (state.failCount != 0) {
    --state.failCount;
    return state.failWith;
  }
  if (state.adapters.empty()) return ERROR_NO_DATA;
  std::vector<AdapterAddresses> result;
  std::uint32_t needed = 0;
  for (const AdapterAddresses& adapter : state.adapters) {
    result.push_back(Filtered(adapter, family, flags));
    needed += RecordSize(result.back());
  }
  if (needed > *bufferSize) {
    *bufferSize = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  *adapters = std::move(result);
  return ERROR_SUCCESS;
}

bool AdapterTableInstalled() {
  std::lock_guard lock(table_mutex);
  return installed != nullptr;
}

ScopedAdapterTable::ScopedAdapterTable(std::vector<AdapterAddresses> adapters) : state_(std::make_unique<State>()) {
  state_->adapters = std::move(adapters);
  std::lock_guard lock(table_mutex);
  previous_ = installed;
  installed = state_.get();
}

ScopedAdapterTable::~ScopedAdapterTable() {
  {
    std::lock_guard lock(table_mutex);
    installed = previous_;
  }
}

void ScopedAdapterTable::Replace(std::vector<AdapterAddresses> adapters) {
  {
    std::lock_guard lock(table_mutex);
    state_->adapters = std::move(adapters);
  }
  // An adapter coming, going or changing its addresses.
  RaiseNetworkChange(NetworkChangeKind::Interface);
  RaiseNetworkChange(NetworkChangeKind::UnicastAddress);
}

void ScopedAdapterTable::FailNext(Win32Error error, std::uint32_t count) {
  std::lock_guard lock(table_mutex);
  state_->failWith = error;
  state_->failCount = count;
}

std::uint32_t ScopedAdapterTable::Calls() const {
  std::lock_guard lock(table_mutex);
  return state_->calls;
}

std::uint32_t ScopedAdapterTable::LastFlags() const {
  std::lock_guard lock(table_mutex);
  return state_->lastFlags;
}

std::uint16_t ScopedAdapterTable::LastFamily() const {
  std::lock_guard lock(table_mutex);
  return state_->lastFamily;
}

}  // namespace quill::platform
