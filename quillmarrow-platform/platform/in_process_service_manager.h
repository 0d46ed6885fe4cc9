// A service manager inside a unit test's process: the ServiceManagerModel
// with a launcher that runs each own-process service's "process" (a test
// function registered under the service's image path) on a thread of its
// own. While one lives, the whole process's service-control facility
// (platform/service_control.h) talks to it instead of quillhost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/service_manager_model.h"

namespace quill::platform {

class InProcessServiceManager final : private ServiceLauncher {
 public:
  // A service process's main: its exit code.
  using ProcessMain = std::function<int()>;

  // One manager per process at a time.
  InProcessServiceManager(std::vector<ServiceDefinition> services,
                          std::map<std::string, ProcessMain> images,
                          ServiceManagerModel::Options options = {});
  // Uninstalls the manager, then waits for every process thread to end.
  ~InProcessServiceManager() override;
  InProcessServiceManager(const InProcessServiceManager&) = delete;
  InProcessServiceManager& operator=(const InProcessServiceManager&) = delete;

  ServiceManagerModel& Model() { return model_; }

  // Waits until the process with this id has returned and the model has
  // been told; its exit code, or nothing on timeout.
  std::optional<int> WaitForExit(std::uint32_t processId, std::chrono::milliseconds timeout);

  // Processes the model asked to terminate (a thread cannot be killed; the
  // test sees the request instead) and drivers loaded and not yet unloaded,
  // by image path.
  std::vector<std::uint32_t> TerminateRequests() const;
  std::vector<std::string> LoadedDrivers() const;

 private:
  Win32Error LaunchProcess(const ServiceDefinition& service, std::uint32_t& processId) override;
  void TerminateProcess(std::uint32_t processId) override;
  Win32Error LoadDriver(const ServiceDefinition& service) override;
  Win32Error UnloadDriver(const ServiceDefinition& service) override;

  std::map<std::string, ProcessMain> images_;
  ServiceManagerModel model_;
  mutable std::mutex mutex_;
  std::condition_variable exited_;
  std::vector<std::thread> threads_;            // guarded by mutex_
  std::map<std::uint32_t, int> exitCodes_;      // guarded by mutex_
  std::vector<std::uint32_t> terminateRequests_;  // guarded by mutex_
  std::vector<std::string> loadedDrivers_;      // guarded by mutex_
  std::uint32_t nextProcessId_ = 1000;          // guarded by mutex_
};

}  // namespace quill::platform
