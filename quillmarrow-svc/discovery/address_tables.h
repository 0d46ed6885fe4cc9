// What the machine's own tables say about local addresses: this computer's
// unicast addresses, the adapters' gateways and the neighbour cache's
// reachable bindings. Each is read fresh by the call that builds it; a
// failing read contributes nothing. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "discovery/local_device_detection.h"

namespace quill {

// Every own unicast address twice: with its interface index and with 0.
class OwnAddressSet {
 public:
  void Insert(std::uint32_t interfaceIndex, std::uint32_t family, const std::array<std::uint8_t, 16>& address);
  bool Contains(std::uint32_t interfaceIndex, std::uint32_t family, const std::array<std::uint8_t, 16>& address) const;
  std::size_t Size() const { return keys_.size(); }

 private:
  std::unordered_set<std::string, LocalDeviceHostKeyHash> keys_;
};

// {family byte, address bytes} of every adapter's gateways.
using GatewayAddressSet = std::unordered_set<std::string, LocalDeviceHostKeyHash>;

struct NeighborEntry {
  std::uint64_t interfaceLuid = 0;
  std::uint32_t interfaceIndex = 0;
  std::array<std::uint8_t, 32> mac{};
  std::uint32_t macLength = 0;
  bool isRouter = false;
};

// {family byte, address bytes} -> the reachable or permanent entries, one
// per interface the address is known on.
using NeighborTable = std::unordered_map<std::string, std::vector<NeighborEntry>, LocalDeviceHostKeyHash>;

// The {family byte, address bytes} key of the two tables above.
std::string FamilyAddressKey(std::uint32_t family, const std::array<std::uint8_t, 16>& address);

OwnAddressSet CollectOwnUnicastAddresses();
GatewayAddressSet CollectGatewayAddresses();
bool IsGatewayAddress(const GatewayAddressSet& set, std::uint32_t family, const std::array<std::uint8_t, 16>& address);
NeighborTable BuildNeighborTable(bool includeIpv4, bool includeIpv6);
// The one entry on `interfaceIndex`; none for index 0, an unknown address,
// or none or several entries on that interface.
std::optional<NeighborEntry> LookupNeighbor(const NeighborTable& table, std::uint32_t family,
                                            const std::array<std::uint8_t, 16>& address, std::uint32_t interfaceIndex);

// A hardware address that may stand for one device: 1 to 32 bytes, not all
// zero, the group bit of the first byte clear.
bool IsUnicastHardwareAddress(const std::uint8_t* mac, std::uint32_t length);
// Zero, multicast or broadcast (IPv4 224..239 and 255.255.255.255, IPv6 ff00::/8).
bool IsUnusablePeerAddress(std::uint32_t family, const std::array<std::uint8_t, 16>& address);

// Completes records without a hardware address (and with an interface)
// from one neighbour snapshot of the families they use; the number changed.
std::size_t EnrichWithNeighborMacs(std::vector<LocalDeviceDetection>& detections);

}  // namespace quill
