// The IP helper's neighbour table (GetIpNetTable2) and unicast address
// table (GetUnicastIpAddressTable).
//
// Simulated: the neighbour table is held in memory; tests install one with
// ScopedNeighborTable, and without one the machine has no neighbours
// (ERROR_SUCCESS with no rows). The unicast address table is read from the
// adapter table (platform/ip_adapters.h): one row per unicast address of
// every adapter, whatever its state, with the adapter's index and LUID.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ip_adapters.h"
#include "platform/status.h"

namespace quill::platform {

// NL_NEIGHBOR_STATE.
enum class NeighborState : std::uint32_t {
  Unreachable = 0,
  Incomplete = 1,
  Probe = 2,
  Delay = 3,
  Stale = 4,
  Reachable = 5,
  Permanent = 6,
};

// One MIB_IPNET_ROW2.
struct IpNetRow {
  std::uint16_t family = kAfInet;        // kAfInet or kAfInet6
  std::array<std::uint8_t, 16> address{};  // network order; IPv4 in the first four
  std::uint32_t interfaceIndex = 0;
  std::uint64_t interfaceLuid = 0;
  std::array<std::uint8_t, 32> physicalAddress{};
  std::uint32_t physicalAddressLength = 0;
  NeighborState state = NeighborState::Reachable;
  bool isRouter = false;
};

// One MIB_UNICASTIPADDRESS_ROW (the fields read here).
struct UnicastAddressRow {
  std::uint16_t family = kAfInet;
  std::array<std::uint8_t, 16> address{};
  std::uint32_t interfaceIndex = 0;
  std::uint64_t interfaceLuid = 0;
};

// GetIpNetTable2(family): the rows of that family (kAfUnspec: both), in
// table order. ERROR_INVALID_PARAMETER for another family, or the error an
// installed fault gives. Any thread.
Win32Error GetIpNetTable2(std::uint16_t family, std::vector<IpNetRow>* rows);

// GetUnicastIpAddressTable(family), from the adapter table: its error when
// that read fails (ERROR_NOT_FOUND when the machine has no adapters).
Win32Error GetUnicastIpAddressTable(std::uint16_t family, std::vector<UnicastAddressRow>* rows);

// Installs a neighbour table for the lifetime of the object and restores
// the previous one after.
class ScopedNeighborTable {
 public:
  explicit ScopedNeighborTable(std::vector<IpNetRow> rows = {});
  ~ScopedNeighborTable();
  ScopedNeighborTable(const ScopedNeighborTable&) = delete;
  ScopedNeighborTable& operator=(const ScopedNeighborTable&) = delete;

  void Replace(std::vector<IpNetRow> rows);
  // The next `count` calls fail with `error`.
  void FailNext(Win32Error error, std::uint32_t count = 1);
  std::uint32_t Calls() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  State* previous_;
};

}  // namespace quill::platform
