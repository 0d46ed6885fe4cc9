// The machine's TCP and UDP tables as its programs read them
// (host_protocol.md, "Connection tables"; platform/tcp_tables.h is their
// side): the connections the traffic ops opened, while the network permits
// them and until they are closed. A TCP connect or accept is an ESTABLISHED
// row, a TCP listen a LISTEN row, any UDP connection (protocol 17) a row of
// the UDP table; other protocols are in neither.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/simulated_network.h"
#include "quillhost/scenario.h"

namespace quill::host {

// Thread-safe: the connections' workers add, remove and read at once.
class ConnectionTables {
 public:
  // `network` must outlive this object.
  explicit ConnectionTables(const platform::SimulatedNetwork& network);
  ConnectionTables(const ConnectionTables&) = delete;
  ConnectionTables& operator=(const ConnectionTables&) = delete;

  // A connection `network` opened for `process`; its rows name the process
  // as it was then (a process that ended keeps its rows until the
  // connection is closed).
  void Add(std::uint64_t connectionId, const platform::ConnectionRequest& request, const ScenarioProcess& process);
  void Remove(std::uint64_t connectionId);

  // The replies (without `id`) to tcpTable and udpTable: `rows` of the
  // request's `family` (4 or 6) in the order the connections were opened;
  // error 87 for a missing or other family.
  nlohmann::json TcpTable(const nlohmann::json& request) const;
  nlohmann::json UdpTable(const nlohmann::json& request) const;

 private:
  struct Entry {
    platform::ConnectionKind kind;
    platform::SimulatedEndpoints endpoints;
    std::uint64_t processId;
    std::u16string moduleName;
    std::u16string modulePath;
  };
  template <typename RowOf>
  nlohmann::json Table(const nlohmann::json& request, std::uint8_t protocol, RowOf rowOf) const;

  const platform::SimulatedNetwork& network_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> entries_;  // by connection id; guarded by mutex_
};

}  // namespace quill::host
