// The launcher's reports of ended children against the end of the machine
// that owns it: whoever waits for the children and then frees what their
// ends are reported to must not free it under a report still running.

#include "quillhost/process_launcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace quill::host {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what must happen; only a fault uses it up.
constexpr auto kReportWait = 20s;

TEST(ProcessLauncherTest, EndingTheMachineWaitsForTheReportOfAChildThatEnds) {
  std::promise<void> reportStarted;
  std::promise<void> reportMayGoOn;
  const std::shared_future<void> goOn = reportMayGoOn.get_future().share();
  std::atomic<bool> reported = false;
  std::unique_ptr<platform::ServiceManagerModel> model;
  // A report that is slow: it reaches the model only once the test lets it.
  ProcessLauncher launcher({}, [&](std::uint32_t processId, std::int32_t exitCode) {
    reportStarted.set_value();
    goOn.wait_for(kReportWait);
    model->ProcessEnded(processId, exitCode);
    reported = true;
  });
  model = std::make_unique<platform::ServiceManagerModel>(std::vector<platform::ServiceDefinition>{}, launcher,
                                                          platform::ServiceManagerModel::Options{});
  std::future<void> started = reportStarted.get_future();
  std::uint32_t processId = 0;
  ASSERT_EQ(launcher.LaunchProcess({u"ends", platform::SERVICE_WIN32_OWN_PROCESS, platform::SERVICE_DEMAND_START,
                                    "/bin/true"},
                                   processId),
            platform::ERROR_SUCCESS);
  ASSERT_EQ(started.wait_for(kReportWait), std::future_status::ready);

  // The child is reaped, but its end is not reported yet.
  EXPECT_FALSE(launcher.WaitForAllExited(0ms));
  // The machine ends as quillhost's does: the wait, then the model goes.
  std::thread ending([&] {
    EXPECT_TRUE(launcher.WaitForAllExited(kReportWait));
    EXPECT_TRUE(reported);
    model.reset();
  });
  reportMayGoOn.set_value();
  ending.join();
}

}  // namespace
}  // namespace quill::host
