#include "firewall/local_prefixes.h"

#include <algorithm>
#include <cstring>

#include "platform/ip_adapters.h"

namespace quill {

namespace {

// The buffer the first query is given; a table that needs more is asked for
// once more with the size the system names.
constexpr std::uint32_t kInitialAdapterBufferSize = 15360;
constexpr std::uint32_t kQueryFlags = platform::GAA_FLAG_SKIP_FRIENDLY_NAME | platform::GAA_FLAG_SKIP_DNS_SERVER |
                                      platform::GAA_FLAG_SKIP_MULTICAST | platform::GAA_FLAG_SKIP_ANYCAST;

std::vector<platform::AdapterAddresses> QueryAdapters() {
  std::vector<platform::AdapterAddresses> adapters;
  std::uint32_t size = kInitialAdapterBufferSize;
  platform::Win32Error error = platform::GetAdaptersAddresses(platform::kAfUnspec, kQueryFlags, &size, &adapters);
  if (error == platform::ERROR_BUFFER_OVERFLOW) {
    error = platform::GetAdaptersAddresses(platform::kAfUnspec, kQueryFlags, &size, &adapters);
  }
  if (error != platform::ERROR_SUCCESS) adapters.clear();
  return adapters;
}

bool PrefixOf(const platform::AdapterAddress& address, QUILL_LOCAL_PREFIX* prefix) {
  const std::uint32_t maxLength = address.family == platform::kAfInet ? 32 : 128;
  if (address.family != platform::kAfInet && address.family != platform::kAfInet6) return false;
  if (address.onLinkPrefixLength == 0 || address.onLinkPrefixLength > maxLength) return false;
  *prefix = QUILL_LOCAL_PREFIX{};
  prefix->family = address.family == platform::kAfInet ? 4 : 6;
  prefix->prefixLength = address.onLinkPrefixLength;
  std::memcpy(prefix->address, address.bytes.data(), maxLength / 8);
  for (std::uint32_t bit = prefix->prefixLength; bit < maxLength; ++bit) {
    prefix->address[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
  }
  return true;
}

bool SamePrefix(const QUILL_LOCAL_PREFIX& a, const QUILL_LOCAL_PREFIX& b) {
  return a.family == b.family && a.prefixLength == b.prefixLength &&
         std::memcmp(a.address, b.address, sizeof(a.address)) == 0;
}

}  // namespace

std::vector<QUILL_LOCAL_PREFIX> CollectLocalPrefixes() {
  std::vector<QUILL_LOCAL_PREFIX> prefixes;
  for (const platform::AdapterAddresses& adapter : QueryAdapters()) {
    if (adapter.operStatus != platform::IfOperStatus::Up) continue;
    if (adapter.ifType == platform::IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (const platform::AdapterAddress& address : adapter.unicast) {
      QUILL_LOCAL_PREFIX prefix;
      if (!PrefixOf(address, &prefix)) continue;
      if (std::any_of(prefixes.begin(), prefixes.end(), [&](const auto& p) { return SamePrefix(p, prefix); })) {
        continue;
      }
      prefixes.push_back(prefix);
      if (prefixes.size() == QUILL_MAX_LOCAL_PREFIXES) return prefixes;
    }
  }
  return prefixes;
}

}  // namespace quill
