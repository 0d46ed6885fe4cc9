// The seam between the service-control facility (platform/service_control.h)
// and the manager behind it: the in-process model of a test or quillhost
// over its socket. Not for system code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/service_control.h"
#include "platform/status.h"

namespace quill::platform {

// The manager's way into one connected service process. Every call returns
// at once; the process runs the work on its dispatcher thread. Any thread.
class DispatcherEvents {
 public:
  virtual ~DispatcherEvents() = default;
  // Calls the service's entry on a new thread.
  virtual void StartService(const std::u16string& name, std::vector<std::u16string> arguments) = 0;
  // Calls the service's handler; `done` receives its result (or
  // ERROR_SERVICE_NOT_ACTIVE when the dispatcher is gone), exactly once.
  virtual void DeliverControl(const std::u16string& name, std::uint32_t control,
                              std::uint32_t eventType, std::vector<std::uint8_t> eventData,
                              std::function<void(Win32Error)> done) = 0;
  // The connection to the manager broke (quillhost ended).
  virtual void ManagerLost() = 0;
};

// The process's side of its dispatcher connection. Destroying it disconnects.
class ServiceProcessLink {
 public:
  virtual ~ServiceProcessLink() = default;
  virtual Win32Error RegisterHandler(const std::u16string& name) = 0;
  virtual Win32Error ReportStatus(const std::u16string& name, const ServiceStatus& status) = 0;
  virtual Win32Error RegisterPowerSetting(const std::u16string& name, const Guid& setting,
                                          PowerNotificationHandle& handle) = 0;
  virtual Win32Error UnregisterPowerSetting(PowerNotificationHandle handle) = 0;
};

// One connection to a manager; shared by the handles opened through it.
class ServiceManagerConnection {
 public:
  virtual ~ServiceManagerConnection() = default;
  virtual Win32Error OpenService(const std::u16string& name) = 0;
  virtual Win32Error Start(const std::u16string& name) = 0;
  virtual Win32Error Control(const std::u16string& name, std::uint32_t control,
                             ServiceStatus& status) = 0;
  virtual Win32Error Query(const std::u16string& name, ServiceStatusProcess& status) = 0;
  // CreateServiceW of a kernel driver, its image a Windows path, and
  // DeleteService. A manager that does not install services refuses both.
  virtual Win32Error CreateKernelService(const std::u16string& /*name*/, std::uint32_t /*startType*/,
                                         const std::u16string& /*imagePath*/) {
    return ERROR_NOT_SUPPORTED;
  }
  virtual Win32Error DeleteService(const std::u16string& /*name*/) { return ERROR_NOT_SUPPORTED; }
  // `events` is called until the link is destroyed (and may be called by a
  // call already under way shortly after).
  virtual Win32Error ConnectDispatcher(const std::vector<std::u16string>& names,
                                       std::shared_ptr<DispatcherEvents> events,
                                       std::unique_ptr<ServiceProcessLink>& link) = 0;
};

// The manager in use: the installed in-process one, else a new socket
// connection to quillhost. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when
// neither is there.
Win32Error ConnectServiceManager(std::shared_ptr<ServiceManagerConnection>& connection);

// Installs (or with null removes) the in-process manager. Used by
// InProcessServiceManager.
void SetInProcessServiceManager(std::shared_ptr<ServiceManagerConnection> connection);

// The socket connection to quillhost at a path. Used by ConnectServiceManager.
Win32Error ConnectHostSocket(const std::string& path,
                             std::shared_ptr<ServiceManagerConnection>& connection);

}  // namespace quill::platform
