// One connection of quillhost's socket as frames in and frames out, without
// the socket (host_protocol.md): control requests answered from the machine,
// or, after openDevice, a device handle (quillhost/device_connection.h), or,
// after openEngine, a session on the filtering engine, or, after openSocket,
// one socket on the machine's local network. The owner reads the
// frames and feeds them in; replies and notifications leave through `write`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/filtering_engine_api.h"
#include "platform/filtering_engine_session_server.h"
#include "platform/kernel_wfp.h"
#include "platform/local_network.h"
#include "platform/manual_clock.h"
#include "platform/service_manager_model.h"
#include "quillhost/adapter_table.h"
#include "quillhost/device_connection.h"
#include "quillhost/device_handle_rundown.h"
#include "quillhost/dispatcher_events.h"
#include "quillhost/dns_client_state.h"
#include "quillhost/elevation_prompt.h"
#include "quillhost/kernel_drivers.h"
#include "quillhost/process_table.h"
#include "quillhost/routing_tables.h"
#include "quillhost/traffic_control.h"

namespace quill::host {

// Whether the test-only ops (raiseNotification, driverState, startProcess,
// endProcess) are served; only a scenario that marks a test machine has them.
enum class TestOps { Refused, Served };

// What the control ops reach. Everything pointed to outlives the connections;
// a null part makes its ops answer as host_protocol.md says.
struct HostMachine {
  platform::ServiceManagerModel& model;
  std::string eventLogPath;
  KernelDrivers* drivers = nullptr;
  platform::FilteringEngineApi* engine = nullptr;
  TrafficControl* traffic = nullptr;
  platform::ManualClock* clock = nullptr;
  TestOps testOps = TestOps::Refused;
  AdapterTable adapters;
  ProcessTable* processes = nullptr;
  // The kernel side of `engine`, whose queued reauthorizations a dying
  // peer's session waits for (may be null).
  platform::kernel::ScopedFilteringEngine* kernelEngine = nullptr;
  DeviceHandleRundown deviceHandles{};
  DnsClientState dnsClient{};
  // The devices the machine's sockets, ICMP echo and NetAPI reach (may be null).
  platform::LocalNetwork* localNetwork = nullptr;
  // The consent prompt of runAs (may be null: every request refused).
  const ElevationPrompt* elevation = nullptr;
  RoutingTables routing{};
};

struct PeerCredentials {
  std::uint32_t processId = 0;
  std::uint32_t uid = 0;
};

// Used by one thread (the connection's reader). `write` sends one frame,
// from any thread, also after the connection is gone (it must then fail
// quietly).
class HostConnection {
 public:
  static constexpr std::chrono::seconds kPeerRundownWait{2};
  using Write = std::function<bool(const nlohmann::json&)>;

  HostConnection(HostMachine& machine, PeerCredentials peer, Write write);
  // Closes what the connection holds: the device handle, the engine session,
  // the dispatcher's controls and its service session. An engine session the
  // peer did not close waits, at most kPeerRundownWait, for the device
  // handles of the peer's process to close and for what their drivers'
  // cleanup queued on the kernel side.
  ~HostConnection();
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  // Serves one frame. A request with a missing or mistyped field, or an
  // unknown op, is answered with its error. False when the connection must
  // end: the peer broke the protocol (a frame without an unsigned "id", a
  // controlDone nobody waits for), an open failed, or the engine session
  // was closed.
  bool Handle(const nlohmann::json& frame);

 private:
  using Handler = nlohmann::json (*)(HostConnection&, const nlohmann::json&);
  static const std::map<std::string, Handler, std::less<>>& Handlers();

  bool HandleControl(const nlohmann::json& frame);
  bool CompleteControl(const nlohmann::json& frame);
  bool OpenDevice(const nlohmann::json& open);
  bool OpenEngine(const nlohmann::json& open);
  bool OpenSocket(const nlohmann::json& open);
  void AwaitPeerRundown();
  bool TestOpsServed() const { return machine_.testOps == TestOps::Served; }

  HostMachine& machine_;
  const PeerCredentials peer_;
  const Write write_;
  std::shared_ptr<SocketDispatcherEvents> events_;  // set by connectDispatcher
  std::uint64_t session_ = 0;                       // the service manager's session
  std::uint64_t adapterWatcher_ = 0;                // 0: not watching
  std::uint64_t traceEventWatcher_ = 0;             // 0: not watching
  std::unique_ptr<DeviceConnection> device_;
  std::optional<DeviceHandleRundown::OpenHandle> deviceCounted_;  // while device_ is open
  std::unique_ptr<platform::FilteringEngineSessionServer> engineSession_;
  std::shared_ptr<platform::LocalNetworkSession> socket_;  // after openSocket
};

}  // namespace quill::host
