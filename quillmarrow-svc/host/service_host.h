// The service process: its entry with the command dispatch, the service
// dispatcher "quillsvc", ServiceMain, the control handler, the status
// reports, the console fallback and the exit path for stuck workers.
//
// A template over the runtime type so that tests can drive every path with a
// runtime of their own; the program instantiates it once with ServiceRuntime
// (service_entry.h). Runtime needs: construction without arguments
// (may throw), int Run(std::function<void()> onRunning),
// void RequestStop() noexcept, void OnPowerEvent(std::uint32_t, const void*),
// bool WorkerStuck() const.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/service_log.h"
#include "host/fatal_start_error.h"
#include "host/process_access.h"
#include "host/service_dump.h"
#include "maintenance/maintenance_command.h"
#include "platform/console_control.h"
#include "platform/error.h"
#include "platform/power.h"
#include "platform/process_exit.h"
#include "platform/service_control.h"
#include "platform/text.h"

namespace quill {

inline constexpr std::u16string_view kServiceName = u"quillsvc";
inline constexpr std::uint32_t kStartPendingWaitHintMs = 3000;
inline constexpr std::uint32_t kStopPendingWaitHintMs = 30000;
inline constexpr std::uint32_t kStuckWorkersWaitHintMs = 5000;
inline constexpr std::uint32_t kRunningControls = platform::SERVICE_ACCEPT_STOP |
                                                  platform::SERVICE_ACCEPT_SHUTDOWN |
                                                  platform::SERVICE_ACCEPT_POWEREVENT;
static_assert(kRunningControls == 0x45);

template <typename Runtime>
class ServiceHost {
 public:
  using RuntimeFactory = std::function<std::unique_ptr<Runtime>()>;

  // One host per process (the console handler reaches it through a static).
  explicit ServiceHost(RuntimeFactory createRuntime) : createRuntime_(std::move(createRuntime)) {
    instance_.store(this);
  }
  ~ServiceHost() {
    ServiceHost* self = this;
    instance_.compare_exchange_strong(self, nullptr);
  }
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // wmain: the process exit code. `arguments` excludes the program name.
  int Main(std::span<const std::u16string> arguments) {
    if (!arguments.empty()) return static_cast<int>(RunMaintenanceCommand(arguments, std::cerr));
    std::vector<platform::ServiceTableEntry> table;
    table.push_back({std::u16string(kServiceName),
                     [this](std::span<const std::u16string>) { ServiceMain(); }});
    const platform::Win32Error error = platform::RunServiceDispatcher(std::move(table));
    if (error == platform::ERROR_SUCCESS) return 0;
    if (error == platform::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return RunInConsole();
    return static_cast<int>(error);
  }

  // The service's entry, on the dispatcher's thread for it.
  void ServiceMain() {
    platform::ServiceStatusHandle handle = platform::RegisterServiceControlHandler(
        kServiceName, [this](std::uint32_t control, std::uint32_t eventType, const void* data) {
          return ServiceCtrlHandler(control, eventType, data, nullptr);
        });
    if (!handle) return;
    {
      std::lock_guard lock(statusMutex_);
      statusHandle_ = handle;
    }
    SetServiceState(platform::SERVICE_START_PENDING, 0, kStartPendingWaitHintMs);

    if (const platform::Win32Error error = GrantSynchronizeToAuthenticatedUsers(); error != 0) {
      ReportFatalStartError(u"Quillmarrow could not set its own process security and did not start.",
                            std::nullopt, platform::HresultFromWin32(error));
      SetServiceState(platform::SERVICE_STOPPED, error, 0);
      return;
    }
    Runtime* runtime = CreateRuntime();
    if (!runtime) {
      SetServiceState(platform::SERVICE_STOPPED, platform::ERROR_SERVICE_SPECIFIC_ERROR, 0);
      return;
    }
    const platform::PowerNotificationHandle power =
        platform::RegisterServicePowerSettingNotification(handle,
                                                          platform::GUID_CONSOLE_DISPLAY_STATE);
    const int result =
        runtime->Run([this] { SetServiceState(platform::SERVICE_RUNNING, 0, 0); });
    if (power != 0) platform::UnregisterPowerSettingNotification(power);

    if (runtime->WorkerStuck()) {
      SetServiceState(platform::SERVICE_STOP_PENDING, 0, kStuckWorkersWaitHintMs);
      const std::u16string dump = WriteServiceDump("stuck-workers");
      if (!dump.empty()) {
        ServiceLog::Warn("Wrote a service dump for stuck workers; path={}",
                         platform::Utf16ToUtf8(dump));
      }
      EndProcessForStuckWorkers(result);
    }
    SetServiceState(platform::SERVICE_STOPPED, static_cast<platform::Win32Error>(result), 0);
    DestroyRuntime();
  }

  // The extended control handler, on the dispatcher's thread.
  platform::Win32Error ServiceCtrlHandler(std::uint32_t control, std::uint32_t eventType,
                                          const void* eventData, void* /*context*/) {
    switch (control) {
      case platform::SERVICE_CONTROL_STOP:
      case platform::SERVICE_CONTROL_SHUTDOWN: {
        SetServiceState(platform::SERVICE_STOP_PENDING, 0, kStopPendingWaitHintMs);
        std::lock_guard lock(runtimeMutex_);
        if (runtime_) runtime_->RequestStop();
        return platform::ERROR_SUCCESS;
      }
      case platform::SERVICE_CONTROL_POWEREVENT: {
        std::lock_guard lock(runtimeMutex_);
        if (runtime_) runtime_->OnPowerEvent(eventType, eventData);
        return platform::ERROR_SUCCESS;
      }
      default:
        return platform::ERROR_CALL_NOT_IMPLEMENTED;
    }
  }

  // Fills the status record and reports it, as one step.
  void SetServiceState(std::uint32_t state, platform::Win32Error exitCode, std::uint32_t waitHint) {
    std::lock_guard lock(statusMutex_);
    status_.serviceType = platform::SERVICE_WIN32_OWN_PROCESS;
    status_.currentState = state;
    status_.controlsAccepted = state == platform::SERVICE_RUNNING ? kRunningControls : 0;
    status_.win32ExitCode = exitCode;
    status_.serviceSpecificExitCode = 0;
    status_.waitHint = waitHint;
    const bool resets = state == platform::SERVICE_RUNNING || state == platform::SERVICE_STOPPED;
    status_.checkPoint = resets ? 0 : status_.checkPoint + 1;
    if (statusHandle_) platform::ReportServiceStatus(statusHandle_, status_);
  }

  // The console control handler, on a thread of its own per event.
  bool ConsoleCtrlHandler(std::uint32_t controlType) {
    if (controlType != platform::CTRL_C_EVENT && controlType != platform::CTRL_BREAK_EVENT &&
        controlType != platform::CTRL_CLOSE_EVENT) {
      return false;
    }
    std::lock_guard lock(runtimeMutex_);
    if (!runtime_) return false;
    runtime_->RequestStop();
    return true;
  }

 private:
  // Not started by the service manager: the same runtime, stopped from the
  // console.
  int RunInConsole() {
    platform::AddConsoleControlHandler(&ConsoleThunk);
    Runtime* runtime = CreateRuntime();
    if (!runtime) return static_cast<int>(platform::ERROR_SERVICE_SPECIFIC_ERROR);
    const int result = runtime->Run({});
    // A worker left running may still use the runtime: never destroy it
    // then, end the process as service mode does.
    if (runtime->WorkerStuck()) EndProcessForStuckWorkers(result);
    DestroyRuntime();
    return result;
  }

  // The runtime pointer's owner; null (and reported) when it cannot be built.
  Runtime* CreateRuntime() {
    std::unique_ptr<Runtime> runtime;
    try {
      runtime = createRuntime_();
    } catch (const platform::HresultError& error) {
      ReportFatalStartError(u"Quillmarrow could not create its service runtime and did not start.",
                            error.message(), error.code());
    } catch (const std::exception& error) {
      ReportFatalStartError(u"Quillmarrow could not create its service runtime and did not start.",
                            platform::Utf8ToUtf16(error.what()), platform::E_FAIL);
    }
    if (!runtime) return nullptr;
    std::unique_ptr<Runtime> previous;
    std::lock_guard lock(runtimeMutex_);
    previous = std::exchange(runtime_, std::move(runtime));
    return runtime_.get();
  }

  void DestroyRuntime() {
    std::unique_ptr<Runtime> runtime;
    {
      std::lock_guard lock(runtimeMutex_);
      runtime.swap(runtime_);
    }
  }

  [[noreturn]] static void EndProcessForStuckWorkers(int result) {
    ServiceLog::Warn("Exiting service process to terminate workers stuck during shutdown");
    ServiceLog::Shutdown();
    platform::EndProcess(result);
  }

  static bool ConsoleThunk(std::uint32_t controlType) {
    ServiceHost* host = instance_.load();
    return host && host->ConsoleCtrlHandler(controlType);
  }

  inline static std::atomic<ServiceHost*> instance_ = nullptr;

  const RuntimeFactory createRuntime_;
  std::mutex statusMutex_;
  platform::ServiceStatus status_;                  // guarded by statusMutex_
  platform::ServiceStatusHandle statusHandle_ = nullptr;  // guarded by statusMutex_
  std::mutex runtimeMutex_;
  std::unique_ptr<Runtime> runtime_;  // guarded by runtimeMutex_
};

}  // namespace quill
