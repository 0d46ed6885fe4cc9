// A small world for the runtime's tests: a test machine, a service manager
// with the kernel service "quilldrv", a scripted driver device, short waits,
// and test doubles for the component slots.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/service_log.h"
#include "common/tests/le_bytes.h"
#include "common/tests/service_log_file.h"
#include "firewall/tests/scripted_device.h"
#include "host/runtime_components.h"
#include "host/service_runtime.h"
#include "host/tests/running_runtime.h"
#include "platform/in_process_service_manager.h"
#include "platform/test_machine.h"
#include "quilldrv/control_interface.h"

namespace quill::testing {

// A gate a test double blocks on until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
    passed_ = true;
    changed_.notify_all();
  }
  // Opens the gate and returns once the waiter has left it for good.
  void OpenAndAwaitPassage() {
    std::unique_lock lock(mutex_);
    open_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return passed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool passed_ = false;
};

// Answers on `device` like quilldrv: identity contract `contract`, settings
// and power state accepted.
inline void AnswerLikeQuilldrv(ScriptedDevice& device, std::uint32_t contract = 1) {
  AnswerDriverStart(device, contract);
  // A node snapshot with no applications (the header alone).
  device.On(IOCTL_QUILL_GET_NODE_DATA, [](const ScriptedCall&) {
    QUILL_NODE_SNAPSHOT header{};
    header.totalSize = sizeof header;
    std::vector<std::uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    return ScriptedAnswer{platform::STATUS_SUCCESS, static_cast<std::uint32_t>(bytes.size()), bytes};
  });
}

// Loops that end with the stop, or hang on a gate.
inline void WaitForStop(ServiceRuntime& runtime) { platform::WaitForEvent(runtime.StopEvent(), platform::INFINITE); }

class FakeStatistics final : public StatisticsComponent {
 public:
  explicit FakeStatistics(std::function<void()> onFlush) : onFlush_(std::move(onFlush)) {}
  QuotaUsageSummary InitializeQuota(ServiceRuntime&, std::int64_t) override { return {1, 2, 3, 4}; }
  void StatsLoop(ServiceRuntime& runtime) override { WaitForStop(runtime); }
  void FlushStatsOnShutdown(ServiceRuntime&) override { onFlush_(); }
  void ReconcilePromotedApps(ServiceRuntime&, const std::vector<std::int64_t>&) override {}
  void RemoveIdentityQuotaUsage(const std::vector<std::int64_t>&) override {}
  void SwitchConnectionHistory(ServiceRuntime&, bool enabled) override { switches.push_back(enabled); }
  std::vector<bool> switches;  // the connection-history switches asked for

 private:
  std::function<void()> onFlush_;
};

class FakeDiscardWorkers final : public DiscardWorkersComponent {
 public:
  explicit FakeDiscardWorkers(Gate* hangAnalysis = nullptr) : hangAnalysis_(hangAnalysis) {}
  void Configure(AppDb&, const ServiceConfig&) override {}
  void DiscardCaptureLoop(ServiceRuntime& runtime) override { WaitForStop(runtime); }
  void DiscardIngestLoop(ServiceRuntime& runtime) override { WaitForStop(runtime); }
  void DiscardAnalysisLoop(ServiceRuntime& runtime) override {
    if (hangAnalysis_ != nullptr) {
      hangAnalysis_->Wait();  // touches nothing of the runtime after
      return;
    }
    WaitForStop(runtime);
  }
  void StopRing() override {}
  void FinishRing() override {}

 private:
  Gate* hangAnalysis_;
};

class FakeDiscovery final : public DiscoveryComponent {
 public:
  explicit FakeDiscovery(Gate* hangDiscovery = nullptr) : hangDiscovery_(hangDiscovery) {}
  void ConfigureActiveDiscovery(const ActiveDiscoverySettings&) override {}
  void ApplyPassiveDiscoveryState(ServiceRuntime&) override {}
  bool PassiveListenerRunning() const override { return false; }
  void StopPassiveListener() override {}
  void LocalDeviceLoop(ServiceRuntime& runtime) override {
    // As the real loop does: the request is taken once its event fired, since
    // the start-up wake may come after this thread started.
    platform::WaitForEvent(runtime.LocalDeviceWakeEvent(), platform::INFINITE);
    {
      std::lock_guard lock(mutex_);
      wakeReason_ = runtime.TakeLocalDeviceWakeRequest().value_or("");
    }
    WaitForStop(runtime);
  }
  void LocalDiscoveryLoop(ServiceRuntime& runtime) override {
    if (hangDiscovery_ != nullptr) {
      hangDiscovery_->Wait();
      return;
    }
    WaitForStop(runtime);
  }
  void WakeDiscoveryQueue() override {}
  std::string WakeReason() const {
    std::lock_guard lock(mutex_);
    return wakeReason_;
  }

 private:
  Gate* hangDiscovery_;
  mutable std::mutex mutex_;
  std::string wakeReason_;
};

// The UI request handler that the runtimes RuntimeTest makes serve: none in
// the runtime's own tests; the requests' test program installs the service's
// method table (requests/tests/served_ui_requests.cc).
inline UiRequestServer& TestUiRequestServer() {
  static UiRequestServer server = nullptr;
  return server;
}

class RuntimeTest : public ::testing::Test {
 protected:
  static RuntimeTiming ShortTiming() {
    RuntimeTiming timing;
    timing.workerJoinTimeoutMs = 200;
    timing.networkDebounce = std::chrono::milliseconds(300);
    timing.driverStartPoll = std::chrono::milliseconds(20);
    timing.driverStartDeadline = std::chrono::milliseconds(300);
    timing.notificationRetryMs = 50;
    timing.powerRetryMs = 20;
    return timing;
  }

  // A driver that starts as `start` says and a device that answers like
  // quilldrv: contract `contract`, settings and power state accepted.
  // Wait-event requests park unless the test answers them itself.
  enum class Waits { Park, Scripted };
  void InstallDriver(platform::DriverStart start = platform::DriverStart::Load, std::uint32_t contract = 1,
                     Waits waits = Waits::Park) {
    manager_ = QuilldrvServiceManager(start);
    if (waits == Waits::Park) device_.Park(IOCTL_QUILL_WAIT_EVENT);
    AnswerLikeQuilldrv(device_, contract);
  }

  ServiceRuntime& MakeRuntime(RuntimeComponents components = {}) {
    runtime_ = std::make_unique<ServiceRuntime>(std::move(components), ShortTiming());
    runtime_->SetUiRequestServer(TestUiRequestServer());
    return *runtime_;
  }

  // Runs the runtime on its own thread until it is running (or Run ended).
  void StartRunning() {
    StartedRuntime started = StartRuntime(*runtime_, std::chrono::seconds(10));
    run_ = std::move(started.run);
    ASSERT_TRUE(started.running) << LogText();
  }

  int StopAndWait() {
    runtime_->RequestStop();
    EXPECT_EQ(std::future_status::ready, run_.wait_for(std::chrono::seconds(10)));
    return run_.get();
  }

  // The powers states sent, in order.
  std::vector<std::uint32_t> PowerStatesSent() const {
    std::vector<std::uint32_t> states;
    for (const ScriptedCall& call : device_.CallsOf(IOCTL_QUILL_SET_POWER_TRANSITION)) {
      states.push_back(GetU32(call.input, 0));
    }
    return states;
  }

  std::string LogText() { return ServiceLogText(machine_); }

  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  // Position of `part` in `text`, failing the test when absent.
  static std::size_t At(const std::string& text, const std::string& part) {
    const auto at = text.find(part);
    EXPECT_NE(at, std::string::npos) << "missing: " << part;
    return at;
  }

  void TearDown() override {
    if (run_.valid()) {
      runtime_->RequestStop();
      run_.wait();
    }
    runtime_.reset();
    ServiceLog::Shutdown();
  }

  platform::TestMachine machine_;
  ScriptedDevice device_;
  std::unique_ptr<platform::InProcessServiceManager> manager_;
  std::unique_ptr<ServiceRuntime> runtime_;
  std::future<int> run_;
};

}  // namespace quill::testing
