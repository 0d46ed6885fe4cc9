// Traffic of the scenario's processes on the simulated network, for
// quillhost's control interface (host_protocol.md, "Traffic"): a process
// connects out, accepts a connection with its first packet, or listens; the
// answer comes once the connection's authorization is decided, also when a
// callout pended it, or when the caller's time runs out. A permitted
// connection carries packets with byte counts.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/kernel_wfp.h"
#include "platform/simulated_network.h"
#include "quillhost/connection_tables.h"
#include "quillhost/process_table.h"

namespace quill::host {

class TrafficControl {
 public:
  // `network`, `processes` and `kernel` (the engine the network classifies
  // through) must outlive this object.
  TrafficControl(platform::SimulatedNetwork& network, const ProcessTable& processes,
                 platform::kernel::ScopedFilteringEngine& kernel);

  // The reply (without `id`) to a `connection` request: `error` 0 with
  // connectionId, outcome ("permitted", "blocked" or "waiting" when the
  // timeout passed first), filterId, pended and reauthorized; error 87 for a
  // missing or mistyped field or an address that does not parse, 1168
  // (ERROR_NOT_FOUND) for a process the table does not hold (also one that
  // ended). Blocks the
  // calling thread while the connection waits.
  nlohmann::json Connect(const nlohmann::json& request);
  // The reply to `closeConnection`: the flow ends; `error` is the Win32
  // error of the network's status.
  nlohmann::json Close(const nlohmann::json& request);
  // The reply to `packet`: `count` packets (1..100000, default 1) of
  // `bytes` (at least 1) each on the connection, in `direction`; stops at
  // the first that fails. `error` is the Win32 error of the network's
  // status and `sent` how many went through; error 87 (without `sent`) for
  // a missing, mistyped or out-of-range field. Blocks the calling thread
  // while the packets are classified.
  nlohmann::json Packet(const nlohmann::json& request);
  // The reply to `injectedReceives`: how many packets the drivers injected
  // as received for the connection (its reinjected first packet), counted
  // once the kernel's queued work has run; error 87 for a missing, mistyped
  // or unknown connection id.
  nlohmann::json InjectedReceives(const nlohmann::json& request);

  // The reply to `discard` (test machines): `count` discards (1..100000,
  // default 1) classified at the discard layer `layer` ("inboundTransport",
  // "recvAccept" or "connect") of the IP version, with the connection's
  // endpoint fields, discardModule, discardReason and filterId, and at the
  // ALE layers the process `processId` (optional; 0 or absent: none).
  // `classified` counts them. Error 87 for a missing, mistyped or
  // out-of-range field or an address that does not parse, 1168 for a
  // process the table does not hold.
  nlohmann::json Discard(const nlohmann::json& request);

  // The TCP and UDP tables of the connections opened here.
  const ConnectionTables& Tables() const { return tables_; }

 private:
  platform::SimulatedNetwork& network_;
  const ProcessTable& processes_;
  platform::kernel::ScopedFilteringEngine& kernel_;
  ConnectionTables tables_{network_};
};

}  // namespace quill::host
