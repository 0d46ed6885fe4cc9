#include "platform/service_control.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/host_protocol.h"
#include "platform/service_manager_connection.h"
#include "platform/text.h"

// The service side keeps one dispatcher per process. Its thread (the caller
// of RunServiceDispatcher) runs a queue of work: start requests create the
// entry threads, controls call the handlers one at a time, in arrival order.
// Status reports go straight to the link from whichever thread makes them.

struct quill::platform::ServiceStatusHandleObject {
  std::u16string name;
  ServiceMainFunction main;
  ServiceControlHandler handler;  // guarded by the dispatcher's mutex
  bool started = false;           // guarded by the dispatcher's mutex
  bool stopped = false;           // guarded by the dispatcher's mutex
  std::thread thread;             // used on the dispatcher thread only
  std::mutex reportMutex;         // keeps this service's reports in call order
};

namespace quill::platform {
namespace {

class Dispatcher final : public DispatcherEvents {
 public:
  explicit Dispatcher(std::vector<ServiceTableEntry> table) {
    for (auto& entry : table) {
      auto service = std::make_unique<ServiceStatusHandleObject>();
      service->name = std::move(entry.name);
      service->main = std::move(entry.main);
      services_.push_back(std::move(service));
    }
  }

  std::vector<std::u16string> Names() const {
    std::vector<std::u16string> names;
    for (const auto& service : services_) names.push_back(service->name);
    return names;
  }

  void SetLink(std::unique_ptr<ServiceProcessLink> link) {
    std::lock_guard lock(mutex_);
    link_ = std::move(link);
  }
  // Null once the dispatcher has ended.
  std::shared_ptr<ServiceProcessLink> Link() {
    std::lock_guard lock(mutex_);
    return link_;
  }
  // Breaks the cycle link -> events -> dispatcher -> link and disconnects.
  void DropLink() {
    std::shared_ptr<ServiceProcessLink> link;
    {
      std::lock_guard lock(mutex_);
      link.swap(link_);
    }
  }

  ServiceStatusHandleObject* Find(std::u16string_view name) {
    for (auto& service : services_) {
      if (EqualsOrdinalIgnoreCase(service->name, name)) return service.get();
    }
    return nullptr;
  }
  bool Owns(const ServiceStatusHandleObject* handle) const {
    for (const auto& service : services_) {
      if (service.get() == handle) return true;
    }
    return false;
  }

  void SetHandler(ServiceStatusHandleObject& service, ServiceControlHandler handler) {
    std::lock_guard lock(mutex_);
    service.handler = std::move(handler);
  }
  void MarkStopped(ServiceStatusHandleObject& service) {
    std::lock_guard lock(mutex_);
    service.stopped = true;
    wake_.notify_all();
  }

  void StartService(const std::u16string& name, std::vector<std::u16string> arguments) override {
    Push(Work{Work::Kind::Start, name, std::move(arguments), 0, 0, {}, {}});
  }
  void DeliverControl(const std::u16string& name, std::uint32_t control, std::uint32_t eventType,
                      std::vector<std::uint8_t> eventData,
                      std::function<void(Win32Error)> done) override {
    Push(Work{Work::Kind::Control, name, {}, control, eventType, std::move(eventData),
              std::move(done)});
  }
  void ManagerLost() override { Push(Work{Work::Kind::Lost, {}, {}, 0, 0, {}, {}}); }

  // The dispatcher loop; returns when every started service has stopped, or
  // when the manager went away while none ran.
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty() || Finished(); });
      if (queue_.empty() && Finished()) break;
      Work work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      Execute(work);
      lock.lock();
    }
    finished_ = true;
    std::deque<Work> rest;
    rest.swap(queue_);
    lock.unlock();
    for (auto& work : rest) {
      if (work.done) work.done(ERROR_SERVICE_NOT_ACTIVE);
    }
    for (auto& service : services_) {
      if (service->thread.joinable()) service->thread.join();
    }
  }

 private:
  struct Work {
    enum class Kind { Start, Control, Lost } kind;
    std::u16string name;
    std::vector<std::u16string> arguments;
    std::uint32_t control;
    std::uint32_t eventType;
    std::vector<std::uint8_t> eventData;
    std::function<void(Win32Error)> done;
  };

  void Push(Work work) {
    std::unique_lock lock(mutex_);
    if (finished_) {
      lock.unlock();
      if (work.done) work.done(ERROR_SERVICE_NOT_ACTIVE);
      return;
    }
    queue_.push_back(std::move(work));
    wake_.notify_all();
  }

  // Caller holds mutex_.
  bool Finished() const {
    bool anyStarted = false;
    for (const auto& service : services_) {
      if (service->started && !service->stopped) return false;
      anyStarted = anyStarted || service->started;
    }
    return anyStarted || managerLost_;
  }

  void Execute(Work& work) {
    switch (work.kind) {
      case Work::Kind::Start:
        StartEntry(work);
        return;
      case Work::Kind::Control:
        work.done(CallHandler(work.name, work.control, work.eventType, work.eventData));
        return;
      case Work::Kind::Lost:
        ShutDownRunningServices();
        return;
    }
  }

  void StartEntry(Work& work) {
    ServiceStatusHandleObject* service = Find(work.name);
    if (!service) return;  // the manager only starts services of the table
    if (service->thread.joinable()) service->thread.join();
    {
      std::lock_guard lock(mutex_);
      service->started = true;
      service->stopped = false;
    }
    service->thread = std::thread([service, arguments = std::move(work.arguments)] {
      service->main(arguments);
    });
  }

  Win32Error CallHandler(const std::u16string& name, std::uint32_t control,
                         std::uint32_t eventType, const std::vector<std::uint8_t>& eventData) {
    ServiceStatusHandleObject* service = Find(name);
    ServiceControlHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (service) handler = service->handler;
    }
    if (!handler) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    return handler(control, eventType, eventData.empty() ? nullptr : eventData.data());
  }

  // Without its manager the machine is going down for the service: each
  // running service is told so and stops itself.
  void ShutDownRunningServices() {
    std::vector<ServiceStatusHandleObject*> running;
    {
      std::lock_guard lock(mutex_);
      managerLost_ = true;
      for (auto& service : services_) {
        if (service->started && !service->stopped) running.push_back(service.get());
      }
    }
    for (auto* service : running) CallHandler(service->name, SERVICE_CONTROL_SHUTDOWN, 0, {});
  }

  std::vector<std::unique_ptr<ServiceStatusHandleObject>> services_;  // fixed after construction
  std::mutex mutex_;
  std::shared_ptr<ServiceProcessLink> link_;  // guarded by mutex_; set before Run, dropped after
  std::condition_variable wake_;
  std::deque<Work> queue_;    // guarded by mutex_
  bool finished_ = false;     // guarded by mutex_
  bool managerLost_ = false;  // guarded by mutex_
};

std::mutex g_dispatcherMutex;
std::shared_ptr<Dispatcher> g_dispatcher;  // guarded by g_dispatcherMutex

std::mutex g_managerMutex;
std::shared_ptr<ServiceManagerConnection> g_inProcessManager;  // guarded by g_managerMutex

std::shared_ptr<Dispatcher> CurrentDispatcher() {
  std::lock_guard lock(g_dispatcherMutex);
  return g_dispatcher;
}

}  // namespace

void SetInProcessServiceManager(std::shared_ptr<ServiceManagerConnection> connection) {
  std::lock_guard lock(g_managerMutex);
  g_inProcessManager = std::move(connection);
}

Win32Error ConnectServiceManager(std::shared_ptr<ServiceManagerConnection>& connection) {
  {
    std::lock_guard lock(g_managerMutex);
    if (g_inProcessManager) {
      connection = g_inProcessManager;
      return ERROR_SUCCESS;
    }
  }
  const std::string path = host_protocol::HostSocketPathFromEnvironment();
  if (path.empty()) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  return ConnectHostSocket(path, connection);
}

Win32Error RunServiceDispatcher(std::vector<ServiceTableEntry> table) {
  if (table.empty()) return ERROR_INVALID_PARAMETER;
  auto dispatcher = std::make_shared<Dispatcher>(std::move(table));
  {
    std::lock_guard lock(g_dispatcherMutex);
    if (g_dispatcher) return ERROR_SERVICE_ALREADY_RUNNING;
    g_dispatcher = dispatcher;
  }
  auto clear = [] {
    std::lock_guard lock(g_dispatcherMutex);
    g_dispatcher.reset();
  };
  std::shared_ptr<ServiceManagerConnection> connection;
  Win32Error error = ConnectServiceManager(connection);
  std::unique_ptr<ServiceProcessLink> link;
  if (error == ERROR_SUCCESS) {
    error = connection->ConnectDispatcher(dispatcher->Names(), dispatcher, link);
  }
  if (error != ERROR_SUCCESS) {
    clear();
    return error;
  }
  dispatcher->SetLink(std::move(link));
  dispatcher->Run();
  clear();
  dispatcher->DropLink();
  return ERROR_SUCCESS;
}

ServiceStatusHandle RegisterServiceControlHandler(std::u16string_view serviceName,
                                                  ServiceControlHandler handler,
                                                  Win32Error* error) {
  auto fail = [&](Win32Error code) -> ServiceStatusHandle {
    if (error) *error = code;
    return nullptr;
  };
  if (!handler) return fail(ERROR_INVALID_PARAMETER);
  auto dispatcher = CurrentDispatcher();
  ServiceStatusHandleObject* service = dispatcher ? dispatcher->Find(serviceName) : nullptr;
  if (!service) return fail(ERROR_SERVICE_NOT_IN_EXE);
  auto link = dispatcher->Link();
  if (!link) return fail(ERROR_SERVICE_NOT_IN_EXE);
  dispatcher->SetHandler(*service, std::move(handler));
  if (const Win32Error code = link->RegisterHandler(service->name); code != 0) {
    dispatcher->SetHandler(*service, nullptr);
    return fail(code);
  }
  if (error) *error = ERROR_SUCCESS;
  return service;
}

Win32Error ReportServiceStatus(ServiceStatusHandle handle, const ServiceStatus& status) {
  auto dispatcher = CurrentDispatcher();
  if (!handle || !dispatcher || !dispatcher->Owns(handle)) return ERROR_INVALID_HANDLE;
  auto link = dispatcher->Link();
  if (!link) return ERROR_INVALID_HANDLE;
  std::lock_guard order(handle->reportMutex);
  const Win32Error error = link->ReportStatus(handle->name, status);
  // A service that reports STOPPED has stopped, even when the manager is gone
  // and cannot record it; the dispatcher must not wait for it any longer.
  if (status.currentState == SERVICE_STOPPED) dispatcher->MarkStopped(*handle);
  return error;
}

PowerNotificationHandle RegisterServicePowerSettingNotification(ServiceStatusHandle handle,
                                                                const Guid& setting,
                                                                Win32Error* error) {
  auto dispatcher = CurrentDispatcher();
  PowerNotificationHandle registration = 0;
  Win32Error code = ERROR_INVALID_HANDLE;
  auto link = dispatcher && handle && dispatcher->Owns(handle) ? dispatcher->Link() : nullptr;
  if (link) code = link->RegisterPowerSetting(handle->name, setting, registration);
  if (error) *error = code;
  return code == ERROR_SUCCESS ? registration : 0;
}

Win32Error UnregisterPowerSettingNotification(PowerNotificationHandle handle) {
  auto dispatcher = CurrentDispatcher();
  auto link = dispatcher ? dispatcher->Link() : nullptr;
  if (!link || handle == 0) return ERROR_INVALID_HANDLE;
  return link->UnregisterPowerSetting(handle);
}

ServiceHandle::~ServiceHandle() = default;

void ServiceHandle::OpenOn(const ServiceHandle& manager, std::u16string name, std::uint32_t access) {
  connection_ = manager.connection_;
  serviceName_ = std::move(name);
  access_ = access;
}

Win32Error OpenServiceManager(std::uint32_t access, ServiceHandle& manager) {
  if ((access & SC_MANAGER_CONNECT) == 0) return ERROR_ACCESS_DENIED;
  std::shared_ptr<ServiceManagerConnection> connection;
  if (const Win32Error error = ConnectServiceManager(connection); error != ERROR_SUCCESS) {
    return error;
  }
  manager.connection_ = std::move(connection);
  manager.serviceName_.clear();
  manager.access_ = access;
  return ERROR_SUCCESS;
}

Win32Error OpenService(const ServiceHandle& manager, std::u16string_view serviceName,
                       std::uint32_t access, ServiceHandle& service) {
  if (!manager.connection_ || !manager.serviceName_.empty()) return ERROR_INVALID_HANDLE;
  if (serviceName.empty()) return ERROR_INVALID_NAME;
  const std::u16string name(serviceName);
  if (const Win32Error error = manager.connection_->OpenService(name); error != ERROR_SUCCESS) {
    return error;
  }
  service.OpenOn(manager, name, access);
  return ERROR_SUCCESS;
}

Win32Error StartService(const ServiceHandle& service) {
  if (!service.connection_ || service.serviceName_.empty()) return ERROR_INVALID_HANDLE;
  if ((service.access_ & SERVICE_START) == 0) return ERROR_ACCESS_DENIED;
  return service.connection_->Start(service.serviceName_);
}

Win32Error ControlService(const ServiceHandle& service, std::uint32_t control,
                          ServiceStatus& status) {
  if (!service.connection_ || service.serviceName_.empty()) return ERROR_INVALID_HANDLE;
  std::uint32_t needed = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      needed = SERVICE_STOP;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      needed = SERVICE_INTERROGATE;
      break;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      needed = SERVICE_PAUSE_CONTINUE;
      break;
    default:
      if (control < kFirstUserControl || control > kLastUserControl) {
        return ERROR_INVALID_SERVICE_CONTROL;
      }
      needed = SERVICE_USER_DEFINED_CONTROL;
  }
  if ((service.access_ & needed) != needed) return ERROR_ACCESS_DENIED;
  return service.connection_->Control(service.serviceName_, control, status);
}

Win32Error QueryServiceStatus(const ServiceHandle& service, ServiceStatusProcess& status) {
  if (!service.connection_ || service.serviceName_.empty()) return ERROR_INVALID_HANDLE;
  if ((service.access_ & SERVICE_QUERY_STATUS) == 0) return ERROR_ACCESS_DENIED;
  return service.connection_->Query(service.serviceName_, status);
}

Win32Error CreateKernelService(const ServiceHandle& manager, std::u16string_view serviceName,
                               std::uint32_t startType, std::u16string_view imagePath,
                               std::uint32_t access, ServiceHandle& service) {
  if (!manager.connection_ || !manager.serviceName_.empty()) return ERROR_INVALID_HANDLE;
  if ((manager.access_ & SC_MANAGER_CREATE_SERVICE) == 0) return ERROR_ACCESS_DENIED;
  if (serviceName.empty()) return ERROR_INVALID_NAME;
  const std::u16string name(serviceName);
  if (const Win32Error error =
          manager.connection_->CreateKernelService(name, startType, std::u16string(imagePath));
      error != ERROR_SUCCESS) {
    return error;
  }
  service.OpenOn(manager, name, access);
  return ERROR_SUCCESS;
}

Win32Error DeleteService(const ServiceHandle& service) {
  if (!service.connection_ || service.serviceName_.empty()) return ERROR_INVALID_HANDLE;
  if ((service.access_ & DELETE) == 0) return ERROR_ACCESS_DENIED;
  return service.connection_->DeleteService(service.serviceName_);
}

}  // namespace quill::platform
