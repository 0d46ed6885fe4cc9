// quillhost's Unix socket: accepts connections and serves the requests of
// host_protocol.md against the service manager, one thread per connection;
// a connection that opens a device becomes a device handle on the stand-in
// kernel (quillhost/device_connection.h), one that opens the filtering engine
// a session on it (quillhost/engine_connection.h).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/filtering_engine_api.h"
#include "platform/manual_clock.h"
#include "platform/service_manager_model.h"
#include "quillhost/kernel_drivers.h"
#include "quillhost/traffic_control.h"

namespace quill::host {

class HostServer {
 public:
  // `eventLogPath` is the machine's event-log file, read by the eventLog op;
  // `drivers` (may be null: no driver is loaded) serves raiseNotification;
  // `engine` (may be null: openEngine answers 1062) serves the filtering
  // engine's sessions and bfeState; `traffic` (may be null: its ops answer
  // 1062) the simulated network's connections; `clock` (may be null:
  // advanceClock answers 50) the machine's manual clock. All must outlive the
  // server.
  HostServer(platform::ServiceManagerModel& model, std::string socketPath, std::string eventLogPath,
             KernelDrivers* drivers = nullptr, platform::FilteringEngineApi* engine = nullptr,
             TrafficControl* traffic = nullptr, platform::ManualClock* clock = nullptr);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Creates the socket (mode 0600; a stale socket file nobody listens on is
  // replaced) and starts accepting. Throws std::runtime_error with the reason.
  void Start();
  // Stops accepting, closes every connection and joins their threads.
  void Stop();

 private:
  struct Connection;
  void AcceptLoop();
  void Serve(std::shared_ptr<Connection> connection);
  // The adapter ops: the machine's table, and its changes sent to every
  // connection that watches it.
  nlohmann::json WatchAdapters(const std::shared_ptr<Connection>& connection);
  void SetAdapters(nlohmann::json adapters);

  platform::ServiceManagerModel& model_;
  const std::string socketPath_;
  const std::string eventLogPath_;
  KernelDrivers* const drivers_;
  platform::FilteringEngineApi* const engine_;
  TrafficControl* const traffic_;
  platform::ManualClock* const clock_;
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;  // guarded by mutex_
  std::vector<std::thread> threads_;                       // guarded by mutex_
  bool stopped_ = false;                                   // guarded by mutex_
  std::mutex adaptersMutex_;
  nlohmann::json adapters_ = nlohmann::json::array();     // guarded by adaptersMutex_
  std::vector<std::weak_ptr<Connection>> adapterWatchers_;  // guarded by adaptersMutex_
};

}  // namespace quill::host
