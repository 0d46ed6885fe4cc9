#include "platform/service_manager_model.h"

#include <algorithm>
#include <cstring>
#include <future>
#include <utility>

#include "platform/error.h"
#include "platform/power.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace quill::platform {
namespace {

// The accepted-controls bit a client control needs; 0 when none is needed.
// Nothing for a control that clients may not send.
std::optional<std::uint32_t> RequiredAcceptBit(std::uint32_t control) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
      return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
      return 0u;
    default:
      if (control >= kFirstUserControl && control <= kLastUserControl) return 0u;
      return std::nullopt;
  }
}

std::optional<Guid> PowerSettingOf(const std::vector<std::uint8_t>& eventData) {
  if (eventData.size() < offsetof(PowerBroadcastSetting, data)) return std::nullopt;
  Guid setting;
  std::memcpy(&setting, eventData.data(), sizeof setting);
  return setting;
}

}  // namespace

ServiceManagerModel::ServiceManagerModel(std::vector<ServiceDefinition> services,
                                         ServiceLauncher& launcher, Options options)
    : launcher_(launcher), options_(options) {
  for (auto& definition : services) {
    if (definition.name.empty()) ThrowWin32(ERROR_INVALID_PARAMETER, u"A service needs a name");
    if (definition.serviceType != SERVICE_WIN32_OWN_PROCESS &&
        definition.serviceType != SERVICE_KERNEL_DRIVER) {
      ThrowWin32(ERROR_INVALID_PARAMETER, u"Unknown service type of " + definition.name);
    }
    if (FindLocked(definition.name)) {
      ThrowWin32(ERROR_SERVICE_EXISTS, u"Service defined twice: " + definition.name);
    }
    Service service;
    service.record.current.status = {definition.serviceType, SERVICE_STOPPED, 0, 0, 0, 0, 0};
    service.record.definition = std::move(definition);
    services_.push_back(std::move(service));
  }
}

ServiceManagerModel::Service* ServiceManagerModel::FindLocked(const std::u16string& name) {
  for (auto& service : services_) {
    if (EqualsOrdinalIgnoreCase(service.record.definition.name, name)) return &service;
  }
  return nullptr;
}

const ServiceManagerModel::Service* ServiceManagerModel::FindLocked(
    const std::u16string& name) const {
  return const_cast<ServiceManagerModel*>(this)->FindLocked(name);
}

bool ServiceManagerModel::Exists(const std::u16string& name) const {
  std::lock_guard lock(mutex_);
  return FindLocked(name) != nullptr;
}

Win32Error ServiceManagerModel::Start(const std::u16string& name) {
  std::unique_lock lock(mutex_);
  Service* service = FindLocked(name);
  if (!service) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (service->record.definition.startType == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  if (service->record.current.status.currentState != SERVICE_STOPPED) {
    return ERROR_SERVICE_ALREADY_RUNNING;
  }
  auto& status = service->record.current.status;
  status = {status.serviceType, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  if (service->record.definition.serviceType == SERVICE_KERNEL_DRIVER) {
    return StartKernelDriver(*service, lock);
  }
  return StartOwnProcess(*service, lock);
}

Win32Error ServiceManagerModel::StartKernelDriver(Service& service,
                                                  std::unique_lock<std::mutex>& lock) {
  const ServiceDefinition definition = service.record.definition;
  auto& status = service.record.current.status;
  switch (definition.driverStart) {
    case DriverStart::Hang:
      return ERROR_SUCCESS;
    case DriverStart::StopAfterStart:
      SetStoppedLocked(service, definition.driverExitCode);
      return ERROR_SUCCESS;
    case DriverStart::Fail:
      SetStoppedLocked(service, definition.driverExitCode);
      return definition.driverExitCode;
    case DriverStart::Load:
      break;
  }
  lock.unlock();
  const Win32Error error = launcher_.LoadDriver(definition);
  lock.lock();
  if (error != ERROR_SUCCESS) {
    SetStoppedLocked(service, error);
    return error;
  }
  status = {status.serviceType, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::ControlKernelDriver(Service& service, std::uint32_t control,
                                                    std::unique_lock<std::mutex>& lock) {
  auto& status = service.record.current.status;
  if (status.currentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (control == SERVICE_CONTROL_INTERROGATE) return ERROR_SUCCESS;
  if (control != SERVICE_CONTROL_STOP || (status.controlsAccepted & SERVICE_ACCEPT_STOP) == 0) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  // STOP_PENDING while the driver unloads keeps a second stop out.
  status = {status.serviceType, SERVICE_STOP_PENDING, 0, 0, 0, 0, 0};
  const ServiceDefinition definition = service.record.definition;
  lock.unlock();
  const Win32Error error = launcher_.UnloadDriver(definition);
  lock.lock();
  if (error != ERROR_SUCCESS) {
    status = {status.serviceType, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    return error;
  }
  SetStoppedLocked(service, ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::StartOwnProcess(Service& service,
                                                std::unique_lock<std::mutex>& lock) {
  // A dispatcher may connect before LaunchProcess has returned the process
  // id; ConnectDispatcher waits while awaitingConnect is set and the id is 0.
  service.awaitingConnect = true;
  service.record.current.processId = 0;
  // A process that reported STOPPED may still be connected while it exits;
  // the start belongs to the new process, and the old one's disconnect or
  // end must not end it.
  service.session = 0;
  service.launchedProcessId = 0;
  const ServiceDefinition definition = service.record.definition;
  lock.unlock();
  std::uint32_t processId = 0;
  const Win32Error launchError = launcher_.LaunchProcess(definition, processId);
  lock.lock();
  if (launchError != ERROR_SUCCESS) {
    SetStoppedLocked(service, launchError);
    changed_.notify_all();
    return launchError;
  }
  service.record.current.processId = processId;
  service.launchedProcessId = processId;
  service.record.lastProcessExitCode.reset();
  if (auto ended = endedEarly_.find(processId); ended != endedEarly_.end()) {
    service.record.lastProcessExitCode = ended->second;
    endedEarly_.erase(ended);
    SetStoppedLocked(service, ERROR_PROCESS_ABORTED);
    changed_.notify_all();
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  runningProcessIds_.insert(processId);
  changed_.notify_all();
  const bool connected = changed_.wait_for(lock, options_.startTimeout, [&] {
    return service.session != 0 || !service.awaitingConnect;
  });
  if (!connected || service.session == 0) {
    if (service.awaitingConnect && service.record.current.processId != 0) {
      launcher_.TerminateProcess(service.record.current.processId);
    }
    if (service.record.current.status.currentState != SERVICE_STOPPED) {
      SetStoppedLocked(service, ERROR_SERVICE_REQUEST_TIMEOUT);
    }
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  service.awaitingConnect = false;
  auto events = sessions_.at(service.session).events;
  lock.unlock();
  events->StartService(definition.name, {definition.name});
  lock.lock();
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::StartAutoServices() {
  Win32Error first = ERROR_SUCCESS;
  for (const auto& name : ServiceNames()) {
    {
      std::lock_guard lock(mutex_);
      if (FindLocked(name)->record.definition.startType != SERVICE_AUTO_START) continue;
    }
    const Win32Error error = Start(name);
    if (error != ERROR_SUCCESS && first == ERROR_SUCCESS) first = error;
  }
  return first;
}

Win32Error ServiceManagerModel::Control(const std::u16string& name, std::uint32_t control,
                                        ServiceStatus& status) {
  std::unique_lock lock(mutex_);
  Service* service = FindLocked(name);
  if (!service) return ERROR_SERVICE_DOES_NOT_EXIST;
  const auto required = RequiredAcceptBit(control);
  if (!required) return ERROR_INVALID_SERVICE_CONTROL;
  if (service->record.definition.serviceType == SERVICE_KERNEL_DRIVER) {
    const Win32Error result = ControlKernelDriver(*service, control, lock);
    status = service->record.current.status;
    return result;
  }
  status = service->record.current.status;
  if (status.currentState == SERVICE_STOPPED || service->session == 0) {
    return ERROR_SERVICE_NOT_ACTIVE;
  }
  if ((status.controlsAccepted & *required) != *required || !service->handlerRegistered) {
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  }
  const Win32Error result = DeliverLocked(*service, control, 0, {}, lock);
  status = service->record.current.status;
  return result;
}

Win32Error ServiceManagerModel::Query(const std::u16string& name,
                                      ServiceStatusProcess& status) const {
  std::lock_guard lock(mutex_);
  const Service* service = FindLocked(name);
  if (!service) return ERROR_SERVICE_DOES_NOT_EXIST;
  status = service->record.current;
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::CreateKernelService(const std::u16string& name, std::uint32_t startType,
                                                    const std::u16string& imagePath) {
  if (startType != SERVICE_AUTO_START && startType != SERVICE_DEMAND_START && startType != SERVICE_DISABLED) {
    return ERROR_INVALID_PARAMETER;
  }
  std::string hostImage;
  if (const Win32Error error = VolumeTable::Current().Resolve(imagePath, hostImage); error != ERROR_SUCCESS) {
    return error;
  }
  std::lock_guard lock(mutex_);
  if (FindLocked(name)) return ERROR_SERVICE_EXISTS;
  Service service;
  service.record.definition = {name, SERVICE_KERNEL_DRIVER, startType, std::move(hostImage)};
  service.record.current.status = {SERVICE_KERNEL_DRIVER, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  services_.push_back(std::move(service));
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::Delete(const std::u16string& name) {
  std::lock_guard lock(mutex_);
  const auto found = std::find_if(services_.begin(), services_.end(), [&](const Service& service) {
    return EqualsOrdinalIgnoreCase(service.record.definition.name, name);
  });
  if (found == services_.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (found->record.current.status.currentState != SERVICE_STOPPED || found->session != 0 || found->awaitingConnect) {
    return ERROR_BUSY;
  }
  services_.erase(found);
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::ConnectDispatcher(std::uint32_t processId,
                                                  const std::vector<std::u16string>& names,
                                                  std::shared_ptr<DispatcherEvents> events,
                                                  std::uint64_t& session) {
  std::unique_lock lock(mutex_);
  Service* match = nullptr;
  auto findMatch = [&] {
    bool launchUnderWay = false;
    for (auto& service : services_) {
      if (!service.awaitingConnect || service.session != 0) continue;
      if (service.record.current.processId == 0) launchUnderWay = true;
      if (service.record.current.processId != processId) continue;
      const bool listed = std::any_of(names.begin(), names.end(), [&](const auto& name) {
        return EqualsOrdinalIgnoreCase(name, service.record.definition.name);
      });
      if (listed) {
        match = &service;
        return true;
      }
    }
    return !launchUnderWay;
  };
  changed_.wait_for(lock, options_.startTimeout, findMatch);
  if (!match) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  session = nextSession_++;
  sessions_[session] = Session{processId, std::move(events), names};
  match->session = session;
  changed_.notify_all();
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::RegisterHandler(std::uint64_t session, const std::u16string& name) {
  std::lock_guard lock(mutex_);
  Service* service = FindLocked(name);
  if (!service || service->session != session || session == 0) return ERROR_SERVICE_NOT_IN_EXE;
  service->handlerRegistered = true;
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::ReportStatus(std::uint64_t session, const std::u16string& name,
                                             const ServiceStatus& status) {
  std::lock_guard lock(mutex_);
  Service* service = FindLocked(name);
  if (!service || service->session != session || session == 0 || !service->handlerRegistered) {
    return ERROR_INVALID_HANDLE;
  }
  if (status.currentState < SERVICE_STOPPED || status.currentState > SERVICE_PAUSED ||
      status.serviceType != service->record.definition.serviceType) {
    return ERROR_INVALID_DATA;
  }
  service->record.reports.push_back(status);
  service->record.current.status = status;
  if (status.currentState == SERVICE_STOPPED) {
    service->record.current.processId = 0;
    service->handlerRegistered = false;
    service->powerSettings.clear();
  }
  changed_.notify_all();
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::RegisterPowerSetting(std::uint64_t session,
                                                     const std::u16string& name,
                                                     const Guid& setting,
                                                     PowerNotificationHandle& handle) {
  std::lock_guard lock(mutex_);
  Service* service = FindLocked(name);
  if (!service || service->session != session || session == 0 || !service->handlerRegistered) {
    return ERROR_INVALID_HANDLE;
  }
  handle = nextPowerHandle_++;
  service->powerSettings[handle] = setting;
  return ERROR_SUCCESS;
}

Win32Error ServiceManagerModel::UnregisterPowerSetting(std::uint64_t session,
                                                       PowerNotificationHandle handle) {
  std::lock_guard lock(mutex_);
  for (auto& service : services_) {
    if (service.session == session && service.powerSettings.erase(handle) == 1) {
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
}

void ServiceManagerModel::Disconnect(std::uint64_t session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
  for (auto& service : services_) {
    if (service.session != session) continue;
    service.session = 0;
    if (service.record.current.status.currentState != SERVICE_STOPPED) {
      SetStoppedLocked(service, ERROR_PROCESS_ABORTED);
    }
    service.handlerRegistered = false;
  }
  changed_.notify_all();
}

void ServiceManagerModel::ProcessEnded(std::uint32_t processId, std::int32_t exitCode) {
  std::lock_guard lock(mutex_);
  // An earlier process of a service that was started again is no longer its
  // launched one; it is known all the same, so a later process given the same
  // id is not taken for one that ended early.
  const bool known = runningProcessIds_.erase(processId) == 1;
  for (auto& service : services_) {
    if (service.launchedProcessId != processId) continue;
    service.record.lastProcessExitCode = exitCode;
    if (service.record.current.status.currentState != SERVICE_STOPPED) {
      SetStoppedLocked(service, ERROR_PROCESS_ABORTED);
    }
    if (service.session != 0) {
      sessions_.erase(service.session);
      service.session = 0;
    }
  }
  if (!known) endedEarly_[processId] = exitCode;
  changed_.notify_all();
}

void ServiceManagerModel::SetStoppedLocked(Service& service, Win32Error exitCode) {
  auto& status = service.record.current.status;
  status = {status.serviceType, SERVICE_STOPPED, 0, exitCode, 0, 0, 0};
  service.record.current.processId = 0;
  service.awaitingConnect = false;
  service.handlerRegistered = false;
  service.powerSettings.clear();
}

Win32Error ServiceManagerModel::DeliverLocked(Service& service, std::uint32_t control,
                                              std::uint32_t eventType,
                                              std::vector<std::uint8_t> eventData,
                                              std::unique_lock<std::mutex>& lock) {
  auto events = sessions_.at(service.session).events;
  ++service.record.handlerCalls;
  const std::u16string name = service.record.definition.name;
  auto result = std::make_shared<std::promise<Win32Error>>();
  auto future = result->get_future();
  lock.unlock();
  events->DeliverControl(name, control, eventType, std::move(eventData),
                         [result](Win32Error error) { result->set_value(error); });
  const bool answered = future.wait_for(options_.controlTimeout) == std::future_status::ready;
  lock.lock();
  return answered ? future.get() : ERROR_SERVICE_REQUEST_TIMEOUT;
}

Win32Error ServiceManagerModel::Deliver(const std::u16string& name, std::uint32_t control,
                                        std::uint32_t eventType,
                                        std::vector<std::uint8_t> eventData) {
  std::unique_lock lock(mutex_);
  Service* service = FindLocked(name);
  if (!service) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (!service->handlerRegistered || service->session == 0) return ERROR_SERVICE_NOT_ACTIVE;
  return DeliverLocked(*service, control, eventType, std::move(eventData), lock);
}

std::size_t ServiceManagerModel::RaisePowerEvent(std::uint32_t eventType,
                                                 const std::vector<std::uint8_t>& eventData) {
  std::unique_lock lock(mutex_);
  const auto setting = PowerSettingOf(eventData);
  std::size_t delivered = 0;
  for (auto& service : services_) {
    if (!service.handlerRegistered || service.session == 0 ||
        (service.record.current.status.controlsAccepted & SERVICE_ACCEPT_POWEREVENT) == 0) {
      continue;
    }
    if (eventType == PBT_POWERSETTINGCHANGE) {
      const bool registered =
          setting && std::any_of(service.powerSettings.begin(), service.powerSettings.end(),
                                 [&](const auto& entry) { return entry.second == *setting; });
      if (!registered) continue;
    }
    DeliverLocked(service, SERVICE_CONTROL_POWEREVENT, eventType, eventData, lock);
    ++delivered;
  }
  return delivered;
}

std::size_t ServiceManagerModel::SystemShutdown() {
  std::unique_lock lock(mutex_);
  std::size_t delivered = 0;
  for (auto& service : services_) {
    if (!service.handlerRegistered || service.session == 0 ||
        (service.record.current.status.controlsAccepted & SERVICE_ACCEPT_SHUTDOWN) == 0) {
      continue;
    }
    DeliverLocked(service, SERVICE_CONTROL_SHUTDOWN, 0, {}, lock);
    ++delivered;
  }
  return delivered;
}

std::optional<ServiceRecord> ServiceManagerModel::Record(const std::u16string& name) const {
  std::lock_guard lock(mutex_);
  const Service* service = FindLocked(name);
  if (!service) return std::nullopt;
  return service->record;
}

std::vector<std::u16string> ServiceManagerModel::ServiceNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::u16string> names;
  for (const auto& service : services_) names.push_back(service.record.definition.name);
  return names;
}

}  // namespace quill::platform

namespace quill::platform {
namespace {

class ModelLink final : public ServiceProcessLink {
 public:
  ModelLink(ServiceManagerModel& model, std::uint64_t session) : model_(model), session_(session) {}
  ~ModelLink() override { model_.Disconnect(session_); }

  Win32Error RegisterHandler(const std::u16string& name) override {
    return model_.RegisterHandler(session_, name);
  }
  Win32Error ReportStatus(const std::u16string& name, const ServiceStatus& status) override {
    return model_.ReportStatus(session_, name, status);
  }
  Win32Error RegisterPowerSetting(const std::u16string& name, const Guid& setting,
                                  PowerNotificationHandle& handle) override {
    return model_.RegisterPowerSetting(session_, name, setting, handle);
  }
  Win32Error UnregisterPowerSetting(PowerNotificationHandle handle) override {
    return model_.UnregisterPowerSetting(session_, handle);
  }

 private:
  ServiceManagerModel& model_;
  const std::uint64_t session_;
};

class ModelConnection final : public ServiceManagerConnection {
 public:
  ModelConnection(ServiceManagerModel& model, std::function<std::uint32_t()> processId)
      : model_(model), processId_(std::move(processId)) {}

  Win32Error OpenService(const std::u16string& name) override {
    return model_.Exists(name) ? ERROR_SUCCESS : ERROR_SERVICE_DOES_NOT_EXIST;
  }
  Win32Error Start(const std::u16string& name) override { return model_.Start(name); }
  Win32Error Control(const std::u16string& name, std::uint32_t control,
                     ServiceStatus& status) override {
    return model_.Control(name, control, status);
  }
  Win32Error Query(const std::u16string& name, ServiceStatusProcess& status) override {
    return model_.Query(name, status);
  }
  Win32Error CreateKernelService(const std::u16string& name, std::uint32_t startType,
                                 const std::u16string& imagePath) override {
    return model_.CreateKernelService(name, startType, imagePath);
  }
  Win32Error DeleteService(const std::u16string& name) override { return model_.Delete(name); }
  Win32Error ConnectDispatcher(const std::vector<std::u16string>& names,
                               std::shared_ptr<DispatcherEvents> events,
                               std::unique_ptr<ServiceProcessLink>& link) override {
    std::uint64_t session = 0;
    const Win32Error error =
        model_.ConnectDispatcher(processId_(), names, std::move(events), session);
    if (error == ERROR_SUCCESS) link = std::make_unique<ModelLink>(model_, session);
    return error;
  }

 private:
  ServiceManagerModel& model_;
  std::function<std::uint32_t()> processId_;
};

}  // namespace

std::shared_ptr<ServiceManagerConnection> MakeModelConnection(
    ServiceManagerModel& model, std::function<std::uint32_t()> processId) {
  return std::make_shared<ModelConnection>(model, std::move(processId));
}

}  // namespace quill::platform
