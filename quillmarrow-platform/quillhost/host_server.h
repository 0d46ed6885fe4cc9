// quillhost's Unix socket: accepts connections and serves each as a
// HostConnection (quillhost/host_connection.h), the requests of
// host_protocol.md against the simulated machine. Peers running as
// LocalSystem (host root: platform/account_sids.h) and peers of other
// accounts each have kMaxLiveConnections served at once, so no crowd of
// other peers keeps the machine's own services out. Each connection is served
// on a worker thread of its own; a worker is made when no idle one is left
// and serves the next connection once its own ends, unless kIdleWorkersKept
// wait already: then it ends and the next accept joins it. A connection
// beyond its account's limit gets an ERROR_NO_SYSTEM_RESOURCES frame and is
// closed; one whose first frame is not complete kFirstFrameTimeout after its
// accept is closed, so silent peers give their place up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/filtering_engine_api.h"
#include "platform/manual_clock.h"
#include "platform/service_manager_model.h"
#include "quillhost/host_connection.h"
#include "quillhost/kernel_drivers.h"
#include "quillhost/process_table.h"
#include "quillhost/traffic_control.h"

namespace quill::host {

class HostServer {
 public:
  static constexpr std::size_t kMaxLiveConnections = 256;
  static constexpr std::size_t kIdleWorkersKept = 16;
  static constexpr std::chrono::milliseconds kFirstFrameTimeout = std::chrono::seconds(10);

  // `eventLogPath` is the machine's event-log file, read by the eventLog op;
  // `drivers` (may be null: no driver is loaded) serves raiseNotification;
  // `engine` (may be null: openEngine answers 1062) serves the filtering
  // engine's sessions and bfeState; `traffic` (may be null: its ops answer
  // 1062) the simulated network's connections; `clock` (may be null:
  // advanceClock answers 50) the machine's manual clock; `testOps` whether
  // the test-only ops are served (else they answer 5); `processes` (may be
  // null: the machine lists none, startProcess and endProcess answer 1062)
  // the machine's process table; `kernelEngine` (may be null) the kernel
  // side of `engine`. All must outlive the server.
  HostServer(platform::ServiceManagerModel& model, std::string socketPath, std::string eventLogPath,
             KernelDrivers* drivers = nullptr, platform::FilteringEngineApi* engine = nullptr,
             TrafficControl* traffic = nullptr, platform::ManualClock* clock = nullptr,
             TestOps testOps = TestOps::Refused, ProcessTable* processes = nullptr,
             platform::kernel::ScopedFilteringEngine* kernelEngine = nullptr);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Creates the socket (mode 0600; a stale socket file nobody listens on is
  // replaced) and starts accepting. Throws std::runtime_error with the reason.
  void Start();
  // Stops accepting, closes every connection and joins the workers.
  void Stop();
  // Replaces kFirstFrameTimeout for the connections accepted from now on.
  void SetFirstFrameTimeout(std::chrono::milliseconds timeout);
  // The machine's DNS client (its cache and event watchers).
  DnsClientState& DnsClient() { return machine_.dnsClient; }
  // The machine's local network; set before Start, outlives the server.
  void SetLocalNetwork(platform::LocalNetwork* network) { machine_.localNetwork = network; }
  // The machine's elevation prompt; set before Start, outlives the server.
  void SetElevationPrompt(const ElevationPrompt* prompt) { machine_.elevation = prompt; }
  // The machine's route and neighbour tables.
  RoutingTables& Routing() { return machine_.routing; }

 private:
  struct Connection;
  enum class PeerAccount { LocalSystem, Other };
  // The live connections of peers of `account`. Needs mutex_.
  std::size_t& LiveConnectionsOf(PeerAccount account);
  void AcceptLoop();
  // Hands an accepted socket to a worker, or refuses it when its peer's
  // account has every connection it may or no worker can be made.
  void Admit(int fd);
  // A worker: serves waiting connections one after another until Stop, or
  // until enough other workers are idle.
  void Work();
  // Moves the calling worker's thread to retired_. Needs mutex_.
  void RetireCurrentWorker();
  // Joins the workers that ended.
  void JoinRetiredWorkers();
  void Serve(const std::shared_ptr<Connection>& connection);

  HostMachine machine_;
  const std::string socketPath_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable waitingChanged_;                // signalled under mutex_
  std::vector<std::shared_ptr<Connection>> connections_;  // guarded by mutex_: waiting or served
  std::deque<std::shared_ptr<Connection>> waiting_;       // guarded by mutex_: accepted, no worker yet
  std::vector<std::thread> workers_;                      // guarded by mutex_
  std::vector<std::thread> retired_;                      // guarded by mutex_: ended, not joined
  std::size_t idleWorkers_ = 0;                           // guarded by mutex_
  std::size_t liveLocalSystem_ = 0;                       // guarded by mutex_: in connections_
  std::size_t liveOther_ = 0;                             // guarded by mutex_: in connections_
  std::chrono::milliseconds firstFrameTimeout_ = kFirstFrameTimeout;  // guarded by mutex_
  bool stopped_ = false;                                  // guarded by mutex_
};

}  // namespace quill::host
