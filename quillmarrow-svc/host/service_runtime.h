// The service's one runtime: started by the process entry, run until a stop
// request, then destroyed.
//
// FIXME: only the start-up that exists so far runs (data folder, logging,
// configuration); the database, the driver link, the firewall, the pipe
// servers and the workers join it with their areas. Until then no worker
// exists, so the worker-stuck flag stays clear.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "config/service_config.h"
#include "platform/sync.h"

namespace quill {

class ServiceRuntime {
 public:
  // Run's results.
  static constexpr int kStopped = 0;
  static constexpr int kDataFolderFailed = 5;       // ERROR_ACCESS_DENIED
  static constexpr int kStartupFailed = 1066;       // ERROR_SERVICE_SPECIFIC_ERROR

  using OnRunning = std::function<void()>;

  ServiceRuntime() = default;
  // Requests the stop and shuts the logging down.
  ~ServiceRuntime();
  ServiceRuntime(const ServiceRuntime&) = delete;
  ServiceRuntime& operator=(const ServiceRuntime&) = delete;

  // Runs the start-up, calls `onRunning` (when not empty) once it completed,
  // waits for the stop request and stops. Returns kStopped, kDataFolderFailed
  // (reported to the event log only) or kStartupFailed (logged). Call once,
  // on the thread that is to wait for the stop.
  int Run(OnRunning onRunning);

  // Makes Run's wait return. Any thread, any time, any number of times; only
  // the first call acts. Never throws.
  void RequestStop() noexcept;

  // A power event of the service's control handler (event type and data as
  // the handler received them).
  void OnPowerEvent(std::uint32_t eventType, const void* eventData);

  // Set when a worker had to be detached at stop.
  bool WorkerStuck() const noexcept { return workerStuck_.load(); }
  bool StopRequested() const noexcept { return stopRequested_.load(); }
  // The last power state decided by OnPowerEvent.
  bool PowerQuiesced() const noexcept { return powerQuiesced_.load(); }

  // A copy of the configuration in effect.
  ServiceConfig CurrentConfig() const;

 private:
  bool SecureDataFolder();
  void StartUp();

  platform::Event stopEvent_{platform::EventReset::Manual};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> workerStuck_{false};
  std::atomic<bool> powerQuiesced_{false};
  std::mutex powerMutex_;  // serialises power events
  mutable std::mutex settingsMutex_;
  ServiceConfig config_;  // guarded by settingsMutex_
};

}  // namespace quill
