#include "host/service_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "platform/environment.h"
#include "platform/event_log.h"
#include "platform/in_process_service_manager.h"
#include "platform/process_security.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using platform::ServiceStatus;
using ::testing::ElementsAre;

// What the host does to its runtime, seen from the test.
struct RuntimeLog {
  std::atomic<int> created{0};
  std::atomic<int> destroyed{0};
  std::atomic<int> stopRequests{0};
  std::atomic<std::uint32_t> lastPowerEvent{0};
  std::atomic<bool> stuck{false};
  std::atomic<bool> running{false};
  int result = 0;
  // Run returns only once the stop was requested and this is set.
  std::atomic<bool> mayStop{true};
};

class FakeRuntime {
 public:
  explicit FakeRuntime(RuntimeLog& log) : log_(log) { ++log_.created; }
  ~FakeRuntime() {
    ++log_.destroyed;
    std::cerr << "runtime destroyed\n";
  }

  int Run(std::function<void()> onRunning) {
    if (onRunning) onRunning();
    log_.running = true;
    while (!(stop_.load() && log_.mayStop.load())) std::this_thread::sleep_for(1ms);
    return log_.result;
  }
  void RequestStop() noexcept {
    ++log_.stopRequests;
    stop_ = true;
  }
  void OnPowerEvent(std::uint32_t eventType, const void*) { log_.lastPowerEvent = eventType; }
  bool WorkerStuck() const { return log_.stuck.load(); }

 private:
  RuntimeLog& log_;
  std::atomic<bool> stop_{false};
};

ServiceStatus Report(std::uint32_t state, std::uint32_t accepted, std::uint32_t exitCode,
                     std::uint32_t checkPoint, std::uint32_t waitHint) {
  return {platform::SERVICE_WIN32_OWN_PROCESS, state, accepted, exitCode, 0, checkPoint, waitHint};
}

class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetEnvironmentVariable(u"QUILL_HOST_SOCKET", std::nullopt);
    platform::ProcessSecuritySimulation::Reset();
  }
  void TearDown() override {
    log_.mayStop = true;
    if (host_ && manager_) {
      manager_->Model().Deliver(u"quillsvc", platform::SERVICE_CONTROL_STOP, 0, {});
    }
    manager_.reset();
    host_.reset();
  }

  // The in-process service manager with "quillsvc" whose process runs the host.
  void InstallManager() {
    host_ = std::make_unique<ServiceHost<FakeRuntime>>(
        [this] { return std::make_unique<FakeRuntime>(log_); });
    manager_ = std::make_unique<platform::InProcessServiceManager>(
        std::vector<platform::ServiceDefinition>{{u"quillsvc", platform::SERVICE_WIN32_OWN_PROCESS,
                                                  platform::SERVICE_DEMAND_START, "quillsvc"}},
        std::map<std::string, platform::InProcessServiceManager::ProcessMain>{
            {"quillsvc", [this] { return host_->Main({}); }}},
        platform::ServiceManagerModel::Options{2000ms, 2000ms});
  }

  platform::ServiceRecord Record() { return *manager_->Model().Record(u"quillsvc"); }

  void WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!condition()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      std::this_thread::sleep_for(1ms);
    }
  }

  void StartAndWaitRunning() {
    ASSERT_EQ(manager_->Model().Start(u"quillsvc"), platform::ERROR_SUCCESS);
    WaitFor([&] { return log_.running.load(); });
  }

  std::uint32_t ProcessId() { return manager_->Model().Record(u"quillsvc")->current.processId; }

  platform::Win32Error Deliver(std::uint32_t control, std::uint32_t eventType = 0) {
    return manager_->Model().Deliver(u"quillsvc", control, eventType, {});
  }

  RuntimeLog log_;
  std::unique_ptr<ServiceHost<FakeRuntime>> host_;
  std::unique_ptr<platform::InProcessServiceManager> manager_;
};

TEST_F(ServiceHostTest, AServiceRunReportsWhatTheManagerExpects) {
  InstallManager();
  StartAndWaitRunning();
  const std::uint32_t processId = ProcessId();
  platform::ServiceStatus status;
  ASSERT_EQ(manager_->Model().Control(u"quillsvc", platform::SERVICE_CONTROL_STOP, status), 0u);
  EXPECT_EQ(manager_->WaitForExit(processId, 2s), 0);

  using namespace platform;
  EXPECT_THAT(Record().reports,
              ElementsAre(Report(SERVICE_START_PENDING, 0, 0, 1, 3000),
                          Report(SERVICE_RUNNING, 0x45, 0, 0, 0),
                          Report(SERVICE_STOP_PENDING, 0, 0, 1, 30000),
                          Report(SERVICE_STOPPED, 0, 0, 0, 0)));
  EXPECT_EQ(log_.created, 1);
  EXPECT_EQ(log_.destroyed, 1);
  // Clients may open the process with SYNCHRONIZE.
  const auto dacl = ProcessSecuritySimulation::CurrentDacl();
  ASSERT_TRUE(dacl);
  EXPECT_THAT(dacl->entries, ::testing::Contains(AccessAllowedEntry{
                                 NO_INHERITANCE, SYNCHRONIZE, AuthenticatedUsersSid()}));
}

TEST_F(ServiceHostTest, TwoStopControlsReportTwiceWithRisingCheckpoints) {
  log_.mayStop = false;
  InstallManager();
  StartAndWaitRunning();
  EXPECT_EQ(Deliver(platform::SERVICE_CONTROL_STOP), 0u);
  EXPECT_EQ(Deliver(platform::SERVICE_CONTROL_SHUTDOWN), 0u);
  const auto reports = Record().reports;
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[2], Report(platform::SERVICE_STOP_PENDING, 0, 0, 1, 30000));
  EXPECT_EQ(reports[3], Report(platform::SERVICE_STOP_PENDING, 0, 0, 2, 30000));
  EXPECT_EQ(log_.stopRequests, 2);  // the runtime's stop request acts once itself
}

TEST_F(ServiceHostTest, OtherControlsReturn120AndChangeNothing) {
  InstallManager();
  StartAndWaitRunning();
  for (const std::uint32_t control : {platform::SERVICE_CONTROL_INTERROGATE,
                                      platform::SERVICE_CONTROL_PAUSE, 200u}) {
    EXPECT_EQ(Deliver(control), platform::ERROR_CALL_NOT_IMPLEMENTED) << control;
  }
  EXPECT_EQ(Record().reports.size(), 2u);
  EXPECT_EQ(log_.stopRequests, 0);
}

TEST_F(ServiceHostTest, PowerEventsGoToTheRuntime) {
  InstallManager();
  StartAndWaitRunning();
  EXPECT_EQ(manager_->Model().RaisePowerEvent(platform::PBT_APMSUSPEND, {}), 1u);
  EXPECT_EQ(log_.lastPowerEvent, platform::PBT_APMSUSPEND);
  // Registered for display-state changes while Run runs.
  const std::uint8_t on[] = {1, 0, 0, 0};
  EXPECT_EQ(manager_->Model().RaisePowerEvent(
                platform::PBT_POWERSETTINGCHANGE,
                platform::EncodePowerSetting(platform::GUID_CONSOLE_DISPLAY_STATE, on)),
            1u);
  EXPECT_EQ(log_.lastPowerEvent, platform::PBT_POWERSETTINGCHANGE);
}

TEST_F(ServiceHostTest, AFailedProcessGrantStopsBeforeAnyRuntimeExists) {
  platform::ProcessSecuritySimulation::FailNextWrite(platform::ERROR_ACCESS_DENIED);
  platform::EventLogObserver events;
  InstallManager();
  ASSERT_EQ(manager_->Model().Start(u"quillsvc"), platform::ERROR_SUCCESS);
  WaitFor([&] { return Record().current.status.currentState == platform::SERVICE_STOPPED; });
  EXPECT_THAT(Record().reports,
              ElementsAre(Report(platform::SERVICE_START_PENDING, 0, 0, 1, 3000),
                          Report(platform::SERVICE_STOPPED, 0, 5, 0, 0)));
  EXPECT_EQ(log_.created, 0);
  const auto records = events.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, platform::EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].source, u"quillsvc");
  EXPECT_EQ(records[0].eventId, 0u);
  EXPECT_EQ(records[0].text,
            u"Quillmarrow could not set its own process security and did not start.  (0x80070005)");
}

TEST_F(ServiceHostTest, AProcessWithoutDaclStartsWithoutAGrant) {
  platform::ProcessSecuritySimulation::SetDaclAbsent();
  InstallManager();
  StartAndWaitRunning();
  EXPECT_EQ(platform::ProcessSecuritySimulation::WriteCount(), 0);
  EXPECT_EQ(Record().reports.back().currentState, platform::SERVICE_RUNNING);
}

TEST_F(ServiceHostTest, ACommandLineNeitherCommandKnowsEndsWith160) {
  InstallManager();
  const std::vector<std::u16string> arguments{u"/unknown"};
  EXPECT_EQ(host_->Main(arguments), 160);
  EXPECT_EQ(log_.created, 0);
  host_.reset();  // nothing to stop
}

TEST_F(ServiceHostTest, AMaintenanceCommandLineEndsWithTheCommandsCode) {
  InstallManager();
  const std::vector<std::u16string> arguments{u"--install-driver-package", u""};
  EXPECT_EQ(host_->Main(arguments), 87);
  EXPECT_EQ(log_.created, 0);
  host_.reset();
}

// Without a service manager the runtime runs in the console.
class ConsoleModeTest : public ServiceHostTest {
 protected:
  void SetUp() override {
    ServiceHostTest::SetUp();
    host_ = std::make_unique<ServiceHost<FakeRuntime>>(
        [this] { return std::make_unique<FakeRuntime>(log_); });
  }
  void TearDown() override { host_.reset(); }
};

TEST_F(ConsoleModeTest, CtrlCStopsTheRuntimeAndTheProcessEndsWithRunsResult) {
  log_.result = 0;
  auto main = std::async(std::launch::async, [&] { return host_->Main({}); });
  WaitFor([&] { return log_.running.load(); });
  EXPECT_FALSE(host_->ConsoleCtrlHandler(platform::CTRL_LOGOFF_EVENT));
  EXPECT_TRUE(host_->ConsoleCtrlHandler(platform::CTRL_C_EVENT));
  EXPECT_EQ(main.get(), 0);
  EXPECT_EQ(log_.destroyed, 1);
  // No runtime any more: the default handling applies.
  EXPECT_FALSE(host_->ConsoleCtrlHandler(platform::CTRL_BREAK_EVENT));
  EXPECT_EQ(platform::ProcessSecuritySimulation::WriteCount(), 0);
}

// Regression: console mode destroyed the runtime while a detached worker
// could still be using it.
TEST_F(ConsoleModeTest, StuckWorkersEndTheProcessWithoutDestroyingTheRuntime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        log_.stuck = true;
        log_.result = 0;
        std::thread([&] {
          while (!log_.running) std::this_thread::sleep_for(1ms);
          host_->ConsoleCtrlHandler(platform::CTRL_CLOSE_EVENT);
        }).detach();
        host_->Main({});
        std::cerr << "Main returned\n";
        std::exit(7);
      },
      ::testing::ExitedWithCode(0),
      ::testing::AllOf(
          ::testing::HasSubstr("Exiting service process to terminate workers stuck during shutdown"),
          ::testing::Not(::testing::HasSubstr("runtime destroyed")),
          ::testing::Not(::testing::HasSubstr("Main returned"))));
}

}  // namespace
}  // namespace quill
