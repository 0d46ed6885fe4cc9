// The neighbour table of the machine (GetIpNetTable2 with MIB_IPNET_ROW2's
// interface LUID and index, address, link-layer address, NL_NEIGHBOR_STATE
// and IsRouter).
//
// Simulated: the table is held in memory, installed by tests with
// ScopedNeighborTable; without one the machine has no neighbours.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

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

struct IpNeighborRow {
  std::uint64_t interfaceLuid = 0;
  std::uint32_t interfaceIndex = 0;
  std::uint16_t family = 2;  // kAfInet or kAfInet6
  std::array<std::uint8_t, 16> address{};  // network order; IPv4 in the first four
  std::vector<std::uint8_t> physicalAddress;  // at most 32 bytes; empty while unresolved
  NeighborState state = NeighborState::Reachable;
  bool isRouter = false;  // IsRouter
};

// GetIpNetTable2(family): kAfUnspec (both), kAfInet or kAfInet6; rows in
// table order. ERROR_INVALID_PARAMETER for another family, or the error a
// test installed.
Win32Error GetIpNetTable2(std::uint16_t family, std::vector<IpNeighborRow>* rows);

class ScopedNeighborTable {
 public:
  explicit ScopedNeighborTable(std::vector<IpNeighborRow> rows);
  ~ScopedNeighborTable();
  ScopedNeighborTable(const ScopedNeighborTable&) = delete;
  ScopedNeighborTable& operator=(const ScopedNeighborTable&) = delete;

  void Replace(std::vector<IpNeighborRow> rows);
  void FailNext(Win32Error error);

  struct State;

 private:
  std::unique_ptr<State> state_;
  State* previous_;
};

}  // namespace quill::platform
