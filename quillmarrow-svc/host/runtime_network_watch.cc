// The machine's address and interface change notifications and the
// network-prefix worker, which debounces them and resends the driver its
// settings with the current local prefixes.
#include "host/failure_log.h"
#include "common/service_log.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace quill {

bool ServiceRuntime::RegisterNetworkChangeNotifications() {
  std::lock_guard lock(networkMutex_);
  const auto callback = [this](platform::MibNotificationType) { OnNetworkChange(); };
  if (const platform::Win32Error error = platform::NotifyNetworkChange(platform::NetworkChangeKind::UnicastAddress,
                                                                       callback, &addressChangeHandle_);
      error != platform::ERROR_SUCCESS) {
    addressChangeHandle_ = 0;
    ServiceLog::Warn("Failed to register unicast address change notification; error={}", error);
  }
  if (const platform::Win32Error error =
          platform::NotifyNetworkChange(platform::NetworkChangeKind::Interface, callback, &interfaceChangeHandle_);
      error != platform::ERROR_SUCCESS) {
    interfaceChangeHandle_ = 0;
    ServiceLog::Warn("Failed to register IP interface change notification; error={}", error);
  }
  if (addressChangeHandle_ == 0 && interfaceChangeHandle_ == 0) return false;
  ServiceLog::Info("Registered network change notifications for local prefix refresh");
  return true;
}

void ServiceRuntime::UnregisterNetworkChangeNotifications() noexcept {
  std::lock_guard lock(networkMutex_);
  for (platform::NetworkChangeHandle* handle : {&addressChangeHandle_, &interfaceChangeHandle_}) {
    const platform::NetworkChangeHandle taken = std::exchange(*handle, 0);
    if (taken != 0) platform::CancelNetworkChangeNotification(taken);
  }
}

// On a system notification thread.
void ServiceRuntime::OnNetworkChange() noexcept {
  if (components_.routerWatch) {
    try {
      components_.routerWatch->NotifyNetworkChange();
    } catch (...) {
      LogCaughtFailure(LogLevel::Warning, "Failed to tell the router monitor about a network change",
                       OtherFailureText::WithWhat);
    }
  }
  if (StopRequested()) return;
  ownAddressesStale_.store(true);
  networkChangeEvent_.Set();
}

void ServiceRuntime::NetworkPrefixLoop() {
  const platform::Event* wakes[] = {&stopEvent_, &networkChangeEvent_};
  const auto& clock = platform::ClockSource::Current();
  for (;;) {
    const std::uint32_t wait = platform::WaitForEvents(wakes, platform::WaitFor::Any, platform::INFINITE);
    if (wait == platform::WAIT_OBJECT_0 || StopRequested()) return;
    if (wait != platform::WAIT_OBJECT_0 + 1) {
      ServiceLog::Warn("Network prefix refresh worker wait failed; result={} error={}", wait,
                       platform::ERROR_INVALID_HANDLE);
      return;
    }
    // A burst of changes leads to one refresh, one window after the last.
    auto deadline = clock.SteadyNow() + timing_.networkDebounce;
    for (;;) {
      const auto now = clock.SteadyNow();
      if (now >= deadline) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      const std::uint32_t debounce =
          platform::WaitForEvents(wakes, platform::WaitFor::Any, static_cast<std::uint32_t>(left.count()));
      if (debounce == platform::WAIT_OBJECT_0 || StopRequested()) return;
      if (debounce == platform::WAIT_OBJECT_0 + 1) {
        deadline = clock.SteadyNow() + timing_.networkDebounce;
      } else if (debounce == platform::WAIT_TIMEOUT) {
        break;
      } else {
        ServiceLog::Warn("Network prefix debounce wait failed; result={} error={}", debounce,
                         platform::ERROR_INVALID_HANDLE);
        return;
      }
    }
    RefreshAfterNetworkChange();
  }
}

void ServiceRuntime::RefreshAfterNetworkChange() {
  try {
    if (components_.discovery && components_.discovery->PassiveListenerRunning()) {
      components_.discovery->StopPassiveListener();
      components_.discovery->ApplyPassiveDiscoveryState(*this);
    }
    ApplyDriverRuntimeConfig("networkAddressChange");
  } catch (const std::exception&) {
    if (!StopRequested()) {
      LogCaughtFailure(LogLevel::Warning, "Failed to refresh driver local prefixes after network change",
                       OtherFailureText::WithWhat);
    }
  }
}

}  // namespace quill
