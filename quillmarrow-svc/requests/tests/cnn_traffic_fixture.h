// A running runtime over a scripted driver with two outbound TCP flows to
// port 443 taken by the first statistics sweep: a local-network flow of
// application one and an internet flow of application two. The vocabulary
// of the connection report request tests.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/tests/service_data_folder.h"
#include "common/tests/service_log_capture.h"
#include "host/runtime_statistics.h"
#include "host/tests/runtime_fixture.h"
#include "host/tests/scripted_traffic_driver.h"
#include "platform/manual_clock.h"
#include "ui/envelope.h"

namespace quill::testing {

inline constexpr std::int64_t k12h05 = 1767269100;  // 2026-01-01 12:05:00 UTC, a multiple of 5 minutes
inline constexpr char kToday[] = R"("period":"today")";

inline const ScriptedFlow kLocalFlow{.flowId = 7, .appId = 1, .remoteAddress = {10, 0, 0, 1}};
inline const ScriptedFlow kInternetFlow{
    .flowId = 8, .appId = 2, .flags = QUILL_FLOW_INTERNET, .remoteAddress = {93, 184, 216, 34}};

class CnnTrafficTest : public RuntimeTest {
 protected:
  // Runs the service until its first sweep (12:05:00.5) took the flows.
  void StartWithFlows(const std::string& configYaml = {}) {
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
    ASSERT_EQ((*log_)->WaitFor("Stats worker waiting for minute", 1).size(), 1u);
    driver_.AddFlowBytes(kLocalFlow, 100, 200);
    driver_.AddFlowBytes(kInternetFlow, 1000, 2000);
    clock_.Advance(std::chrono::seconds(1));
    ASSERT_EQ((*log_)->WaitFor("Stats worker waiting for minute", 2).size(), 2u);
  }

  // The method's response as the UI pipe server gets it.
  ui::Envelope Dispatch(const std::string& method, const std::string& parameters) {
    UiAnswer answer = DispatchUiRequest(*runtime_, method, parameters);
    EXPECT_TRUE(answer.routed);
    EXPECT_TRUE(answer.rawPayload.empty());
    return answer.response;
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  ScriptedTrafficDriver driver_{{u"\\Device\\HarddiskVolume3\\Apps\\one.exe",
                                 u"\\Device\\HarddiskVolume3\\Apps\\two.exe"}};
  std::optional<ServiceLogCapture> log_;
};

}  // namespace quill::testing
