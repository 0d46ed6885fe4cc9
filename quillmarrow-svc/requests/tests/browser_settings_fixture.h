// A running runtime for the browser ingest and the settings requests: a
// recording UI pipe, a counting discovery slot, the fake statistics and a
// manual clock.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/tests/firewall_road_fixture.h"
#include "host/tests/runtime_fixture.h"
#include "platform/manual_clock.h"

namespace quill::testing {

inline constexpr char16_t kConfigFile[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml";

// Counts how often the runtime applied the passive discovery setting.
class CountingDiscovery final : public DiscoveryComponent {
 public:
  void ConfigureActiveDiscovery(const ActiveDiscoverySettings&) override {}
  void ApplyPassiveDiscoveryState(ServiceRuntime&) override { ++applied; }
  bool PassiveListenerRunning() const override { return false; }
  void StopPassiveListener() override {}
  void LocalDeviceLoop(ServiceRuntime& runtime) override { WaitForStop(runtime); }
  void LocalDiscoveryLoop(ServiceRuntime& runtime) override { WaitForStop(runtime); }
  void WakeDiscoveryQueue() override {}
  std::atomic<int> applied{0};
};

class BrowserSettingsTest : public RuntimeTest {
 protected:
  void Start(const std::string& configYaml = {}) {
    if (!configYaml.empty()) {
      machine_.MakeFolder(u"C:\\ProgramData\\Tallowmere\\Quillmarrow");
      machine_.WriteFile(kConfigFile, configYaml);
    }
    InstallDriver();
    RuntimeComponents components;
    auto pipe = std::make_unique<RecordingUiPipeServer>();
    pipe_ = pipe.get();
    components.uiPipeServer = std::move(pipe);
    auto discovery = std::make_unique<CountingDiscovery>();
    discovery_ = discovery.get();
    components.discovery = std::move(discovery);
    auto statistics = std::make_unique<FakeStatistics>([] {});
    statistics_ = statistics.get();
    components.statistics = std::move(statistics);
    MakeRuntime(std::move(components));
    StartRunning();
    pipe_->Take("state.changed");
  }

  // success and message of `method`.
  std::pair<bool, std::string> Call(const std::string& method, const std::string& json) {
    const UiAnswer answer = DispatchUiRequest(*runtime_, method, json);
    EXPECT_TRUE(answer.routed) << method;
    return {answer.response.success, answer.response.message};
  }

  std::string SavedConfigText() { return machine_.ReadFile(kConfigFile); }

  platform::ManualClock clock_;
  platform::ScopedClockOverride useClock_{clock_};
  RecordingUiPipeServer* pipe_ = nullptr;
  CountingDiscovery* discovery_ = nullptr;
  FakeStatistics* statistics_ = nullptr;
};

}  // namespace quill::testing
