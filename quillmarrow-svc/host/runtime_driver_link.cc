// The runtime's link to quilldrv: its kernel service, the control device,
// the settings push, power transitions and the driver notification loop.
#include <cstring>
#include <thread>

#include "host/failure_log.h"
#include "common/service_log.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/power.h"
#include "platform/service_control.h"
#include "quilldrv/control_interface.h"

namespace quill {
namespace {

constexpr std::u16string_view kDriverServiceName = u"quilldrv";

[[noreturn]] void ThrowCallError(platform::Win32Error error) {
  platform::ThrowWin32(error, platform::SystemMessageText(platform::HresultFromWin32(error)));
}

void Check(platform::Win32Error error) {
  if (error != platform::ERROR_SUCCESS) ThrowCallError(error);
}

platform::ServiceStatusProcess QueryStatus(const platform::ServiceHandle& service) {
  platform::ServiceStatusProcess status;
  Check(platform::QueryServiceStatus(service, status));
  return status;
}

// The exit code of a service that stopped instead of running, as an HRESULT.
[[noreturn]] void ThrowNotRunning(std::uint32_t exitCode) {
  constexpr char16_t kText[] = u"quilldrv did not reach the running state";
  if (exitCode == 0) platform::ThrowWin32(platform::ERROR_GEN_FAILURE, kText);
  if ((exitCode & 0x80000000u) != 0) platform::ThrowHresult(static_cast<platform::HRESULT>(exitCode), kText);
  platform::ThrowWin32(exitCode, kText);
}

DriverRuntimeConfig DriverSettingsOf(const ServiceConfig& config) {
  DriverRuntimeConfig settings;
  settings.cnnStatsEnabled = config.cnnStatsEnabled;
  settings.cnnRetentionDelaySeconds = config.cnnRetentionDelaySeconds;
  settings.discardTelemetryEnabled = config.discardTelemetryEnabled;
  settings.discardEventQueueCapacity = config.discardEventQueueCapacity;
  settings.discardEventBatchMaxCount = config.discardEventBatchMaxCount;
  settings.chartFlags = (config.topChartsEnabled ? kTopChartsFlag : 0) | (config.appChartsEnabled ? kAppChartsFlag : 0) |
                        (config.instChartsEnabled ? kInstanceChartsFlag : 0) |
                        (config.cnnChartsEnabled ? kConnectionChartsFlag : 0);
  settings.topChartIntervalMinutes = config.topChartIntervalMinutes;
  settings.appChartIntervalMinutes = config.appChartIntervalMinutes;
  settings.instanceChartIntervalMinutes = config.instChartIntervalMinutes;
  settings.connectionChartIntervalMinutes = config.cnnChartIntervalMinutes;
  return settings;
}

// The quiesced state a power event asks for; none for events that change
// nothing.
std::optional<bool> QuiescedStateOf(std::uint32_t eventType, const void* eventData, bool modernStandby) {
  switch (eventType) {
    case platform::PBT_APMSUSPEND:
      return true;
    case platform::PBT_APMRESUMESUSPEND:
      return false;
    case platform::PBT_POWERSETTINGCHANGE: {
      if (!modernStandby || eventData == nullptr) return std::nullopt;
      const auto* setting = static_cast<const platform::PowerBroadcastSetting*>(eventData);
      if (setting->powerSetting != platform::GUID_CONSOLE_DISPLAY_STATE || setting->dataLength < 4) {
        return std::nullopt;
      }
      std::uint32_t displayState = 0;
      std::memcpy(&displayState, setting->data, sizeof displayState);
      if (displayState == 0) return true;
      if (displayState == 1) return false;
      return std::nullopt;  // dimmed
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

void ServiceRuntime::StartDriverService() {
  platform::ServiceHandle manager;
  Check(platform::OpenServiceManager(platform::SC_MANAGER_CONNECT, manager));
  platform::ServiceHandle service;
  Check(platform::OpenService(manager, kDriverServiceName, platform::SERVICE_START | platform::SERVICE_QUERY_STATUS,
                              service));
  if (QueryStatus(service).status.currentState == platform::SERVICE_RUNNING) return;
  if (const platform::Win32Error error = platform::StartService(service);
      error != platform::ERROR_SUCCESS && error != platform::ERROR_SERVICE_ALREADY_RUNNING) {
    platform::ThrowWin32(error, u"Failed to start quilldrv");
  }
  const auto& clock = platform::ClockSource::Current();
  const auto deadline = clock.SteadyNow() + timing_.driverStartDeadline;
  for (;;) {
    const auto polled = clock.SteadyNow();
    const platform::ServiceStatus status = QueryStatus(service).status;
    if (status.currentState == platform::SERVICE_RUNNING) return;
    if (status.currentState != platform::SERVICE_START_PENDING) ThrowNotRunning(status.win32ExitCode);
    if (clock.SteadyNow() >= deadline) {
      platform::ThrowWin32(platform::ERROR_TIMEOUT, u"Timed out waiting for quilldrv to start");
    }
    std::this_thread::sleep_for(polled + timing_.driverStartPoll - clock.SteadyNow());
  }
}

void ServiceRuntime::OpenDevice() {
  StartDriverService();
  device_.Open();
  std::lock_guard lock(powerMutex_);
  deviceOpen_.store(true);
  // A power transition before the open reaches the driver now.
  SendPowerState(powerQuiesced_.load());
}

// The caller holds powerMutex_.
void ServiceRuntime::SendPowerState(bool quiesced) {
  const QUILL_POWER_STATE state{quiesced ? 1u : 0u, 0};
  device_.DeviceIoControlSync(IOCTL_QUILL_SET_POWER_TRANSITION, &state, sizeof state, nullptr, 0, nullptr);
  powerResendNeeded_ = false;
}

void ServiceRuntime::ApplyDriverRuntimeConfig(std::string_view reason) {
  PushDriverRuntimeConfig(CurrentConfig(), reason);
}

void ServiceRuntime::PushDriverRuntimeConfig(const ServiceConfig& config, std::string_view reason) {
  if (StopRequested() || !DeviceOpen()) return;
  device_.SetRuntimeConfig(DriverSettingsOf(config));
  ServiceLog::Info("Applied driver runtime config; reason={}", reason);
}

void ServiceRuntime::OnPowerEvent(std::uint32_t eventType, const void* eventData) noexcept {
  const std::optional<bool> quiesced = QuiescedStateOf(eventType, eventData, modernStandby_);
  if (!quiesced) return;
  std::lock_guard lock(powerMutex_);
  try {
    if (components_.routerWatch) components_.routerWatch->SetPowerSuspended(*quiesced);
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to tell the router monitor about a system power event",
                     OtherFailureText::WithWhat);
  }
  powerQuiesced_.store(*quiesced);
  if (!*quiesced) temporaryGrantWakeEvent_.Set();
  if (StopRequested() || !DeviceOpen()) return;
  try {
    SendPowerState(*quiesced);
    ServiceLog::Info("Driver app-firewall power state changed; eventType={} quiesced={}", eventType, *quiesced);
  } catch (...) {
    LogCaughtFailure(LogLevel::Warning, "Failed to update driver state for a system power event");
    // Left alone, the driver would keep blocking (or asking) until the next
    // power event; the retry worker resends the state until it holds.
    powerResendNeeded_ = true;
    powerRetryEvent_.Set();
  }
}

void ServiceRuntime::PowerRetryLoop() {
  const platform::Event* wakes[] = {&stopEvent_, &powerRetryEvent_};
  while (!StopRequested()) {
    const std::uint32_t wait = platform::WaitForEvents(wakes, platform::WaitFor::Any, platform::INFINITE);
    if (wait != platform::WAIT_OBJECT_0 + 1) return;  // the stop, or a failed wait
    for (;;) {
      if (platform::WaitForEvent(stopEvent_, timing_.powerRetryMs) != platform::WAIT_TIMEOUT) return;
      std::lock_guard lock(powerMutex_);
      if (!powerResendNeeded_ || StopRequested() || !DeviceOpen()) break;
      try {
        const bool quiesced = powerQuiesced_.load();
        SendPowerState(quiesced);
        ServiceLog::Info("Driver app-firewall power state resent; quiesced={}", quiesced);
        break;
      } catch (const platform::HresultError& error) {
        ServiceLog::Debug("Driver power state retry failed; hr=0x{:08X}", static_cast<std::uint32_t>(error.code()));
      }
    }
  }
}

void ServiceRuntime::RunNotificationWorker() noexcept {
  Guarded("Worker loop terminated unexpectedly", "Worker loop terminated with an unexpected exception",
          [this] { DriverNotificationLoop(); });
}

void ServiceRuntime::DriverNotificationLoop() {
  while (!StopRequested()) {
    try {
      QUILL_EVENT_NOTIFICATION notification{};
      device_.DeviceIoControlSync(IOCTL_QUILL_WAIT_EVENT, nullptr, 0, &notification, sizeof notification, nullptr);
      ServiceLog::Debug("Driver notification flags=0x{:X} appFwPending={}", notification.eventBits,
                        static_cast<std::uint32_t>(notification.value));
      if ((notification.eventBits & QUILL_EVENT_ASK_PENDING) != 0 && components_.firewallControl) {
        components_.firewallControl->ProcessAppFwRequests(*this);
      }
      if ((notification.eventBits & QUILL_EVENT_LOCAL_INCOMING) != 0) WakeLocalDevice("localIncomingCnn");
      if ((notification.eventBits & QUILL_EVENT_DISCARDS) != 0) discardCaptureWakeEvent_.Set();
    } catch (const platform::HresultError& error) {
      if (StopRequested()) return;
      ServiceLog::LogHresultError(LogLevel::Error, "Notification loop error", error);
      if (platform::WaitForEvent(stopEvent_, timing_.notificationRetryMs) != platform::WAIT_TIMEOUT) return;
    }
  }
}

}  // namespace quill
