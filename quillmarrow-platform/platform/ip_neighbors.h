// The IP helper's unicast address table (GetUnicastIpAddressTable); the
// neighbour table is platform/ip_neighbor_table.h.
//
// Simulated: the unicast address table is read from the adapter table
// (platform/ip_adapters.h): one row per unicast address of every adapter,
// whatever its state, with the adapter's index and LUID.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/ip_adapters.h"
#include "platform/status.h"

namespace quill::platform {

// One MIB_UNICASTIPADDRESS_ROW (the fields read here).
struct UnicastAddressRow {
  std::uint16_t family = kAfInet;
  std::array<std::uint8_t, 16> address{};
  std::uint32_t interfaceIndex = 0;
  std::uint64_t interfaceLuid = 0;
};

// GetUnicastIpAddressTable(family), from the adapter table: its error when
// that read fails (ERROR_NOT_FOUND when the machine has no adapters),
// ERROR_INVALID_PARAMETER for a family other than kAfUnspec, kAfInet or
// kAfInet6. Any thread.
Win32Error GetUnicastIpAddressTable(std::uint16_t family, std::vector<UnicastAddressRow>* rows);

}  // namespace quill::platform
