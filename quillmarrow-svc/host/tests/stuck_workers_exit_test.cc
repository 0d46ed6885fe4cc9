// The real runtime under the process entry and an in-process service
// manager: a worker that does not stop ends the process after a dump tagged
// "stuck-workers".
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "host/service_host.h"
#include "host/tests/runtime_fixture.h"
#include "platform/environment.h"

namespace quill {
namespace {

using namespace std::chrono_literals;

// Runs in the forked child: quillsvc as a service whose discard analysis
// worker hangs, started and stopped; the process must end on its own.
[[noreturn]] void RunServiceWithAHangingWorker() {
  platform::SetEnvironmentVariable(u"QUILL_HOST_SOCKET", std::nullopt);
  testing::Gate never;
  testing::ScriptedDevice device;
  device.Park(IOCTL_QUILL_WAIT_EVENT);
  testing::AnswerLikeQuilldrv(device);
  ServiceHost<ServiceRuntime> host([&never] {
    RuntimeComponents components;
    components.discardWorkers = std::make_unique<testing::FakeDiscardWorkers>(&never);
    RuntimeTiming timing;
    timing.workerJoinTimeoutMs = 100;
    return std::make_unique<ServiceRuntime>(std::move(components), timing);
  });
  platform::ServiceDefinition driver{u"quilldrv", platform::SERVICE_KERNEL_DRIVER, platform::SERVICE_DEMAND_START,
                                     "quilldrv.sys"};
  platform::InProcessServiceManager manager(
      {{u"quillsvc", platform::SERVICE_WIN32_OWN_PROCESS, platform::SERVICE_DEMAND_START, "quillsvc"}, driver},
      {{"quillsvc", [&host] { return host.Main({}); }}});
  if (manager.Model().Start(u"quillsvc") != platform::ERROR_SUCCESS) std::_Exit(3);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (manager.Model().Record(u"quillsvc")->current.status.currentState != platform::SERVICE_RUNNING) {
    if (std::chrono::steady_clock::now() > deadline) std::_Exit(4);
    std::this_thread::sleep_for(1ms);
  }
  platform::ServiceStatus status;
  manager.Model().Control(u"quillsvc", platform::SERVICE_CONTROL_STOP, status);
  std::this_thread::sleep_for(10s);
  std::_Exit(5);  // the service did not end the process
}

TEST(StuckWorkersExitTest, AHangingWorkerEndsTheServiceProcessAfterAStuckWorkersDump) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this machine's folder
  platform::TestMachine machine;
  EXPECT_EXIT(RunServiceWithAHangingWorker(), ::testing::ExitedWithCode(0), "");

  const std::string log = machine.ReadFile(testing::kServiceLogFile);
  EXPECT_NE(log.find("discard-analysis worker did not stop within timeout"), std::string::npos);
  EXPECT_NE(log.find("Skipping remaining worker joins because a worker did not stop"), std::string::npos);
  EXPECT_NE(log.find("Wrote a service dump for stuck workers; path=C:\\ProgramData\\Tallowmere\\Quillmarrow\\dumps\\"
                     "quillsvc-stuck-workers-"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Exiting service process to terminate workers stuck during shutdown"), std::string::npos);
  const auto dumps = machine.List(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\dumps");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].rfind("quillsvc-stuck-workers-", 0), 0u);
}

}  // namespace
}  // namespace quill
