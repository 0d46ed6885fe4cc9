// The live connection list of the security overview: the machine's
// listening TCP sockets and the inbound connections the driver saw to
// them, each attributed to a process, a service and an application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firewall/driver_app_identity.h"
#include "statistics/service_contact.h"
#include "statistics/socket_owner_lookup.h"

namespace quill {

struct LiveConnectionList {
  static constexpr std::size_t kMaxRows = 1024;
  static constexpr char kIncompleteTablesText[] = "Windows could not provide the complete TCP connection state.";

  std::vector<ServiceContact> rows;  // sorted by port, state, addresses, process
  bool complete = true;              // false: a table could not be read or the list was full
  std::int32_t unattributedConnections = 0;  // established, not loopback, unknown to the driver
  std::string error;                 // kIncompleteTablesText when a table could not be read
};

// Reads both TCP tables (platform/tcp_tables.h) and attributes their rows
// with the driver's node snapshot (instances and flows; an empty or refused
// snapshot attributes no connection) and known applications, asking
// `lookup` about processes and services at most once per process id and
// service name.
LiveConnectionList BuildLiveConnections(std::span<const std::uint8_t> nodeSnapshot,
                                        std::span<const DriverAppIdentity> known, SocketOwnerLookup& lookup);

}  // namespace quill
