#include "platform/in_process_service_manager.h"

#include <algorithm>
#include <utility>

#include "platform/error.h"

namespace quill::platform {
namespace {

// The id of the simulated process the calling thread belongs to; 0 outside.
thread_local std::uint32_t t_processId = 0;

}  // namespace

InProcessServiceManager::InProcessServiceManager(std::vector<ServiceDefinition> services,
                                                 std::map<std::string, ProcessMain> images,
                                                 ServiceManagerModel::Options options)
    : images_(std::move(images)), model_(std::move(services), *this, options) {
  SetInProcessServiceManager(MakeModelConnection(model_, [] { return t_processId; }));
}

InProcessServiceManager::~InProcessServiceManager() {
  SetInProcessServiceManager(nullptr);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

Win32Error InProcessServiceManager::LaunchProcess(const ServiceDefinition& service,
                                                  std::uint32_t& processId) {
  const auto image = images_.find(service.imagePath);
  if (image == images_.end()) return ERROR_FILE_NOT_FOUND;
  std::lock_guard lock(mutex_);
  processId = nextProcessId_++;
  threads_.emplace_back([this, id = processId, main = image->second] {
    t_processId = id;
    const int exitCode = main();
    t_processId = 0;
    // The model learns of the end first: once WaitForExit returns, it knows.
    model_.ProcessEnded(id, exitCode);
    {
      std::lock_guard inner(mutex_);
      exitCodes_[id] = exitCode;
    }
    exited_.notify_all();
  });
  return ERROR_SUCCESS;
}

void InProcessServiceManager::TerminateProcess(std::uint32_t processId) {
  std::lock_guard lock(mutex_);
  terminateRequests_.push_back(processId);
}

Win32Error InProcessServiceManager::LoadDriver(const ServiceDefinition& service) {
  std::lock_guard lock(mutex_);
  loadedDrivers_.push_back(service.imagePath);
  return ERROR_SUCCESS;
}

std::optional<int> InProcessServiceManager::WaitForExit(std::uint32_t processId,
                                                        std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!exited_.wait_for(lock, timeout, [&] { return exitCodes_.count(processId) != 0; })) {
    return std::nullopt;
  }
  return exitCodes_.at(processId);
}

std::vector<std::uint32_t> InProcessServiceManager::TerminateRequests() const {
  std::lock_guard lock(mutex_);
  return terminateRequests_;
}

Win32Error InProcessServiceManager::UnloadDriver(const ServiceDefinition& service) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(loadedDrivers_.begin(), loadedDrivers_.end(), service.imagePath);
  if (it == loadedDrivers_.end()) return ERROR_SERVICE_NOT_ACTIVE;
  loadedDrivers_.erase(it);
  return ERROR_SUCCESS;
}

std::vector<std::string> InProcessServiceManager::LoadedDrivers() const {
  std::lock_guard lock(mutex_);
  return loadedDrivers_;
}

}  // namespace quill::platform
