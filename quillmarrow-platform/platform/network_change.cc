#include "platform/network_change.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "platform/ip_adapters_host.h"

namespace quill::platform {
namespace {

struct Registration {
  NetworkChangeKind kind;
  NetworkChangeCallback callback;
  int running = 0;  // callbacks in flight
};

struct Failure {
  Win32Error error = ERROR_SUCCESS;
  std::uint32_t count = 0;
};

std::mutex registrations_mutex;
std::condition_variable callback_done;
std::map<NetworkChangeHandle, std::shared_ptr<Registration>> registrations;  // registrations_mutex
NetworkChangeHandle next_handle = 1;                                         // registrations_mutex
Failure failures[3];                                                         // registrations_mutex

Failure& FailureOf(NetworkChangeKind kind) {
  return failures[static_cast<std::size_t>(kind)];
}

}  // namespace

Win32Error NotifyNetworkChange(NetworkChangeKind kind, NetworkChangeCallback callback,
                               NetworkChangeHandle* handle) {
  if (!callback || handle == nullptr) return ERROR_INVALID_PARAMETER;
  // On the simulated machine the changes come from quillhost.
  EnsureHostAdapterWatch();
  std::lock_guard lock(registrations_mutex);
  Failure& failure = FailureOf(kind);
  if (failure.count != 0) {
    --failure.count;
    return failure.error;
  }
  *handle = next_handle++;
  registrations.emplace(*handle,
                        std::make_shared<Registration>(Registration{kind, std::move(callback), 0}));
  return ERROR_SUCCESS;
}

Win32Error CancelNetworkChangeNotification(NetworkChangeHandle handle) {
  std::unique_lock lock(registrations_mutex);
  const auto it = registrations.find(handle);
  if (it == registrations.end()) return ERROR_INVALID_HANDLE;
  std::shared_ptr<Registration> registration = it->second;
  registrations.erase(it);
  callback_done.wait(lock, [&] { return registration->running == 0; });
  return ERROR_SUCCESS;
}

void RaiseNetworkChange(NetworkChangeKind kind, MibNotificationType type) {
  std::vector<std::shared_ptr<Registration>> targets;
  {
    std::lock_guard lock(registrations_mutex);
    for (auto& [handle, registration] : registrations) {
      if (registration->kind != kind) continue;
      ++registration->running;
      targets.push_back(registration);
    }
  }
  for (const auto& registration : targets) {
    registration->callback(type);
    std::lock_guard lock(registrations_mutex);
    --registration->running;
    callback_done.notify_all();
  }
}

void FailNextNetworkChangeRegistration(NetworkChangeKind kind, Win32Error error, std::uint32_t count) {
  std::lock_guard lock(registrations_mutex);
  FailureOf(kind) = {error, count};
}

std::size_t NetworkChangeRegistrationCount() {
  std::lock_guard lock(registrations_mutex);
  return registrations.size();
}

}  // namespace quill::platform
