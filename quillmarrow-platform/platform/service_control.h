// The Service Control Manager as programs see it.
//
// Service side (a service process): the dispatcher connect with the service
// table (StartServiceCtrlDispatcherW), the extended control handler
// registration (RegisterServiceCtrlHandlerExW), status reports
// (SetServiceStatus) and the service-handle power-setting registration
// (RegisterPowerSettingNotification with DEVICE_NOTIFY_SERVICE_HANDLE).
//
// Client side: open the manager and a service, start it, send it a control,
// query its status (OpenSCManagerW, OpenServiceW, StartServiceW,
// ControlService, QueryServiceStatusEx).
//
// Where the manager lives: the in-process model of a test when one is
// installed (platform/in_process_service_manager.h); else the quillhost
// daemon on the Unix socket named by QUILL_HOST_SOCKET; with neither, every
// call fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063), as for a
// program the manager did not start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"
#include "platform/status.h"

namespace quill::platform {

// The environment variable naming quillhost's socket.
inline constexpr std::string_view kHostSocketVariable = "QUILL_HOST_SOCKET";

// Service types.
inline constexpr std::uint32_t SERVICE_KERNEL_DRIVER = 0x00000001;
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x00000010;

// Start types.
inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;

// Current states.
inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;
inline constexpr std::uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr std::uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr std::uint32_t SERVICE_PAUSED = 7;

// Control codes.
inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr std::uint32_t SERVICE_CONTROL_POWEREVENT = 13;
// Controls 128..255 are the service's own.
inline constexpr std::uint32_t kFirstUserControl = 128;
inline constexpr std::uint32_t kLastUserControl = 255;

// Controls accepted.
inline constexpr std::uint32_t SERVICE_ACCEPT_STOP = 0x00000001;
inline constexpr std::uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x00000002;
inline constexpr std::uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x00000004;
inline constexpr std::uint32_t SERVICE_ACCEPT_POWEREVENT = 0x00000040;

// Access rights.
inline constexpr std::uint32_t SC_MANAGER_CONNECT = 0x0001;
inline constexpr std::uint32_t SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr std::uint32_t DELETE = 0x00010000;
inline constexpr std::uint32_t SERVICE_QUERY_STATUS = 0x0004;
inline constexpr std::uint32_t SERVICE_START = 0x0010;
inline constexpr std::uint32_t SERVICE_STOP = 0x0020;
inline constexpr std::uint32_t SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr std::uint32_t SERVICE_INTERROGATE = 0x0080;
inline constexpr std::uint32_t SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr std::uint32_t SERVICE_ALL_ACCESS = 0x000F01FF;

// SERVICE_STATUS.
struct ServiceStatus {
  std::uint32_t serviceType = 0;
  std::uint32_t currentState = 0;
  std::uint32_t controlsAccepted = 0;
  std::uint32_t win32ExitCode = 0;
  std::uint32_t serviceSpecificExitCode = 0;
  std::uint32_t checkPoint = 0;
  std::uint32_t waitHint = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// SERVICE_STATUS_PROCESS: the status and the id of the service's process
// (0 while none runs).
struct ServiceStatusProcess {
  ServiceStatus status;
  std::uint32_t processId = 0;
};

// ---------------------------------------------------------------- service side

// A service's entry: called on a thread of its own with the start arguments
// (the service name first).
using ServiceMainFunction = std::function<void(std::span<const std::u16string> arguments)>;

struct ServiceTableEntry {
  std::u16string name;
  ServiceMainFunction main;
};

// Connects the process to the manager as the host of the services in the
// table and runs the control dispatcher on the calling thread: the manager's
// start requests call the entries on new threads, controls call the
// registered handlers on this thread. Returns ERROR_SUCCESS once every
// started service has reported SERVICE_STOPPED and its entry has returned;
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when no manager is reachable or the
// manager did not start this process as a service; ERROR_INVALID_PARAMETER
// for an empty table; ERROR_SERVICE_ALREADY_RUNNING when a dispatcher already
// runs in the process. When the manager goes away, each service with a
// handler receives SERVICE_CONTROL_SHUTDOWN.
Win32Error RunServiceDispatcher(std::vector<ServiceTableEntry> table);

// The extended control handler: control code, event type, event data (for
// POWEREVENT of PBT_POWERSETTINGCHANGE a PowerBroadcastSetting, else null).
// Returns NO_ERROR or a Win32 error that the manager passes to the sender of
// the control. Captures its own context.
using ServiceControlHandler =
    std::function<Win32Error(std::uint32_t control, std::uint32_t eventType, const void* eventData)>;

// The status handle of a registered service. Valid until the dispatcher
// returns; not closed.
struct ServiceStatusHandleObject;
using ServiceStatusHandle = ServiceStatusHandleObject*;

// Registers the control handler of a service of the running dispatcher's
// table. Null on failure with the error in *error (when given):
// ERROR_SERVICE_NOT_IN_EXE when no dispatcher runs or the name is not in its
// table, ERROR_INVALID_PARAMETER for an empty handler. A second registration
// replaces the handler. Any thread of the process.
ServiceStatusHandle RegisterServiceControlHandler(std::u16string_view serviceName,
                                                  ServiceControlHandler handler,
                                                  Win32Error* error = nullptr);

// Reports the service's status to the manager, which records every report in
// order. ERROR_INVALID_HANDLE for a null or stale handle, ERROR_INVALID_DATA
// for a state outside 1..7 or a service type other than the service's.
// Reports of one handle are delivered in call order. Any thread.
Win32Error ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status);

// A power-setting registration; 0 is none.
using PowerNotificationHandle = std::uint64_t;

// Asks the manager to deliver changes of the setting to the service's handler
// as SERVICE_CONTROL_POWEREVENT with PBT_POWERSETTINGCHANGE. 0 on failure
// with the error in *error (ERROR_INVALID_HANDLE for a bad status handle).
PowerNotificationHandle RegisterServicePowerSettingNotification(ServiceStatusHandle handle,
                                                                const Guid& setting,
                                                                Win32Error* error = nullptr);

// Ends a registration. ERROR_INVALID_HANDLE for an unknown one.
Win32Error UnregisterPowerSettingNotification(PowerNotificationHandle handle);

// ----------------------------------------------------------------- client side

class ServiceManagerConnection;

// An open manager or service (SC_HANDLE). Move-only; closed when destroyed.
class ServiceHandle {
 public:
  ServiceHandle() = default;
  ServiceHandle(ServiceHandle&&) noexcept = default;
  ServiceHandle& operator=(ServiceHandle&&) noexcept = default;
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle();

  bool IsOpen() const { return connection_ != nullptr; }

 private:
  friend Win32Error OpenServiceManager(std::uint32_t, ServiceHandle&);
  friend Win32Error OpenService(const ServiceHandle&, std::u16string_view, std::uint32_t,
                                ServiceHandle&);
  friend Win32Error StartService(const ServiceHandle&);
  friend Win32Error ControlService(const ServiceHandle&, std::uint32_t, ServiceStatus&);
  friend Win32Error QueryServiceStatus(const ServiceHandle&, ServiceStatusProcess&);
  friend Win32Error CreateKernelService(const ServiceHandle&, std::u16string_view, std::uint32_t,
                                        std::u16string_view, std::uint32_t, ServiceHandle&);
  friend Win32Error DeleteService(const ServiceHandle&);

  // Makes this the handle of a service that the manager's connection knows.
  void OpenOn(const ServiceHandle& manager, std::u16string name, std::uint32_t access);

  std::shared_ptr<ServiceManagerConnection> connection_;
  std::u16string serviceName_;  // empty for the manager
  std::uint32_t access_ = 0;
};

// Connects to the manager of the local machine. The access must include
// SC_MANAGER_CONNECT (else ERROR_ACCESS_DENIED); 1063 when none is reachable.
Win32Error OpenServiceManager(std::uint32_t access, ServiceHandle& manager);

// Opens a service by name (compared without regard to case).
// ERROR_SERVICE_DOES_NOT_EXIST for an unknown name, ERROR_INVALID_HANDLE
// when `manager` is not an open manager.
Win32Error OpenService(const ServiceHandle& manager, std::u16string_view serviceName,
                       std::uint32_t access, ServiceHandle& service);

// Starts a stopped service and returns once its process has connected and
// its entry has been called. Needs SERVICE_START. ERROR_SERVICE_ALREADY_RUNNING
// unless stopped, ERROR_SERVICE_DISABLED, ERROR_SERVICE_REQUEST_TIMEOUT when
// the process does not connect in time, the launch error otherwise.
Win32Error StartService(const ServiceHandle& service);

// Sends a control (STOP needs SERVICE_STOP, INTERROGATE SERVICE_INTERROGATE,
// pause/continue SERVICE_PAUSE_CONTINUE, the service's own codes
// SERVICE_USER_DEFINED_CONTROL; else ERROR_ACCESS_DENIED) and fills
// `status` with the status after it. ERROR_INVALID_SERVICE_CONTROL for
// SHUTDOWN, POWEREVENT and unknown codes; ERROR_SERVICE_NOT_ACTIVE when the
// service does not run; ERROR_SERVICE_CANNOT_ACCEPT_CTRL when its controls
// accepted exclude it; ERROR_SERVICE_REQUEST_TIMEOUT when the handler does not
// return in time; else the handler's result.
Win32Error ControlService(const ServiceHandle& service, std::uint32_t control,
                          ServiceStatus& status);

// The current status and process id. Needs SERVICE_QUERY_STATUS.
Win32Error QueryServiceStatus(const ServiceHandle& service, ServiceStatusProcess& status);

// CreateServiceW of a kernel driver (SERVICE_KERNEL_DRIVER, the start type
// SERVICE_AUTO_START, SERVICE_DEMAND_START or SERVICE_DISABLED) whose image
// is a Windows path on the machine's volumes; opens it with `access`. Needs
// SC_MANAGER_CREATE_SERVICE (else ERROR_ACCESS_DENIED; quillhost also refuses
// a caller that is not LocalSystem). ERROR_SERVICE_EXISTS for a name in use,
// ERROR_INVALID_PARAMETER for another start type, ERROR_PATH_NOT_FOUND for an
// image on no volume.
Win32Error CreateKernelService(const ServiceHandle& manager, std::u16string_view serviceName,
                               std::uint32_t startType, std::u16string_view imagePath,
                               std::uint32_t access, ServiceHandle& service);

// DeleteService. Needs DELETE (quillhost: a LocalSystem caller). The stand-in
// removes the service at once, so only a stopped one: ERROR_BUSY while it
// runs or has a process; ERROR_SERVICE_DOES_NOT_EXIST once it is gone.
Win32Error DeleteService(const ServiceHandle& service);

}  // namespace quill::platform
