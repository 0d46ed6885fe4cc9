#include "statistics/peer_addresses.h"

#include <algorithm>
#include <cstring>

#include "statistics/counted_flows.h"

namespace quill {

std::vector<IpAddressKey> CollectPeerAddresses(std::span<const std::uint8_t> snapshot) {
  std::vector<IpAddressKey> peers;
  ForEachCountedFlow(snapshot, [&](const QUILL_NODE_FLOW& flow) {
    if (flow.ipVersion != 4 && flow.ipVersion != 6) return;
    IpAddressKey key;
    key.addressFamily = static_cast<std::int32_t>(flow.ipVersion);
    // The bytes past an IPv4 address stay zero so that equal addresses give equal keys.
    std::memcpy(key.address.data(), flow.remoteAddress, flow.ipVersion == 4 ? 4 : 16);
    peers.push_back(key);
  });
  const auto order = [](const IpAddressKey& a, const IpAddressKey& b) {
    return a.addressFamily != b.addressFamily ? a.addressFamily < b.addressFamily : a.address < b.address;
  };
  std::sort(peers.begin(), peers.end(), order);
  peers.erase(std::unique(peers.begin(), peers.end()), peers.end());
  return peers;
}

}  // namespace quill
