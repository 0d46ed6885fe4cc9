// Starts the service processes of the simulated machine as real child
// processes and reports their end to the service manager; kernel services
// load their driver into the stand-in kernel (quillhost/kernel_drivers.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager_model.h"
#include "quillhost/kernel_drivers.h"

namespace quill::host {

class ProcessLauncher final : public platform::ServiceLauncher {
 public:
  using ExitCallback = std::function<void(std::uint32_t processId, std::int32_t exitCode)>;

  // `environment` ("NAME=value" entries) is the whole environment of every
  // child. `onExit` is called on the reaper thread for each child that ends
  // (exit code, or 128 + signal number for a child killed by a signal).
  ProcessLauncher(std::vector<std::string> environment, ExitCallback onExit);
  // Kills the children still running and waits for them.
  ~ProcessLauncher() override;
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;

  platform::Win32Error LaunchProcess(const platform::ServiceDefinition& service,
                                     std::uint32_t& processId) override;
  void TerminateProcess(std::uint32_t processId) override;
  platform::Win32Error LoadDriver(const platform::ServiceDefinition& service) override;
  platform::Win32Error UnloadDriver(const platform::ServiceDefinition& service) override;
  KernelDrivers& Drivers() { return drivers_; }

  // Waits until no child runs and the end of each has been reported (its
  // onExit call has returned); false on timeout.
  bool WaitForAllExited(std::chrono::milliseconds timeout);
  void KillAll();

 private:
  void Reap();

  const std::vector<std::string> environment_;
  const ExitCallback onExit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, std::string> children_;  // guarded by mutex_: pid -> image
  bool reporting_ = false;               // guarded by mutex_: onExit_ runs for a reaped child
  bool stopping_ = false;                // guarded by mutex_
  std::thread reaper_;
  KernelDrivers drivers_;
};

}  // namespace quill::host
