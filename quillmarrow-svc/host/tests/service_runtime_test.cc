// The runtime's start-up, driver link and stop against a scripted driver
// device and an in-process service manager.
#include "host/service_runtime.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "host/failure_log.h"
#include "host/tests/runtime_fixture.h"
#include "platform/environment.h"
#include "platform/error.h"
#include "platform/event_log.h"
#include "platform/known_folders.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace quill {
namespace {

using testing::Gate;
using testing::RuntimeTest;
using testing::ScriptedAnswer;
using testing::ScriptedCall;

static_assert(noexcept(std::declval<ServiceRuntime&>().RequestStop()));
static_assert(noexcept(std::declval<ServiceRuntime&>().OnPowerEvent(0, nullptr)));
static_assert(noexcept(LogCaughtFailure(LogLevel::Warning, "")));

TEST(ServiceRuntimeDataFolderTest, AnUnsecurableDataFolderEndsRunWith5AndOneEventLogEntry) {
  platform::SetEnvironmentVariable(u"ProgramData", std::nullopt);
  platform::EventLogObserver events;
  bool called = false;
  {
    ServiceRuntime runtime(RuntimeComponents{}, RuntimeTiming{});
    EXPECT_EQ(runtime.Run([&] { called = true; }), ServiceRuntime::kDataFolderFailed);
  }
  EXPECT_FALSE(called);
  const auto records = events.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, platform::EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(records[0].text,
            u"Quillmarrow could not secure its data folder and did not start. ProgramData is "
            u"unavailable; refusing an alternate service data location (0x80070003)");
}

TEST_F(RuntimeTest, StartsWithTheDriverFlushesWithTheDeviceOpenAndCleansUpInOrder) {
  InstallDriver();
  int closesAtFlush = -1;
  RuntimeComponents components;
  components.statistics = std::make_unique<testing::FakeStatistics>([&] { closesAtFlush = device_.Closes(); });
  auto discovery = std::make_unique<testing::FakeDiscovery>();
  testing::FakeDiscovery* discoveryView = discovery.get();
  components.discovery = std::move(discovery);
  MakeRuntime(std::move(components));
  StartRunning();

  EXPECT_TRUE(runtime_->DeviceOpen());
  EXPECT_EQ(PowerStatesSent(), std::vector<std::uint32_t>{0});
  EXPECT_EQ(device_.CallsOf(IOCTL_QUILL_GET_IDENTITY_CONTRACT).size(), 1u);
  EXPECT_EQ(device_.CallsOf(IOCTL_QUILL_SET_CONFIG).size(), 1u);
  EXPECT_EQ(manager_->Model().Record(u"quilldrv")->current.status.currentState, platform::SERVICE_RUNNING);
  // The wait-event request parks for the run.
  for (int i = 0; i < 500 && device_.ParkedCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(device_.ParkedCount(), 1u);

  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_EQ(closesAtFlush, 0) << "the flush must read the driver before the device closes";
  EXPECT_EQ(device_.Closes(), 1);
  EXPECT_FALSE(runtime_->DeviceOpen());
  EXPECT_EQ(discoveryView->WakeReason(), "startupBaseline");

  const std::string log = LogText();
  EXPECT_NE(log.find("Service component not built in; skipping its steps; component=WFP manager"), std::string::npos);
  EXPECT_NE(log.find("Initialized top quota usage; localIn=1 localOut=2 internetIn=3 internetOut=4"),
            std::string::npos);
  EXPECT_NE(log.find("Runtime firewall rule restore skipped because the WFP manager is not built in; ruleCount=0"),
            std::string::npos);
  EXPECT_EQ(log.find("Restoring runtime firewall rules"), std::string::npos) << "nothing restores them";
  std::size_t last = 0;
  for (const char* line : {"Quillmarrow Service starting", "IP metadata config loaded; enabled=true",
                           "Loaded user name cache; users=0", "Applied driver runtime config; reason=startup",
                           "App stats worker enabled; intervalMinutes=5 cnnStatsEnabled=true",
                           "Service startup completed; elapsedMs=",
                           "Stopping notification worker...", "notification worker stopped",
                           "Stopping stats worker...", "Stopping local-device-discovery worker...",
                           "Flushing pending stats during shutdown...", "Shutdown stats flush completed",
                           "Cleaning up service resources...", "Service cleanup completed",
                           "Quillmarrow Service stopped"}) {
    const std::size_t at = RuntimeTest::At(log, line);
    EXPECT_GE(at, last) << line << " out of order";
    last = at;
  }
  EXPECT_EQ(log.find("Notification loop error"), std::string::npos);
  EXPECT_EQ(log.find("Skipping shutdown stats flush"), std::string::npos);
}

// The machine's registry as a garbage file left it, for one test.
class ScopedUnreadableRegistry {
 public:
  explicit ScopedUnreadableRegistry(platform::TestMachine& machine) {
    machine.WriteFile(u"C:\\registry.json", "\x01\x02{ not json");
    platform::Registry::Machine().LoadFileOrMarkBad(machine.HostPath(u"C:\\registry.json"));
  }
  ~ScopedUnreadableRegistry() { platform::Registry::Machine().Clear(); }
  ScopedUnreadableRegistry(const ScopedUnreadableRegistry&) = delete;
  ScopedUnreadableRegistry& operator=(const ScopedUnreadableRegistry&) = delete;
};

TEST_F(RuntimeTest, AnUnreadableRegistryIsReportedOnceInTheLogAndTheEventLog) {
  ScopedUnreadableRegistry registry(machine_);
  platform::EventLogObserver events;
  InstallDriver();
  MakeRuntime();
  StartRunning();
  std::u16string programData;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(platform::Failed(platform::GetCommonAppDataFolder(programData)));
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);

  constexpr char kReport[] = "Machine registry could not be loaded; every registry read of the service fails";
  const std::string log = LogText();
  EXPECT_EQ(Count(log, std::string("[error] ") + kReport + "; reason=" + machine_.HostPath(u"C:\\registry.json")), 1)
      << log;
  int reported = 0;
  for (const platform::EventLogRecord& record : events.Records()) {
    if (platform::Utf16ToUtf8(record.text).find(kReport) == std::string::npos) continue;
    ++reported;
    EXPECT_EQ(record.type, platform::EVENTLOG_ERROR_TYPE);
  }
  EXPECT_EQ(reported, 1);
}

struct DriverFailureCase {
  const char* name;
  platform::DriverStart start;
  std::uint32_t contract;
  const char* entry;
};

class DriverFailureTest : public RuntimeTest, public ::testing::WithParamInterface<DriverFailureCase> {};

TEST_P(DriverFailureTest, EndsStartUpWith1066AndCleansUp) {
  InstallDriver(GetParam().start, GetParam().contract);
  MakeRuntime();
  bool called = false;
  EXPECT_EQ(runtime_->Run([&] { called = true; }), ServiceRuntime::kStartupFailed);
  EXPECT_FALSE(called);
  EXPECT_EQ(device_.Opens(), device_.Closes());
  const std::string log = LogText();
  EXPECT_NE(log.find(std::string("[critical] ") + GetParam().entry), std::string::npos) << log;
  EXPECT_EQ(log.find("Service startup completed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverFailureTest,
    ::testing::Values(
        DriverFailureCase{"StartRefused", platform::DriverStart::Fail, 1,
                          "Failed to initialize native service (0x8007001F): Failed to start quilldrv"},
        DriverFailureCase{"StoppedAfterStart", platform::DriverStart::StopAfterStart, 1,
                          "Failed to initialize native service (0x8007001F): quilldrv did not reach the running "
                          "state"},
        DriverFailureCase{"NeverLeavesStartPending", platform::DriverStart::Hang, 1,
                          "Failed to initialize native service (0x800705B4): Timed out waiting for quilldrv to "
                          "start"},
        DriverFailureCase{"ContractTwo", platform::DriverStart::Load, 2,
                          "Failed to initialize native service (0x8007051A): Quillmarrow service and driver use "
                          "different firewall identity contracts. Update both components."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuntimeTest, PowerEventsSetTheDriverStateAndASuspendBeforeTheOpenIsSentWithIt) {
  InstallDriver();
  platform::ScopedConnectedStandby standby(true);
  MakeRuntime();
  runtime_->OnPowerEvent(platform::PBT_APMSUSPEND, nullptr);  // before the device opens
  StartRunning();
  EXPECT_EQ(PowerStatesSent(), std::vector<std::uint32_t>{1});

  const auto display = [](std::uint32_t state) {
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(state), 0, 0, 0};
    return platform::EncodePowerSetting(platform::GUID_CONSOLE_DISPLAY_STATE, data);
  };
  runtime_->OnPowerEvent(platform::PBT_APMRESUMEAUTOMATIC, nullptr);  // changes nothing
  runtime_->OnPowerEvent(platform::PBT_APMRESUMESUSPEND, nullptr);
  runtime_->OnPowerEvent(platform::PBT_POWERSETTINGCHANGE, display(2).data());  // dimmed: nothing
  runtime_->OnPowerEvent(platform::PBT_POWERSETTINGCHANGE, display(0).data());
  runtime_->OnPowerEvent(platform::PBT_POWERSETTINGCHANGE, display(1).data());
  EXPECT_EQ(PowerStatesSent(), (std::vector<std::uint32_t>{1, 0, 1, 0}));
  EXPECT_TRUE(platform::WaitForEvent(runtime_->TemporaryGrantWakeEvent(), 0) == platform::WAIT_OBJECT_0);
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_EQ(Count(LogText(), "Driver app-firewall power state changed; eventType="), 3);
}

TEST_F(RuntimeTest, DisplayChangesWithoutModernStandbyChangeNothing) {
  InstallDriver();
  MakeRuntime();
  StartRunning();
  const std::uint8_t off[4] = {0, 0, 0, 0};
  const auto block = platform::EncodePowerSetting(platform::GUID_CONSOLE_DISPLAY_STATE, off);
  runtime_->OnPowerEvent(platform::PBT_POWERSETTINGCHANGE, block.data());
  EXPECT_FALSE(runtime_->PowerQuiesced());
  EXPECT_EQ(PowerStatesSent(), std::vector<std::uint32_t>{0});
}

TEST_F(RuntimeTest, AFailedPowerRequestIsRetriedUntilTheDriverHoldsTheState) {
  InstallDriver();
  MakeRuntime();
  StartRunning();
  std::atomic<int> failures{3};
  device_.On(IOCTL_QUILL_SET_POWER_TRANSITION, [&](const ScriptedCall&) {
    return failures.fetch_sub(1) > 0 ? ScriptedAnswer{platform::STATUS_INSUFFICIENT_RESOURCES, 0, {}} : ScriptedAnswer{};
  });
  runtime_->OnPowerEvent(platform::PBT_APMSUSPEND, nullptr);
  for (int i = 0; i < 200 && failures.load() >= 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(PowerStatesSent(), (std::vector<std::uint32_t>{0, 1, 1, 1, 1}));
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "Failed to update driver state for a system power event"), 1);
  EXPECT_EQ(Count(log, "Driver app-firewall power state resent; quiesced=true"), 1);
}

TEST_F(RuntimeTest, AWorkerHangingAmongTheFirstSixSkipsTheRemainingJoinsAndTheCleanUp) {
  InstallDriver();
  Gate hang;
  RuntimeComponents components;
  components.discardWorkers = std::make_unique<testing::FakeDiscardWorkers>(&hang);
  components.statistics = std::make_unique<testing::FakeStatistics>([] {});
  components.discovery = std::make_unique<testing::FakeDiscovery>();
  MakeRuntime(std::move(components));
  StartRunning();
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_TRUE(runtime_->WorkerStuck());
  // The detached worker still runs in a component the runtime owns; the
  // service ends the process instead, here the worker is let go first.
  hang.OpenAndAwaitPassage();
  runtime_.reset();  // joins the others without a limit

  const std::string log = LogText();
  const std::size_t stuck = RuntimeTest::At(log, "discard-analysis worker did not stop within timeout; detaching it so service "
                                    "stop can complete");
  EXPECT_GT(RuntimeTest::At(log, "power-state-retry worker stopped"), stuck) << "the rest of the first group is joined";
  EXPECT_GT(RuntimeTest::At(log, "Skipping remaining worker joins because a worker did not stop"), stuck);
  EXPECT_EQ(log.find("Stopping stats worker..."), std::string::npos);
  EXPECT_EQ(log.find("Cleaning up service resources..."), std::string::npos);
  EXPECT_EQ(log.find("Quillmarrow Service stopped"), std::string::npos);
}

TEST_F(RuntimeTest, AHangingLastWorkerSkipsTheCleanUpAfterAllJoins) {
  InstallDriver();
  Gate hang;
  RuntimeComponents components;
  components.statistics = std::make_unique<testing::FakeStatistics>([] {});
  components.discovery = std::make_unique<testing::FakeDiscovery>(&hang);
  MakeRuntime(std::move(components));
  StartRunning();
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  EXPECT_TRUE(runtime_->WorkerStuck());
  hang.OpenAndAwaitPassage();  // as above: the worker ends before the runtime
  runtime_.reset();

  const std::string log = LogText();
  EXPECT_NE(log.find("stats worker stopped"), std::string::npos);
  EXPECT_NE(log.find("local-device worker stopped"), std::string::npos);
  RuntimeTest::At(log, "local-device-discovery worker did not stop within timeout");
  RuntimeTest::At(log, "Skipping graceful shutdown cleanup because one or more workers did not stop");
  EXPECT_EQ(log.find("Skipping remaining worker joins"), std::string::npos);
  EXPECT_EQ(log.find("Flushing pending stats"), std::string::npos);
  EXPECT_EQ(log.find("Cleaning up service resources..."), std::string::npos);
}

TEST_F(RuntimeTest, AStopBeforeStartUpEndedStillStartsThenStopsCleanly) {
  InstallDriver();
  MakeRuntime();
  runtime_->RequestStop();
  runtime_->RequestStop();
  bool called = false;
  EXPECT_EQ(runtime_->Run([&] { called = true; }), ServiceRuntime::kStopped);
  EXPECT_TRUE(called);
  // The settings push skips itself once the stop is requested.
  EXPECT_TRUE(device_.CallsOf(IOCTL_QUILL_SET_CONFIG).empty());
  const std::string log = LogText();
  EXPECT_NE(log.find("Service cleanup completed"), std::string::npos);
  EXPECT_EQ(log.find("Notification loop error"), std::string::npos);
}

// Records what the notification loop hands the intake.
class RecordingIntake final : public FirewallControlComponent {
 public:
  explicit RecordingIntake(ServiceRuntime*& runtime) : runtime_(runtime) {}
  void ProcessAppFwRequests(ServiceRuntime&) override {
    // Runs before the local-device wake of the same notification.
    wakeSeenByIntake = runtime_->TakeLocalDeviceWakeRequest().has_value();
    ++passes;
  }

  std::atomic<int> passes{0};
  std::atomic<bool> wakeSeenByIntake{true};

 private:
  ServiceRuntime*& runtime_;
};

TEST_F(RuntimeTest, NotificationBitsRunTheIntakeFirstThenWakeTheirWorkersAndErrorsAreRetried) {
  InstallDriver(platform::DriverStart::Load, 1, Waits::Scripted);
  std::atomic<int> waits{0};
  ServiceRuntime* runtime = nullptr;
  device_.On(IOCTL_QUILL_WAIT_EVENT, [&](const ScriptedCall&) {
    switch (waits.fetch_add(1)) {
      case 0:
        return ScriptedAnswer{platform::STATUS_INSUFFICIENT_RESOURCES, 0, {}};
      case 1: {
        const QUILL_EVENT_NOTIFICATION notification{QUILL_EVENT_ASK_PENDING | QUILL_EVENT_LOCAL_INCOMING |
                                                        QUILL_EVENT_DISCARDS | 0x100,
                                                    3};
        std::vector<std::uint8_t> bytes(sizeof notification);
        std::memcpy(bytes.data(), &notification, sizeof notification);
        return ScriptedAnswer{platform::STATUS_SUCCESS, sizeof notification, bytes};
      }
      default:
        // Parked until the stop cancels it.
        while (runtime == nullptr || !runtime->StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ScriptedAnswer{platform::STATUS_CANCELLED, 0, {}};
    }
  });
  RuntimeComponents components;
  auto intake = std::make_unique<RecordingIntake>(runtime);
  RecordingIntake* intakeView = intake.get();
  components.firewallControl = std::move(intake);
  runtime = &MakeRuntime(std::move(components));
  // Taken by the capture worker once at start; none here, so it stays set.
  EXPECT_EQ(platform::WaitForEvent(runtime->DiscardCaptureWakeEvent(), 0), platform::WAIT_OBJECT_0);
  StartRunning();
  for (int i = 0; i < 500 && waits.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(intakeView->passes.load(), 1);
  EXPECT_FALSE(intakeView->wakeSeenByIntake.load());
  EXPECT_EQ(runtime->TakeLocalDeviceWakeRequest(), std::optional<std::string>("localIncomingCnn"));
  EXPECT_EQ(platform::WaitForEvent(runtime->DiscardCaptureWakeEvent(), 0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  const std::string log = LogText();
  EXPECT_EQ(Count(log, "[error] Notification loop error (0x800705AA)"), 1) << "the cancel at the stop is not an error";
}

// Components whose stops fail in every way: each failure is one warning and
// the clean-up goes on to the end.
class ThrowingWfp final : public WfpEngineComponent {
 public:
  void Open(const std::vector<FirewallRule>&, bool, bool) override {}
  void Close() override { platform::ThrowHresult(platform::E_FAIL, u"engine gone"); }
};
class ThrowingRouterWatch final : public RouterWatchComponent {
 public:
  void Start(AppDb&, std::function<void()>) override {}
  void Stop() override { throw std::runtime_error("monitor stuck"); }
  void SetPowerSuspended(bool) override { throw 42; }
  void NotifyNetworkChange() override {}
  std::string HandleRequest(std::string_view, std::string_view) override { return "{}"; }
};

TEST_F(RuntimeTest, FailuresOfTheStopStepsAreLoggedAndNeverEndTheStop) {
  InstallDriver();
  RuntimeComponents components;
  components.wfpManager = std::make_unique<ThrowingWfp>();
  components.routerWatch = std::make_unique<ThrowingRouterWatch>();
  MakeRuntime(std::move(components));
  StartRunning();
  runtime_->OnPowerEvent(platform::PBT_APMSUSPEND, nullptr);
  EXPECT_EQ(StopAndWait(), ServiceRuntime::kStopped);
  const std::string log = LogText();
  EXPECT_NE(log.find("[warning] Error stopping router monitor: monitor stuck"), std::string::npos);
  EXPECT_NE(log.find("[warning] Error closing WFP manager (0x80004005): engine gone"), std::string::npos);
  EXPECT_NE(log.find("[warning] Failed to tell the router monitor about a system power event"), std::string::npos);
  EXPECT_NE(log.find("Restoring runtime firewall rules at service startup in one WFP transaction; ruleCount=0"),
            std::string::npos);
  EXPECT_NE(log.find("Firewall transition identity-scope-v1 committed; ruleCount=0 enabled=true"),
            std::string::npos);
  EXPECT_NE(log.find("Quillmarrow Service stopped"), std::string::npos);
  EXPECT_EQ(device_.Closes(), 1);
}

}  // namespace
}  // namespace quill
