// A service manager that knows "quillsvc" only and says of it what the test
// set, installed for this process while the object lives: what lets the
// client's server check pass for a pipe this process serves.
#pragma once

#include <memory>
#include <mutex>

#include "platform/service_control.h"
#include "platform/service_manager_connection.h"

namespace quill::ui_lib::testing {

class FakeServiceManager {
 public:
  FakeServiceManager() { platform::SetInProcessServiceManager(std::make_shared<Connection>(state_)); }
  ~FakeServiceManager() { platform::SetInProcessServiceManager(nullptr); }
  FakeServiceManager(const FakeServiceManager&) = delete;
  FakeServiceManager& operator=(const FakeServiceManager&) = delete;

  void SetStatus(const platform::ServiceStatusProcess& status) {
    std::lock_guard lock(state_->mutex);
    state_->status = status;
  }

  // "quillsvc" running in its own process `pid`.
  static platform::ServiceStatusProcess Running(std::uint32_t pid) {
    platform::ServiceStatusProcess status;
    status.status.serviceType = platform::SERVICE_WIN32_OWN_PROCESS;
    status.status.currentState = platform::SERVICE_RUNNING;
    status.processId = pid;
    return status;
  }

 private:
  struct State {
    std::mutex mutex;
    platform::ServiceStatusProcess status;  // guarded by mutex
  };

  class Connection final : public platform::ServiceManagerConnection {
   public:
    explicit Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}
    platform::Win32Error OpenService(const std::u16string& name) override {
      return name == u"quillsvc" ? platform::ERROR_SUCCESS : platform::ERROR_SERVICE_DOES_NOT_EXIST;
    }
    platform::Win32Error Start(const std::u16string&) override { return platform::ERROR_NOT_SUPPORTED; }
    platform::Win32Error Control(const std::u16string&, std::uint32_t, platform::ServiceStatus&) override {
      return platform::ERROR_NOT_SUPPORTED;
    }
    platform::Win32Error Query(const std::u16string&, platform::ServiceStatusProcess& status) override {
      std::lock_guard lock(state_->mutex);
      status = state_->status;
      return platform::ERROR_SUCCESS;
    }
    platform::Win32Error ConnectDispatcher(const std::vector<std::u16string>&,
                                           std::shared_ptr<platform::DispatcherEvents>,
                                           std::unique_ptr<platform::ServiceProcessLink>&) override {
      return platform::ERROR_NOT_SUPPORTED;
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quill::ui_lib::testing
