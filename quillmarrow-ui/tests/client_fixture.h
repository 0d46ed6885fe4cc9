// A ServiceClient on a throw-away machine with a manual clock, its UI events
// and log lines recorded, and (when the test starts one) a fake service.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_service.h"
#include "manual_client_clock.h"
#include "platform/machine_root_scope.h"
#include "platform/test_machine.h"
#include "service_client/service_client.h"

namespace quill::ui_lib::testing {

struct EmittedEvent {
  std::string name;
  std::string payload;
};

class ClientFixture : public ::testing::Test {
 protected:
  ~ClientFixture() override {
    client_.reset();
    service_.reset();
  }

  void StartService() { service_ = std::make_unique<FakeService>(); }

  // A client with the emitter attached and its task running.
  void StartClient() {
    ServiceClientOptions options;
    options.clock = clock_;
    options.logger = std::make_shared<spdlog::logger>(kServiceClientLogTarget, log_);
    options.logger->set_pattern("[%l] %v");
    client_ = std::make_unique<ServiceClient>(options);
    client_->attach_app_handle([this](const std::string& name, const std::string& payload) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back({name, payload});
      }
      changed_.notify_all();
      return std::optional<std::string>();
    });
    client_->start_connection_task();
  }

  void StartConnected() {
    StartService();
    StartClient();
    WaitForConnection();
  }

  // Waits until the client is connected, letting quick-retry pauses pass.
  void WaitForConnection() {
    WaitUntil([&] {
      clock_->AdvanceQuickRetry();
      return client_->connection_state().connected;
    }, "connected");
  }

  // Waits (real time, up to 10 s) for `condition`, looking again at every
  // emit and every 5 ms; a failure names `what`.
  template <typename Condition>
  void WaitUntil(Condition condition, const char* what) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "timed out waiting for " << what;
        return;
      }
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
  }

  std::vector<std::string> Payloads(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> payloads;
    for (const auto& event : events_) {
      if (event.name == name) payloads.push_back(event.payload);
    }
    return payloads;
  }

  std::vector<EmittedEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  void WaitForPayloads(const std::string& name, std::size_t count) {
    WaitUntil([&] { return Payloads(name).size() >= count; }, name.c_str());
  }

  // Lets the heartbeat's 2-second pause pass, once the task waits in it.
  void Beat() { EXPECT_EQ(clock_->AdvanceToNextWake(), std::chrono::milliseconds(2000)); }

  std::string Log() {
    std::string text;
    for (const std::string& line : log_->last_formatted()) text += line;
    return text;
  }

  platform::TestMachine machine_;
  quill::testing::MachineRootScope root_{machine_};
  std::shared_ptr<ManualClientClock> clock_ = std::make_shared<ManualClientClock>();
  std::unique_ptr<FakeService> service_;
  std::unique_ptr<ServiceClient> client_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EmittedEvent> events_;  // guarded by mutex_

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
};

}  // namespace quill::ui_lib::testing
