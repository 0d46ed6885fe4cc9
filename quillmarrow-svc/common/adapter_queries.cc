#include "common/adapter_queries.h"

#include <algorithm>

#include "common/text_conversion.h"
#include "platform/ip_adapters.h"

namespace quill {
namespace {

constexpr std::uint32_t kInitialTableBytes = 15360;
constexpr std::uint32_t kTableFlags =
    platform::GAA_FLAG_SKIP_DNS_SERVER | platform::GAA_FLAG_SKIP_MULTICAST | platform::GAA_FLAG_SKIP_ANYCAST;

// The adapter table of both families; nothing when it cannot be read. A
// table that outgrows the first buffer gets exactly one more try at the size
// the system asks for.
std::optional<std::vector<platform::AdapterAddresses>> ReadAdapterTable() {
  std::vector<platform::AdapterAddresses> adapters;
  std::uint32_t size = kInitialTableBytes;
  platform::Win32Error result = platform::GetAdaptersAddresses(platform::kAfUnspec, kTableFlags, &size, &adapters);
  if (result == platform::ERROR_BUFFER_OVERFLOW) {
    result = platform::GetAdaptersAddresses(platform::kAfUnspec, kTableFlags, &size, &adapters);
  }
  if (result != platform::ERROR_SUCCESS) return std::nullopt;
  return adapters;
}

// The platform's adapter record carries one interface index, which serves
// as both the IPv4 and the IPv6 index.
bool HasInterfaceIndex(const platform::AdapterAddresses& adapter, std::uint32_t index) {
  return adapter.ifIndex == index;
}

}  // namespace

std::string InterfaceNameByIndex(std::uint32_t index) {
  if (index == 0) return {};
  const auto adapters = ReadAdapterTable();
  if (!adapters) return {};
  const auto match = std::find_if(adapters->begin(), adapters->end(), [index](const auto& adapter) {
    return HasInterfaceIndex(adapter, index);
  });
  if (match == adapters->end()) return {};
  return WideToUtf8(match->friendlyName);
}

std::map<std::uint32_t, std::string> InterfaceNamesByIndex() {
  std::map<std::uint32_t, std::string> names;
  const auto adapters = ReadAdapterTable();
  if (!adapters) return names;
  for (const platform::AdapterAddresses& adapter : *adapters) {
    if (adapter.friendlyName.empty() || adapter.ifIndex == 0) continue;
    names.try_emplace(adapter.ifIndex, WideToUtf8(adapter.friendlyName));
  }
  return names;
}

std::optional<std::vector<LocalAddress>> CollectLocalAddresses() {
  const auto adapters = ReadAdapterTable();
  if (!adapters) return std::nullopt;
  std::vector<LocalAddress> addresses;
  for (const platform::AdapterAddresses& adapter : *adapters) {
    for (const platform::AdapterAddress& unicast : adapter.unicast) {
      LocalAddress address;
      address.interfaceIndex = adapter.ifIndex;
      if (unicast.family == platform::kAfInet) {
        address.family = 4;
        std::copy_n(unicast.bytes.begin(), 4, address.address.begin());
      } else if (unicast.family == platform::kAfInet6) {
        address.family = 6;
        address.address = unicast.bytes;
      } else {
        continue;
      }
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
  }
  return addresses;
}

}  // namespace quill
