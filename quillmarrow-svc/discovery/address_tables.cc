#include "discovery/address_tables.h"

#include <algorithm>

#include "common/vendor_registry.h"
#include "platform/ip_adapters.h"
#include "platform/ip_neighbor_table.h"
#include "platform/ip_neighbors.h"

namespace quill {
namespace {

constexpr std::uint32_t kAdapterBufferSize = 15360;

std::uint32_t FamilyNumber(std::uint16_t platformFamily) { return platformFamily == platform::kAfInet ? 4 : 6; }

std::string OwnKey(std::uint32_t interfaceIndex, std::uint32_t family, const std::array<std::uint8_t, 16>& address) {
  LocalDeviceDetection probe;
  probe.interfaceIndex = interfaceIndex;
  probe.addressFamily = family;
  probe.ipAddr = address;
  return LocalDeviceHostKey(probe);
}

}  // namespace

void OwnAddressSet::Insert(std::uint32_t interfaceIndex, std::uint32_t family,
                           const std::array<std::uint8_t, 16>& address) {
  keys_.insert(OwnKey(interfaceIndex, family, address));
}

bool OwnAddressSet::Contains(std::uint32_t interfaceIndex, std::uint32_t family,
                             const std::array<std::uint8_t, 16>& address) const {
  return keys_.contains(OwnKey(interfaceIndex, family, address));
}

std::string FamilyAddressKey(std::uint32_t family, const std::array<std::uint8_t, 16>& address) {
  std::string key(1, static_cast<char>(family));
  key.append(reinterpret_cast<const char*>(address.data()), family == 4 ? 4 : 16);
  return key;
}

OwnAddressSet CollectOwnUnicastAddresses() {
  OwnAddressSet set;
  for (const std::uint16_t family : {platform::kAfInet, platform::kAfInet6}) {
    std::vector<platform::UnicastAddressRow> rows;
    if (platform::GetUnicastIpAddressTable(family, &rows) != platform::ERROR_SUCCESS) continue;
    for (const platform::UnicastAddressRow& row : rows) {
      if (row.family != family) continue;
      set.Insert(row.interfaceIndex, FamilyNumber(family), row.address);
      set.Insert(0, FamilyNumber(family), row.address);
    }
  }
  return set;
}

GatewayAddressSet CollectGatewayAddresses() {
  GatewayAddressSet set;
  const std::uint32_t flags = platform::GAA_FLAG_INCLUDE_GATEWAYS | platform::GAA_FLAG_SKIP_DNS_SERVER |
                              platform::GAA_FLAG_SKIP_MULTICAST | platform::GAA_FLAG_SKIP_ANYCAST;
  std::uint32_t size = kAdapterBufferSize;
  std::vector<platform::AdapterAddresses> adapters;
  platform::Win32Error error = platform::GetAdaptersAddresses(platform::kAfUnspec, flags, &size, &adapters);
  if (error == platform::ERROR_BUFFER_OVERFLOW) {
    error = platform::GetAdaptersAddresses(platform::kAfUnspec, flags, &size, &adapters);
  }
  if (error != platform::ERROR_SUCCESS) return set;
  for (const platform::AdapterAddresses& adapter : adapters) {
    for (const platform::AdapterAddress& gateway : adapter.gateways) {
      if (gateway.family != platform::kAfInet && gateway.family != platform::kAfInet6) continue;
      set.insert(FamilyAddressKey(FamilyNumber(gateway.family), gateway.bytes));
    }
  }
  return set;
}

bool IsGatewayAddress(const GatewayAddressSet& set, std::uint32_t family, const std::array<std::uint8_t, 16>& address) {
  return set.contains(FamilyAddressKey(family, address));
}

bool IsUnicastHardwareAddress(const std::uint8_t* mac, std::uint32_t length) {
  if (length < 1 || length > 32) return false;
  if ((mac[0] & 0x01) != 0) return false;
  return std::any_of(mac, mac + length, [](std::uint8_t byte) { return byte != 0; });
}

bool IsUnusablePeerAddress(std::uint32_t family, const std::array<std::uint8_t, 16>& address) {
  const std::size_t length = family == 4 ? 4 : 16;
  if (std::all_of(address.begin(), address.begin() + length, [](std::uint8_t byte) { return byte == 0; })) return true;
  if (family == 4) {
    if (address[0] >= 224 && address[0] <= 239) return true;
    return address[0] == 255 && address[1] == 255 && address[2] == 255 && address[3] == 255;
  }
  return address[0] == 0xFF;
}

NeighborTable BuildNeighborTable(bool includeIpv4, bool includeIpv6) {
  NeighborTable table;
  for (const std::uint16_t family : {platform::kAfInet, platform::kAfInet6}) {
    if ((family == platform::kAfInet && !includeIpv4) || (family == platform::kAfInet6 && !includeIpv6)) continue;
    std::vector<platform::IpNeighborRow> rows;
    if (platform::GetIpNetTable2(family, &rows) != platform::ERROR_SUCCESS) continue;
    for (const platform::IpNeighborRow& row : rows) {
      if (row.family != family || row.physicalAddress.size() > 32) continue;
      const auto length = static_cast<std::uint32_t>(row.physicalAddress.size());
      if (!IsUnicastHardwareAddress(row.physicalAddress.data(), length)) continue;
      if (row.state != platform::NeighborState::Reachable && row.state != platform::NeighborState::Permanent) continue;
      std::array<std::uint8_t, 32> mac{};
      std::copy(row.physicalAddress.begin(), row.physicalAddress.end(), mac.begin());
      table[FamilyAddressKey(FamilyNumber(family), row.address)].push_back(
          {row.interfaceLuid, row.interfaceIndex, mac, length, row.isRouter});
    }
  }
  return table;
}

std::optional<NeighborEntry> LookupNeighbor(const NeighborTable& table, std::uint32_t family,
                                            const std::array<std::uint8_t, 16>& address, std::uint32_t interfaceIndex) {
  if (interfaceIndex == 0) return std::nullopt;
  const auto found = table.find(FamilyAddressKey(family, address));
  if (found == table.end()) return std::nullopt;
  std::optional<NeighborEntry> match;
  for (const NeighborEntry& entry : found->second) {
    if (entry.interfaceIndex != interfaceIndex) continue;
    if (match) return std::nullopt;  // several on that interface: ambiguous
    match = entry;
  }
  return match;
}

std::size_t EnrichWithNeighborMacs(std::vector<LocalDeviceDetection>& detections) {
  bool want4 = false;
  bool want6 = false;
  for (const LocalDeviceDetection& detection : detections) {
    if (detection.hasMac || detection.interfaceIndex == 0) continue;
    want4 = want4 || detection.addressFamily == 4;
    want6 = want6 || detection.addressFamily == 6;
  }
  if (!want4 && !want6) return 0;
  const NeighborTable table = BuildNeighborTable(want4, want6);
  std::size_t changed = 0;
  for (LocalDeviceDetection& detection : detections) {
    if (detection.hasMac || detection.interfaceIndex == 0) continue;
    if (detection.addressFamily != 4 && detection.addressFamily != 6) continue;
    const auto entry = LookupNeighbor(table, detection.addressFamily, detection.ipAddr, detection.interfaceIndex);
    if (!entry) continue;
    detection.interfaceLuid = entry->interfaceLuid;
    detection.interfaceIndex = entry->interfaceIndex;
    detection.hasMac = true;
    detection.macAddr = entry->mac;
    detection.macLength = entry->macLength;
    detection.online = true;
    detection.confirmsAddressBinding = true;
    detection.isRouter = detection.isRouter || entry->isRouter;
    detection.evidenceLevel = std::max(detection.evidenceLevel, 90);
    if (entry->macLength > 2) {
      const std::string_view vendor = LookupOuiVendor(entry->mac.data(), entry->macLength);
      if (!vendor.empty()) detection.vendor = vendor;
    }
    ++changed;
  }
  return changed;
}

}  // namespace quill
