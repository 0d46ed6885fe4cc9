// The simulated Service Control Manager: the installed services, their
// states, the connected service processes and every status report in order.
// quillhost hosts one for real processes; InProcessServiceManager hosts one
// for unit tests. Thread-safe: every member may be called from any thread;
// no lock is held while a process is launched or a handler runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/service_control.h"
#include "platform/service_manager_connection.h"
#include "platform/status.h"

namespace quill::platform {

// How a start request of a kernel service goes on the simulated machine.
// Load: the launcher loads the driver; its failure fails the start, leaving
// STOPPED with that error as the exit code. Fail: the start fails with
// `driverExitCode` the same way, without loading. StopAfterStart: the start
// is accepted, then the service is STOPPED with `driverExitCode`. Hang: the
// start is accepted and the service stays START_PENDING, accepting nothing.
enum class DriverStart { Load, Fail, StopAfterStart, Hang };

struct ServiceDefinition {
  std::u16string name;  // unique without regard to case
  std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
  std::uint32_t startType = SERVICE_DEMAND_START;
  std::string imagePath;  // the program (own-process) or the driver (kernel)
  DriverStart driverStart = DriverStart::Load;  // kernel services only
  Win32Error driverExitCode = ERROR_GEN_FAILURE;  // Fail and StopAfterStart
};

// How services come to run: a real child process (quillhost) or a thread
// running a test's entry (in-process).
class ServiceLauncher {
 public:
  virtual ~ServiceLauncher() = default;
  // Starts the process of an own-process service; it must then connect its
  // dispatcher. The process id on success.
  virtual Win32Error LaunchProcess(const ServiceDefinition& service, std::uint32_t& processId) = 0;
  // Ends a launched process that did not connect in time.
  virtual void TerminateProcess(std::uint32_t processId) = 0;
  // Loads a kernel service's driver.
  virtual Win32Error LoadDriver(const ServiceDefinition& service) = 0;
  // Unloads it (the stop of a running kernel service). ERROR_BUSY while a
  // handle to its device is open; the service then stays RUNNING. A
  // launcher that cannot unload answers ERROR_NOT_SUPPORTED.
  virtual Win32Error UnloadDriver(const ServiceDefinition&) { return ERROR_NOT_SUPPORTED; }
};

// What the manager knows of one service, for tests and the control client.
struct ServiceRecord {
  ServiceDefinition definition;
  ServiceStatusProcess current;
  std::vector<ServiceStatus> reports;  // every accepted report, in order
  // The exit code of the last launched process; empty until it ends.
  std::optional<std::int32_t> lastProcessExitCode;
  std::uint32_t handlerCalls = 0;  // controls delivered to the handler
};

class ServiceManagerModel {
 public:
  struct Options {
    std::chrono::milliseconds startTimeout{30000};    // process launch to dispatcher connect
    std::chrono::milliseconds controlTimeout{30000};  // handler call
  };

  // Throws HresultError(ERROR_SERVICE_EXISTS) for a duplicate name and
  // ERROR_INVALID_PARAMETER for an empty name or an unknown type. The
  // launcher must outlive the model.
  ServiceManagerModel(std::vector<ServiceDefinition> services, ServiceLauncher& launcher,
                      Options options);
  ServiceManagerModel(const ServiceManagerModel&) = delete;
  ServiceManagerModel& operator=(const ServiceManagerModel&) = delete;

  // Client side (the facility's semantics, see platform/service_control.h).
  bool Exists(const std::u16string& name) const;
  Win32Error Start(const std::u16string& name);
  Win32Error Control(const std::u16string& name, std::uint32_t control, ServiceStatus& status);
  Win32Error Query(const std::u16string& name, ServiceStatusProcess& status) const;
  // Installs a kernel service whose image is a Windows path, kept as its
  // host path through the volume table.
  Win32Error CreateKernelService(const std::u16string& name, std::uint32_t startType,
                                 const std::u16string& imagePath);
  Win32Error Delete(const std::u16string& name);

  // Starts every SERVICE_AUTO_START service, in definition order; the first
  // failure is returned after all were tried.
  Win32Error StartAutoServices();

  // Service side. A process launched for a service connects with its table;
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when no service awaits a
  // connection from this process id or the table lacks it.
  Win32Error ConnectDispatcher(std::uint32_t processId, const std::vector<std::u16string>& names,
                               std::shared_ptr<DispatcherEvents> events, std::uint64_t& session);
  Win32Error RegisterHandler(std::uint64_t session, const std::u16string& name);
  Win32Error ReportStatus(std::uint64_t session, const std::u16string& name,
                          const ServiceStatus& status);
  Win32Error RegisterPowerSetting(std::uint64_t session, const std::u16string& name,
                                  const Guid& setting, PowerNotificationHandle& handle);
  Win32Error UnregisterPowerSetting(std::uint64_t session, PowerNotificationHandle handle);
  // The connection closed: its services that have not reported STOPPED
  // become STOPPED with ERROR_PROCESS_ABORTED.
  void Disconnect(std::uint64_t session);
  // The service process ended (reaped by the launcher).
  void ProcessEnded(std::uint32_t processId, std::int32_t exitCode);

  // Test injections. Deliver calls the handler with any control, as the
  // system does for its own controls, without the accepted-controls check;
  // ERROR_SERVICE_NOT_ACTIVE when the service has no registered handler.
  Win32Error Deliver(const std::u16string& name, std::uint32_t control, std::uint32_t eventType,
                     std::vector<std::uint8_t> eventData);
  // A power event for every service that accepts POWEREVENT; a
  // PBT_POWERSETTINGCHANGE only for services registered for its setting
  // (eventData is a PowerBroadcastSetting block). The number of services
  // whose handler was called.
  std::size_t RaisePowerEvent(std::uint32_t eventType, const std::vector<std::uint8_t>& eventData);
  // SERVICE_CONTROL_SHUTDOWN for every service that accepts it; the count.
  std::size_t SystemShutdown();

  std::optional<ServiceRecord> Record(const std::u16string& name) const;
  std::vector<std::u16string> ServiceNames() const;

 private:
  struct Service {
    ServiceRecord record;
    std::uint64_t session = 0;  // 0 while no process is connected
    bool awaitingConnect = false;
    std::uint32_t launchedProcessId = 0;  // the last launched process, kept after it ends
    bool handlerRegistered = false;
    std::map<PowerNotificationHandle, Guid> powerSettings;
  };
  struct Session {
    std::uint32_t processId = 0;
    std::shared_ptr<DispatcherEvents> events;
    std::vector<std::u16string> names;
  };

  Service* FindLocked(const std::u16string& name);
  const Service* FindLocked(const std::u16string& name) const;
  Win32Error StartOwnProcess(Service& service, std::unique_lock<std::mutex>& lock);
  Win32Error StartKernelDriver(Service& service, std::unique_lock<std::mutex>& lock);
  // STOP and INTERROGATE of a kernel service; the manager itself answers.
  Win32Error ControlKernelDriver(Service& service, std::uint32_t control,
                                 std::unique_lock<std::mutex>& lock);
  void SetStoppedLocked(Service& service, Win32Error exitCode);
  // Calls the handler with the lock released; relocks before returning.
  Win32Error DeliverLocked(Service& service, std::uint32_t control, std::uint32_t eventType,
                           std::vector<std::uint8_t> eventData, std::unique_lock<std::mutex>& lock);

  ServiceLauncher& launcher_;
  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // connects, disconnects, process ends
  // Guarded by mutex_; a list, so that a service found before the lock was
  // let go stays where it was while others are installed or deleted.
  std::list<Service> services_;
  std::map<std::uint64_t, Session> sessions_;    // guarded by mutex_
  std::uint64_t nextSession_ = 1;                // guarded by mutex_
  PowerNotificationHandle nextPowerHandle_ = 1;  // guarded by mutex_
  // Guarded by mutex_: exit codes of processes that ended before their launch
  // returned, by process id.
  std::map<std::uint32_t, std::int32_t> endedEarly_;
  std::set<std::uint32_t> runningProcessIds_;  // guarded by mutex_: launched, not yet ended
};

// A ServiceManagerConnection onto a model. A dispatcher connecting through it
// identifies its process with `processId()`, called on the connecting thread.
// The model must outlive the connection.
std::shared_ptr<ServiceManagerConnection> MakeModelConnection(
    ServiceManagerModel& model, std::function<std::uint32_t()> processId);

}  // namespace quill::platform
