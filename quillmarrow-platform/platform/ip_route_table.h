// The route table of the machine (GetIpForwardTable2 with MIB_IPFORWARD_ROW2's
// interface LUID and index, destination prefix, next hop, metric and valid
// lifetime) and the best route to a destination through one interface
// (GetBestRoute2 with the source address it picks), plus the interface LUID
// of an interface index (ConvertInterfaceIndexToLuid).
//
// Simulated: the table is held in memory, installed by tests with
// ScopedRouteTable; without one the machine has no routes (GetBestRoute2:
// ERROR_NOT_FOUND). An interface LUID is laid out as the platform's NET_LUID:
// the interface type in bits 48 to 63 and the index in bits 24 to 47.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

struct IpForwardRow {
  std::uint64_t interfaceLuid = 0;
  std::uint32_t interfaceIndex = 0;
  std::uint16_t family = 2;  // kAfInet or kAfInet6
  std::array<std::uint8_t, 16> destination{};  // network order; IPv4 in the first four
  std::uint8_t prefixLength = 0;
  std::array<std::uint8_t, 16> nextHop{};  // all zero: on-link
  std::uint32_t metric = 0;
  std::uint32_t validLifetime = 0xFFFFFFFF;  // seconds; 0 is an expired route
};

constexpr std::uint64_t MakeInterfaceLuid(std::uint32_t ifType, std::uint32_t ifIndex) {
  return (std::uint64_t{ifType & 0xFFFF} << 48) | (std::uint64_t{ifIndex & 0xFFFFFF} << 24);
}

// GetIpForwardTable2(family): kAfUnspec (both), kAfInet or kAfInet6; the
// rows in table order. ERROR_INVALID_PARAMETER for another family, or the
// error a test installed.
Win32Error GetIpForwardTable2(std::uint16_t family, std::vector<IpForwardRow>* rows);

// GetBestRoute2(interfaceLuid 0, interfaceIndex, source 0, destination):
// among the rows of the family on that interface (0: any) that hold the
// destination, the longest prefix and then the lowest metric; *source is
// the interface's first unicast address of the family in the adapter table
// (all zero when it has none). ERROR_NOT_FOUND when no route holds it.
Win32Error GetBestRoute2(std::uint32_t interfaceIndex, std::uint16_t family,
                         const std::array<std::uint8_t, 16>& destination, IpForwardRow* route,
                         std::array<std::uint8_t, 16>* source);

// ConvertInterfaceIndexToLuid from the adapter table (ip_adapters.h):
// ERROR_FILE_NOT_FOUND for an index no adapter has.
Win32Error ConvertInterfaceIndexToLuid(std::uint32_t interfaceIndex, std::uint64_t* luid);

class ScopedRouteTable {
 public:
  explicit ScopedRouteTable(std::vector<IpForwardRow> rows);
  ~ScopedRouteTable();
  ScopedRouteTable(const ScopedRouteTable&) = delete;
  ScopedRouteTable& operator=(const ScopedRouteTable&) = delete;

  // Replaces the rows and raises the route change notification.
  void Replace(std::vector<IpForwardRow> rows);
  // The next table read fails with the error.
  void FailNext(Win32Error error);

  struct State;

 private:
  std::unique_ptr<State> state_;
  State* previous_;
};

}  // namespace quill::platform
