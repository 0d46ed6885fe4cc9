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

#include "host/tests/running_statistics_fixture.h"
#include "ui/envelope.h"

namespace quill::testing {

inline const ScriptedFlow kLocalFlow{.flowId = 7, .appId = 1, .remoteAddress = {10, 0, 0, 1}};
inline const ScriptedFlow kInternetFlow{
    .flowId = 8, .appId = 2, .flags = QUILL_FLOW_INTERNET, .remoteAddress = {93, 184, 216, 34}};

class CnnTrafficTest : public RunningStatisticsTest {
 protected:
  // Runs the service until its first sweep (12:05:00.5) took the flows.
  void StartWithFlows(const std::string& configYaml = {}) {
    ASSERT_NO_FATAL_FAILURE(StartStatistics(configYaml));
    driver_.AddFlowBytes(kLocalFlow, 100, 200);
    driver_.AddFlowBytes(kInternetFlow, 1000, 2000);
    Advance(1);
  }

  // The method's response as the UI pipe server gets it.
  ui::Envelope Dispatch(const std::string& method, const std::string& parameters) {
    UiAnswer answer = DispatchUiRequest(*runtime_, method, parameters);
    EXPECT_TRUE(answer.routed);
    EXPECT_TRUE(answer.rawPayload.empty());
    return answer.response;
  }
};

}  // namespace quill::testing
