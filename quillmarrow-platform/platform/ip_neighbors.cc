#include "platform/ip_neighbors.h"

namespace quill::platform {

Win32Error GetUnicastIpAddressTable(std::uint16_t family, std::vector<UnicastAddressRow>* rows) {
  rows->clear();
  if (family != kAfUnspec && family != kAfInet && family != kAfInet6) return ERROR_INVALID_PARAMETER;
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

}  // namespace quill::platform
