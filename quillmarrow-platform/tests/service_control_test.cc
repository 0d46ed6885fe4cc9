#include "platform/service_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "platform/error.h"
#include "platform/in_process_service_manager.h"
#include "platform/power.h"

namespace quill::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A service process for the in-process manager: one service "svc" that
// reports START_PENDING, RUNNING with the given controls, and STOPPED after
// a STOP or SHUTDOWN; its handler returns `otherResult` for other controls
// and records what it saw.
struct TestService {
  std::uint32_t runningControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_POWEREVENT;
  Win32Error otherResult = ERROR_CALL_NOT_IMPLEMENTED;
  bool registerDisplayState = false;
  bool reportRunning = true;

  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> controls;  // control, event type
  std::promise<void> stop;
  std::atomic<bool> stopped{false};
  ServiceStatusHandle handle = nullptr;
  PowerNotificationHandle power = 0;

  static ServiceStatus Status(std::uint32_t state, std::uint32_t accepted = 0) {
    return {SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
  }

  void Main() {
    handle = RegisterServiceControlHandler(
        u"svc", [this](std::uint32_t control, std::uint32_t eventType, const void*) {
          {
            std::lock_guard lock(mutex);
            controls.emplace_back(control, eventType);
          }
          if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
            ReportServiceStatus(handle, Status(SERVICE_STOP_PENDING));
            if (!stopped.exchange(true)) stop.set_value();
            return ERROR_SUCCESS;
          }
          if (control == SERVICE_CONTROL_POWEREVENT) return ERROR_SUCCESS;
          return otherResult;
        });
    ReportServiceStatus(handle, Status(SERVICE_START_PENDING));
    if (registerDisplayState) {
      power = RegisterServicePowerSettingNotification(handle, GUID_CONSOLE_DISPLAY_STATE);
    }
    if (reportRunning) ReportServiceStatus(handle, Status(SERVICE_RUNNING, runningControls));
    stop.get_future().wait();
    if (power) UnregisterPowerSettingNotification(power);
    ReportServiceStatus(handle, Status(SERVICE_STOPPED));
  }

  int Process() {
    std::vector<ServiceTableEntry> table;
    table.push_back({u"svc", [this](std::span<const std::u16string>) { Main(); }});
    return static_cast<int>(RunServiceDispatcher(std::move(table)));
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> Controls() {
    std::lock_guard lock(mutex);
    return controls;
  }
};

class ServiceControlTest : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("QUILL_HOST_SOCKET"); }

  void Install(std::vector<ServiceDefinition> extra = {}) {
    std::vector<ServiceDefinition> services{
        {u"svc", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "svc-image"}};
    for (auto& definition : extra) services.push_back(std::move(definition));
    manager_ = std::make_unique<InProcessServiceManager>(
        std::move(services),
        std::map<std::string, InProcessServiceManager::ProcessMain>{
            {"svc-image", [this] { return service_.Process(); }}},
        ServiceManagerModel::Options{2000ms, 2000ms});
  }

  void TearDown() override {
    if (manager_ && !service_.stopped.exchange(true)) service_.stop.set_value();
    manager_.reset();
  }

  ServiceHandle Open(std::u16string_view name, std::uint32_t access = SERVICE_ALL_ACCESS) {
    ServiceHandle manager;
    EXPECT_EQ(OpenServiceManager(SC_MANAGER_CONNECT, manager), ERROR_SUCCESS);
    ServiceHandle service;
    EXPECT_EQ(OpenService(manager, name, access, service), ERROR_SUCCESS);
    return service;
  }

  ServiceRecord Record() { return *manager_->Model().Record(u"svc"); }

  void WaitForState(std::uint32_t state) {
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (Record().current.status.currentState != state) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "state " << state;
      std::this_thread::sleep_for(1ms);
    }
  }

  // Starts svc and waits for its first reports (START_PENDING, RUNNING).
  ServiceHandle StartRunning() {
    ServiceHandle service = Open(u"svc");
    EXPECT_EQ(StartService(service), ERROR_SUCCESS);
    const std::size_t reports = service_.reportRunning ? 2 : 1;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (Record().reports.size() < reports && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(Record().reports.size(), reports);
    return service;
  }

  TestService service_;
  std::unique_ptr<InProcessServiceManager> manager_;
};

TEST_F(ServiceControlTest, AServiceRunsAndStopsWithEveryReportRecordedInOrder) {
  Install();
  ServiceHandle service = StartRunning();
  ServiceStatusProcess query;
  ASSERT_EQ(QueryServiceStatus(service, query), ERROR_SUCCESS);
  EXPECT_EQ(query.status.currentState, SERVICE_RUNNING);
  const std::uint32_t processId = query.processId;
  EXPECT_NE(processId, 0u);

  ServiceStatus after;
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, after), ERROR_SUCCESS);
  EXPECT_THAT(after.currentState, ::testing::AnyOf(SERVICE_STOP_PENDING, SERVICE_STOPPED));
  EXPECT_EQ(manager_->WaitForExit(processId, 2s), 0);  // the dispatcher returned ERROR_SUCCESS

  const ServiceRecord record = Record();
  std::vector<std::uint32_t> states;
  for (const auto& report : record.reports) states.push_back(report.currentState);
  EXPECT_THAT(states, ElementsAre(SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_STOP_PENDING,
                                  SERVICE_STOPPED));
  EXPECT_EQ(record.current.processId, 0u);
  EXPECT_EQ(record.lastProcessExitCode, 0);
  EXPECT_THAT(service_.Controls(), ElementsAre(std::pair{SERVICE_CONTROL_STOP, 0u}));
}

TEST_F(ServiceControlTest, ClientCallsFailWithThePlatformsCodes) {
  Install({{u"off", SERVICE_WIN32_OWN_PROCESS, SERVICE_DISABLED, "svc-image"},
           {u"nowhere", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "missing-image"}});
  ServiceHandle manager;
  EXPECT_EQ(OpenServiceManager(0, manager), ERROR_ACCESS_DENIED);
  ASSERT_EQ(OpenServiceManager(SC_MANAGER_CONNECT, manager), ERROR_SUCCESS);
  ServiceHandle unknown;
  EXPECT_EQ(OpenService(manager, u"nope", SERVICE_ALL_ACCESS, unknown),
            ERROR_SERVICE_DOES_NOT_EXIST);

  ServiceStatus status;
  ServiceHandle service = Open(u"SVC");  // names compare without regard to case
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status), ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_EQ(StartService(Open(u"off")), ERROR_SERVICE_DISABLED);
  EXPECT_EQ(StartService(Open(u"nowhere")), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(StartService(Open(u"svc", SERVICE_QUERY_STATUS)), ERROR_ACCESS_DENIED);

  StartRunning();
  EXPECT_EQ(StartService(service), ERROR_SERVICE_ALREADY_RUNNING);
  EXPECT_EQ(ControlService(Open(u"svc", SERVICE_QUERY_STATUS), SERVICE_CONTROL_STOP, status),
            ERROR_ACCESS_DENIED);
  for (const std::uint32_t control : {SERVICE_CONTROL_SHUTDOWN, SERVICE_CONTROL_POWEREVENT, 99u}) {
    EXPECT_EQ(ControlService(service, control, status), ERROR_INVALID_SERVICE_CONTROL) << control;
  }
  // The handler's own answer reaches the sender.
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_INTERROGATE, status),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(status.currentState, SERVICE_RUNNING);
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_PAUSE, status),
            ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
}

TEST_F(ServiceControlTest, NoStopIsAcceptedWhileStartIsPending) {
  service_.reportRunning = false;
  Install();
  ServiceHandle service = StartRunning();
  ServiceStatus status;
  EXPECT_EQ(ControlService(service, SERVICE_CONTROL_STOP, status),
            ERROR_SERVICE_CANNOT_ACCEPT_CTRL);
  EXPECT_EQ(status.currentState, SERVICE_START_PENDING);
  EXPECT_TRUE(service_.Controls().empty());
  // The system's own controls bypass the check.
  EXPECT_EQ(manager_->Model().Deliver(u"svc", SERVICE_CONTROL_STOP, 0, {}), ERROR_SUCCESS);
}

TEST_F(ServiceControlTest, PowerEventsReachServicesThatAcceptThem) {
  service_.registerDisplayState = true;
  Install();
  StartRunning();
  ServiceManagerModel& model = manager_->Model();
  const std::uint8_t displayOff[] = {0, 0, 0, 0};
  EXPECT_EQ(model.RaisePowerEvent(PBT_APMSUSPEND, {}), 1u);
  EXPECT_EQ(model.RaisePowerEvent(PBT_POWERSETTINGCHANGE,
                                  EncodePowerSetting(GUID_CONSOLE_DISPLAY_STATE, displayOff)),
            1u);
  EXPECT_EQ(model.RaisePowerEvent(PBT_POWERSETTINGCHANGE, EncodePowerSetting(Guid{}, displayOff)),
            0u);
  EXPECT_EQ(model.SystemShutdown(), 0u);  // does not accept SHUTDOWN
  EXPECT_THAT(service_.Controls(),
              ElementsAre(std::pair{SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND},
                          std::pair{SERVICE_CONTROL_POWEREVENT, PBT_POWERSETTINGCHANGE}));
}

TEST_F(ServiceControlTest, SystemShutdownStopsServicesThatAcceptIt) {
  service_.runningControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  Install();
  StartRunning();
  EXPECT_EQ(manager_->Model().SystemShutdown(), 1u);
  WaitForState(SERVICE_STOPPED);
  EXPECT_EQ(Record().current.status.win32ExitCode, 0u);
}

TEST_F(ServiceControlTest, AProcessThatEndsWithoutStoppingLeavesTheServiceAborted) {
  Install();
  ServiceHandle service = StartRunning();
  ServiceStatusProcess query;
  ASSERT_EQ(QueryServiceStatus(service, query), ERROR_SUCCESS);
  manager_->Model().ProcessEnded(query.processId, 3);
  const ServiceRecord record = Record();
  EXPECT_EQ(record.current.status.currentState, SERVICE_STOPPED);
  EXPECT_EQ(record.current.status.win32ExitCode, ERROR_PROCESS_ABORTED);
  EXPECT_EQ(record.lastProcessExitCode, 3);
}

TEST_F(ServiceControlTest, ServiceSideCallsCheckTheirArguments) {
  Install();
  EXPECT_EQ(ReportServiceStatus(nullptr, TestService::Status(SERVICE_RUNNING)),
            ERROR_INVALID_HANDLE);
  Win32Error error = 0;
  EXPECT_EQ(RegisterServiceControlHandler(u"svc", [](auto, auto, auto) { return 0u; }, &error),
            nullptr);
  EXPECT_EQ(error, ERROR_SERVICE_NOT_IN_EXE);  // no dispatcher runs
  EXPECT_EQ(RunServiceDispatcher({}), ERROR_INVALID_PARAMETER);

  StartRunning();
  EXPECT_EQ(ReportServiceStatus(service_.handle, TestService::Status(9)), ERROR_INVALID_DATA);
  ServiceStatus wrongType = TestService::Status(SERVICE_RUNNING);
  wrongType.serviceType = SERVICE_KERNEL_DRIVER;
  EXPECT_EQ(ReportServiceStatus(service_.handle, wrongType), ERROR_INVALID_DATA);
  EXPECT_EQ(Record().reports.size(), 2u);
  EXPECT_EQ(RegisterServiceControlHandler(u"other", [](auto, auto, auto) { return 0u; }, &error),
            nullptr);
  EXPECT_EQ(error, ERROR_SERVICE_NOT_IN_EXE);
}

TEST_F(ServiceControlTest, ADispatcherTheManagerDidNotStartCannotConnect) {
  // No manager at all, as for a program started from a console.
  EXPECT_EQ(RunServiceDispatcher({{u"svc", [](auto) {}}}),
            ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  setenv("QUILL_HOST_SOCKET", "/nonexistent/quillhost.sock", 1);
  EXPECT_EQ(RunServiceDispatcher({{u"svc", [](auto) {}}}),
            ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  ServiceHandle manager;
  EXPECT_EQ(OpenServiceManager(SC_MANAGER_CONNECT, manager),
            ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  unsetenv("QUILL_HOST_SOCKET");

  // A manager, but this thread is no process it launched.
  Install();
  EXPECT_EQ(RunServiceDispatcher({{u"svc", [](auto) {}}}),
            ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

TEST_F(ServiceControlTest, KernelServicesStartThroughTheDriverLoader) {
  Install({{u"drv", SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, "drv.so"}});
  ServiceHandle driver = Open(u"drv");
  ASSERT_EQ(StartService(driver), ERROR_SUCCESS);
  EXPECT_THAT(manager_->LoadedDrivers(), ElementsAre("drv.so"));
  ServiceStatusProcess query;
  ASSERT_EQ(QueryServiceStatus(driver, query), ERROR_SUCCESS);
  EXPECT_EQ(query.status.currentState, SERVICE_RUNNING);
  EXPECT_EQ(StartService(driver), ERROR_SERVICE_ALREADY_RUNNING);

  ServiceStatus stopped;
  ASSERT_EQ(ControlService(driver, SERVICE_CONTROL_STOP, stopped), ERROR_SUCCESS);
  EXPECT_EQ(stopped.currentState, SERVICE_STOPPED);
  EXPECT_EQ(stopped.win32ExitCode, ERROR_SUCCESS);
  EXPECT_THAT(manager_->LoadedDrivers(), ElementsAre());
  EXPECT_EQ(ControlService(driver, SERVICE_CONTROL_STOP, stopped), ERROR_SERVICE_NOT_ACTIVE);
}

TEST_F(ServiceControlTest, AScenarioDecidesHowAKernelServiceStarts) {
  struct Case {
    std::u16string name;
    DriverStart start;
    Win32Error startResult;
    std::uint32_t state;
    Win32Error exitCode;
  };
  const Case cases[] = {
      {u"fails", DriverStart::Fail, 1275, SERVICE_STOPPED, 1275},
      {u"stops", DriverStart::StopAfterStart, ERROR_SUCCESS, SERVICE_STOPPED, 1275},
      {u"hangs", DriverStart::Hang, ERROR_SUCCESS, SERVICE_START_PENDING, ERROR_SUCCESS},
  };
  std::vector<ServiceDefinition> definitions;
  for (const Case& c : cases) {
    definitions.push_back({c.name, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, "drv.so", c.start, 1275});
  }
  Install(std::move(definitions));
  for (const Case& c : cases) {
    ServiceHandle driver = Open(c.name);
    EXPECT_EQ(StartService(driver), c.startResult);
    ServiceStatusProcess query;
    ASSERT_EQ(QueryServiceStatus(driver, query), ERROR_SUCCESS);
    EXPECT_EQ(query.status.currentState, c.state);
    EXPECT_EQ(query.status.win32ExitCode, c.exitCode);
    ServiceStatus status;
    EXPECT_NE(ControlService(driver, SERVICE_CONTROL_STOP, status), ERROR_SUCCESS);
  }
  EXPECT_THAT(manager_->LoadedDrivers(), ElementsAre());
}

// Hands out the given process ids in turn and tells when a launch began.
struct ScriptedLauncher : ServiceLauncher {
  std::mutex mutex;
  std::condition_variable launched;
  std::deque<std::uint32_t> processIds;
  int launches = 0;

  Win32Error LaunchProcess(const ServiceDefinition&, std::uint32_t& processId) override {
    std::lock_guard lock(mutex);
    processId = processIds.front();
    processIds.pop_front();
    ++launches;
    launched.notify_all();
    return ERROR_SUCCESS;
  }
  void TerminateProcess(std::uint32_t) override {}
  Win32Error LoadDriver(const ServiceDefinition&) override { return ERROR_NOT_SUPPORTED; }

  void WaitForLaunches(int count) {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(launched.wait_for(lock, 2s, [&] { return launches >= count; }));
  }
};

struct CountingEvents : DispatcherEvents {
  std::atomic<int> starts{0};
  void StartService(const std::u16string&, std::vector<std::u16string>) override { ++starts; }
  void DeliverControl(const std::u16string&, std::uint32_t, std::uint32_t, std::vector<std::uint8_t>,
                      std::function<void(Win32Error)> done) override {
    done(ERROR_SUCCESS);
  }
  void ManagerLost() override {}
};

// The service process that quillhost saw reports STOPPED and then takes a
// while to disconnect and exit; a start meanwhile goes to a new process.
TEST(ServiceManagerModelTest, AStartWhileTheStoppedProcessStillExitsBelongsToTheNewProcess) {
  ScriptedLauncher launcher;
  launcher.processIds = {100, 101, 100};  // the last one reuses the first id
  ServiceManagerModel model(
      {{u"svc", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "svc-image"}}, launcher,
      {2000ms, 2000ms});
  const auto status = [](std::uint32_t state) {
    return ServiceStatus{SERVICE_WIN32_OWN_PROCESS, state, 0, 0, 0, 0, 0};
  };
  struct Connection {
    std::uint64_t session = 0;
    std::shared_ptr<CountingEvents> events = std::make_shared<CountingEvents>();
  };
  // The launched process connects; the start it waited for then succeeds.
  auto connect = [&](std::future<Win32Error>& started, std::uint32_t processId) {
    Connection connection;
    EXPECT_EQ(model.ConnectDispatcher(processId, {u"svc"}, connection.events, connection.session),
              ERROR_SUCCESS);
    EXPECT_EQ(started.get(), ERROR_SUCCESS);
    EXPECT_EQ(model.RegisterHandler(connection.session, u"svc"), ERROR_SUCCESS);
    return connection;
  };
  auto start = [&](int launch) {
    auto started = std::async(std::launch::async, [&] { return model.Start(u"svc"); });
    launcher.WaitForLaunches(launch);
    return started;
  };

  auto firstStart = start(1);
  const Connection first = connect(firstStart, 100);
  EXPECT_EQ(model.ReportStatus(first.session, u"svc", status(SERVICE_STOPPED)), ERROR_SUCCESS);
  auto secondStart = start(2);
  model.Disconnect(first.session);
  model.ProcessEnded(100, 0);
  EXPECT_EQ(model.Record(u"svc")->current.status.currentState, SERVICE_START_PENDING);
  const Connection second = connect(secondStart, 101);
  EXPECT_EQ(first.events->starts, 1);
  EXPECT_EQ(second.events->starts, 1);
  EXPECT_EQ(model.ReportStatus(second.session, u"svc", status(SERVICE_STOPPED)), ERROR_SUCCESS);
  model.Disconnect(second.session);
  model.ProcessEnded(101, 0);

  // The id of the first process, ended long ago, is not an early end of the third.
  auto thirdStart = start(3);
  const Connection third = connect(thirdStart, 100);
  EXPECT_EQ(third.events->starts, 1);
  EXPECT_EQ(model.Record(u"svc")->current.processId, 100u);
}

TEST(ServiceManagerModelTest, RefusesDuplicateAndEmptyNames) {
  struct NoLauncher : ServiceLauncher {
    Win32Error LaunchProcess(const ServiceDefinition&, std::uint32_t&) override {
      return ERROR_NOT_SUPPORTED;
    }
    void TerminateProcess(std::uint32_t) override {}
    Win32Error LoadDriver(const ServiceDefinition&) override { return ERROR_NOT_SUPPORTED; }
  } launcher;
  auto definition = [](std::u16string name) {
    return ServiceDefinition{std::move(name), SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "x"};
  };
  EXPECT_THROW(ServiceManagerModel({definition(u"a"), definition(u"A")}, launcher, {}),
               HresultError);
  EXPECT_THROW(ServiceManagerModel({definition(u"")}, launcher, {}), HresultError);
}

}  // namespace
}  // namespace quill::platform
