// A running runtime whose statistics slot is RuntimeStatistics over a
// scripted driver, on a manual clock that starts half a second before 12:05
// UTC (a multiple of 5 minutes), for the tests that move the stats worker
// minute by minute.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/tests/service_data_folder.h"
#include "common/tests/service_log_capture.h"
#include "host/runtime_statistics.h"
#include "host/tests/runtime_fixture.h"
#include "host/tests/scripted_traffic_driver.h"
#include "platform/manual_clock.h"

namespace quill::testing {

inline constexpr std::int64_t k12h05 = 1767269100;  // 2026-01-01 12:05:00 UTC, a multiple of 5 minutes
// A reply's period of the day asked for.
inline constexpr char kToday[] = R"("period":"today")";

class RunningStatisticsTest : public RuntimeTest {
 protected:
  // The driver's applications, by device path; one.exe and two.exe unless
  // the test names others.
  explicit RunningStatisticsTest(std::vector<std::u16string> apps = {u"\\Device\\HarddiskVolume3\\Apps\\one.exe",
                                                                     u"\\Device\\HarddiskVolume3\\Apps\\two.exe"})
      : driver_(std::move(apps)) {}

  // Starts the service at 12:04:59.5 with `configYaml` (none: the defaults)
  // and returns once the stats worker waits for its first minute.
  void StartStatistics(const std::string& configYaml = {}) {
    clock_.SetSystemTime(platform::UnixSecondsToFileTime(k12h05 - 1) + 5'000'000);
    if (!configYaml.empty()) {
      machine_.MakeFolder(kDataFolder);
      machine_.WriteFile(std::u16string(kDataFolder) + u"\\quillsvc-config.yaml", configYaml);
    }
    InstallDriver();
    device_.On(IOCTL_QUILL_GET_NODE_DATA, [this](const ScriptedCall& call) { return driver_.Answer(call); });
    RuntimeComponents components;
    components.statistics = std::make_unique<RuntimeStatistics>(StatisticsTiming{5});
    MakeRuntime(std::move(components));
    log_.emplace();
    StartRunning();
    AwaitWorkerWaiting();
  }

  // Returns once the worker waits for its next minute again.
  void AwaitWorkerWaiting() {
    ++waits_;
    ASSERT_EQ((*log_)->WaitFor("Stats worker waiting for minute", waits_).size(), waits_);
  }

  // Moves the machine's clock by whole seconds (across a minute) and
  // returns once the worker has done that minute's work.
  void Advance(std::int64_t seconds) {
    clock_.Advance(std::chrono::seconds(seconds));
    AwaitWorkerWaiting();
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  ScriptedTrafficDriver driver_;
  std::optional<ServiceLogCapture> log_;
  std::size_t waits_ = 0;
};

}  // namespace quill::testing
