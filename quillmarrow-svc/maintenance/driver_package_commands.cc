#include "maintenance/driver_package_commands.h"

#include <thread>

#include "platform/clock.h"
#include "platform/driver_store.h"
#include "platform/error.h"
#include "platform/service_control.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill {

namespace {

constexpr std::u16string_view kInstallOption = u"--install-driver-package";
constexpr std::u16string_view kUninstallOption = u"--uninstall-driver-package";
constexpr std::u16string_view kDriverServiceName = u"quilldrv";
constexpr std::uint32_t kFacilityWin32 = 7;

platform::ServiceStatus QueryStatus(const platform::ServiceHandle& service) {
  platform::ServiceStatusProcess status;
  if (const platform::Win32Error error = platform::QueryServiceStatus(service, status); error != 0) {
    platform::ThrowWin32(error, u"Failed to query the Quillmarrow driver");
  }
  return status.status;
}

std::uint32_t ExitCodeOf(platform::HRESULT code) {
  const auto value = static_cast<std::uint32_t>(code);
  if (((value >> 16) & 0x1FFF) == kFacilityWin32) return value & 0xFFFF;
  return platform::ERROR_INSTALL_FAILURE;
}

std::uint32_t RunPackageFunction(bool install, std::u16string_view inf) {
  bool needReboot = false;
  const platform::Win32Error error =
      install ? platform::InstallDriverPackage(inf, needReboot) : platform::UninstallDriverPackage(inf, needReboot);
  if (error == platform::ERROR_SUCCESS) return needReboot ? platform::ERROR_SUCCESS_REBOOT_REQUIRED : 0;
  if (!install && (error == platform::ERROR_FILE_NOT_FOUND || error == platform::ERROR_NOT_FOUND)) return 0;
  return error;
}

}  // namespace

DriverStopWait RealDriverStopWait() {
  return {[](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }};
}

std::uint32_t RunDriverPackageCommand(std::span<const std::u16string> arguments, const DriverStopWait& wait) {
  if (arguments.size() != 2) return kNotThisCommand;
  const bool install = platform::EqualsOrdinalIgnoreCase(arguments[0], kInstallOption);
  if (!install && !platform::EqualsOrdinalIgnoreCase(arguments[0], kUninstallOption)) return kNotThisCommand;
  try {
    const std::u16string inf = ResolveInfPath(arguments[1]);
    StopDriverServiceForPackage(wait);
    return RunPackageFunction(install, inf);
  } catch (const platform::HresultError& error) {
    return ExitCodeOf(error.code());
  } catch (...) {
    return platform::ERROR_INSTALL_FAILURE;
  }
}

std::u16string ResolveInfPath(std::u16string_view argument) {
  if (argument.empty()) platform::ThrowHresult(platform::E_INVALIDARG, u"The driver INF path is empty");
  std::u16string full;
  if (const platform::Win32Error error = platform::FullPathName(argument, full); error != 0) {
    platform::ThrowWin32(error, u"Failed to resolve the driver INF path");
  }
  return full;
}

void StopDriverServiceForPackage(const DriverStopWait& wait) {
  platform::ServiceHandle manager;
  if (const platform::Win32Error error = platform::OpenServiceManager(platform::SC_MANAGER_CONNECT, manager);
      error != 0) {
    platform::ThrowWin32(error, u"Failed to open the service manager");
  }
  platform::ServiceHandle service;
  const platform::Win32Error opened = platform::OpenService(
      manager, kDriverServiceName, platform::SERVICE_STOP | platform::SERVICE_QUERY_STATUS, service);
  if (opened == platform::ERROR_SERVICE_DOES_NOT_EXIST) return;
  if (opened != 0) platform::ThrowWin32(opened, u"Failed to open the Quillmarrow driver");

  platform::ServiceStatus status = QueryStatus(service);
  if (status.currentState == platform::SERVICE_STOPPED) return;
  if (status.currentState != platform::SERVICE_STOP_PENDING) {
    const platform::Win32Error error = platform::ControlService(service, platform::SERVICE_CONTROL_STOP, status);
    if (error != 0 && error != platform::ERROR_SERVICE_NOT_ACTIVE) {
      platform::ThrowWin32(error, u"Failed to stop the Quillmarrow driver");
    }
  }
  const auto& clock = platform::ClockSource::Current();
  const std::uint64_t started = clock.TickCount();
  for (;;) {
    if (clock.TickCount() - started >= static_cast<std::uint64_t>(kDriverStopTimeout.count())) {
      platform::ThrowWin32(platform::ERROR_SERVICE_REQUEST_TIMEOUT, u"Timed out while stopping the Quillmarrow driver");
    }
    wait.sleep(kDriverStopPoll);
    if (QueryStatus(service).currentState == platform::SERVICE_STOPPED) return;
  }
}

}  // namespace quill
