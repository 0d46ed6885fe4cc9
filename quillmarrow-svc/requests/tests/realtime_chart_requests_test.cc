// The traffic frames and the connection-chart switch on a running runtime
// over a scripted driver that keeps per-second charts.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/tests/raw_payload_bytes.h"
#include "common/tests/service_data_folder.h"
#include "host/runtime_statistics.h"
#include "host/tests/firewall_road_fixture.h"
#include "host/tests/runtime_fixture.h"
#include "host/tests/scripted_traffic_driver.h"
#include "platform/error.h"
#include "platform/manual_clock.h"
#include "requests/statistics_requests.h"

namespace quill::testing {
namespace {

constexpr std::int64_t kNow = 1767269130;  // Unix second of the requests
constexpr std::int64_t kLast = kNow - 1;   // the newest whole second
constexpr std::int64_t kNowFileTime = kNow * 10'000'000 + platform::kFileTimeUnixEpoch + 5'000'000;
constexpr std::uint64_t kTo1601 = 11644473600;

std::uint64_t U64At(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
  return value;
}

// A traffic frame read by its offsets.
struct Frame {
  explicit Frame(const std::vector<std::uint8_t>& bytes)
      : flags(GetU32(bytes, 16)),
        count(GetU32(bytes, 20)),
        serverTimeMs(static_cast<std::int64_t>(U64At(bytes, 32))),
        firstSecond(static_cast<std::int64_t>(U64At(bytes, 40))),
        rates{U64At(bytes, 48), U64At(bytes, 56), U64At(bytes, 64), U64At(bytes, 72)} {
    EXPECT_EQ(GetU32(bytes, 12), bytes.size());
    EXPECT_EQ(bytes.size(), 80u + 32u * count);
    for (std::size_t i = 0; i < 4u * count; ++i) samples.push_back(U64At(bytes, 80 + 8 * i));
  }
  // Sample of `series` in Unix second `second`; 0 outside the frame.
  std::uint64_t At(std::uint32_t series, std::int64_t second) const {
    if (second < firstSecond || second >= firstSecond + count) return 0;
    return samples[series * count + static_cast<std::size_t>(second - firstSecond)];
  }

  std::uint32_t flags;
  std::uint32_t count;
  std::int64_t serverTimeMs;
  std::int64_t firstSecond;
  std::uint64_t rates[4];
  std::vector<std::uint64_t> samples;
};

// The node snapshot header's zone totals with the given rates.
struct ZoneRates {
  QUILL_COUNTERS local{};
  QUILL_COUNTERS internet{};
};

class TrafficChartRuntimeTest : public RuntimeTest {
 protected:
  TrafficChartRuntimeTest() { clock_.SetSystemTime(kNowFileTime); }

  void Start(const std::string& configYaml = {}) {
    if (!configYaml.empty()) {
      machine_.MakeFolder(kDataFolder);
      machine_.WriteFile(ConfigFile(), configYaml);
    }
    InstallDriver();
    device_.On(IOCTL_QUILL_GET_NODE_DATA, [this](const ScriptedCall& call) { return WithRates(driver_.Answer(call)); });
    device_.On(IOCTL_QUILL_GET_CHART_RANGE, [this](const ScriptedCall& call) { return charts_.Answer(call); });
    MakeRuntime(Components());
    StartRunning();
  }

  RuntimeComponents Components() {
    RuntimeComponents components;
    components.statistics = std::make_unique<RuntimeStatistics>();
    auto ui = std::make_unique<RecordingUiPipeServer>();
    ui_ = ui.get();
    components.uiPipeServer = std::move(ui);
    return components;
  }

  StatisticsReply Ask(StatisticsRequest request, const std::string& json) {
    return ServeStatisticsRequest(*runtime_, request, json).value_or(StatisticsReply{});
  }
  Frame Overview(const std::string& json) {
    return Frame(testing::JoinedBytes(Ask(StatisticsRequest::OverviewGetTrafficSnapshot, json).rawPayload));
  }
  Frame Chart(const std::string& json) {
    return Frame(testing::JoinedBytes(Ask(StatisticsRequest::RealtimeChart, json).rawPayload));
  }
  std::string SetCharts(bool on) {
    return Ask(StatisticsRequest::RealtimeSetChartSettings, on ? R"({"enabled":true})" : R"({"enabled":false})")
        .message;
  }

  // The afterSecond of each chart range query, in seconds since 1601.
  std::vector<std::uint64_t> AskedAfter() const {
    std::vector<std::uint64_t> after;
    for (const ScriptedCall& call : device_.CallsOf(IOCTL_QUILL_GET_CHART_RANGE)) after.push_back(U64At(call.input, 32));
    return after;
  }

  std::u16string ConfigFile() const { return std::u16string(kDataFolder) + u"\\quillsvc-config.yaml"; }
  std::string ConfigText() const { return machine_.ReadFile(ConfigFile()); }

  ScriptedAnswer WithRates(ScriptedAnswer answer) {
    if (answer.output.size() >= sizeof(QUILL_NODE_SNAPSHOT)) {
      std::memcpy(answer.output.data() + offsetof(QUILL_NODE_SNAPSHOT, localTotals), &rates_.local,
                  sizeof(QUILL_COUNTERS));
      std::memcpy(answer.output.data() + offsetof(QUILL_NODE_SNAPSHOT, internetTotals), &rates_.internet,
                  sizeof(QUILL_COUNTERS));
    }
    return answer;
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  // Applications 1 and 2 are one program, so one identity; 3 another.
  ScriptedTrafficDriver driver_{{u"\\Device\\HarddiskVolume3\\Apps\\one.exe", u"\\Device\\HarddiskVolume3\\Apps\\one.exe",
                                 u"\\Device\\HarddiskVolume3\\Apps\\two.exe"}};
  ScriptedCharts charts_;
  ZoneRates rates_;
  RecordingUiPipeServer* ui_ = nullptr;
};

TEST_F(TrafficChartRuntimeTest, AFullOverviewWindowIsFlaggedAsReplacingWithTheDriversSecondsAndFreshRates) {
  charts_.AddBytes(1, 0, kLast, {1, 2, 3, 4});
  charts_.AddBytes(1, 0, kLast - 299, {5, 6, 7, 8});
  charts_.AddBytes(1, 0, kLast - 300, {9, 9, 9, 9});  // before the window
  const std::int64_t now = kNowFileTime;
  rates_.local.rate[0] = 100;
  rates_.local.rateTime[0] = now - 49'999'999;
  rates_.local.rate[1] = 200;
  rates_.local.rateTime[1] = now - 50'000'000;  // 5 s old: stale
  rates_.internet.rate[0] = 300;
  rates_.internet.rateTime[0] = now + 10;
  rates_.internet.rate[1] = 400;
  rates_.internet.rateTime[1] = 0;
  Start();
  const Frame frame = Overview("{}");
  EXPECT_EQ(frame.flags, 0x3u);
  EXPECT_EQ(frame.count, 300u);
  EXPECT_EQ(frame.firstSecond, kLast - 299);
  EXPECT_EQ(frame.serverTimeMs, kNow * 1000 + 500);
  EXPECT_EQ(frame.At(3, kLast), 4u);
  EXPECT_EQ(frame.At(0, kLast - 299), 5u);
  EXPECT_EQ(frame.samples[1 * 300 + 0], 6u);
  EXPECT_EQ(frame.At(1, kLast - 1), 0u);
  EXPECT_EQ((std::vector<std::uint64_t>(frame.rates, frame.rates + 4)), (std::vector<std::uint64_t>{100, 0, 300, 0}));
  EXPECT_EQ(AskedAfter(), std::vector<std::uint64_t>{0});
}

TEST_F(TrafficChartRuntimeTest, AnIncrementalOverviewGetsTheLaterSecondsOrTheDriversResetAsItIs) {
  charts_.AddBytes(1, 0, kLast, {1, 2, 3, 4});
  Start();
  const Frame later = Overview(R"({"afterBucketSecond":)" + std::to_string(kLast - 2) + "}");
  EXPECT_EQ(later.flags, 0x1u);
  EXPECT_EQ(later.count, 2u);
  EXPECT_EQ(later.firstSecond, kLast - 1);
  EXPECT_EQ(later.At(2, kLast), 3u);

  charts_.ResetNext();
  const Frame reset = Overview(R"({"afterBucketSecond":)" + std::to_string(kLast - 2) + "}");
  EXPECT_EQ(reset.flags, 0x3u);
  EXPECT_EQ(reset.count, 300u);
  EXPECT_EQ(reset.At(2, kLast), 3u);
  // The reset reply is passed on: nothing is asked again.
  const std::uint64_t after = static_cast<std::uint64_t>(kLast - 2) + kTo1601;
  EXPECT_EQ(AskedAfter(), (std::vector<std::uint64_t>{after, after}));

  EXPECT_EQ(Overview(R"({"afterBucketSecond":9223372036854775807})").flags, 0x3u);
  EXPECT_THROW(Overview(R"({"afterBucketSecond":-1})"), std::invalid_argument);
}

TEST_F(TrafficChartRuntimeTest, WithoutTheDriverTheOverviewHasNoWindowAndNoRates) {
  InstallDriver();
  MakeRuntime(Components());  // not started: the device stays closed
  const Frame frame = Overview(R"({"afterBucketSecond":5})");
  EXPECT_EQ(frame.flags, 0u);
  EXPECT_EQ(frame.count, 0u);
  EXPECT_EQ(frame.firstSecond, 0);
  EXPECT_EQ((std::vector<std::uint64_t>(frame.rates, frame.rates + 4)), (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

TEST_F(TrafficChartRuntimeTest, AnIncrementalChartTheDriverCannotContinueIsAskedAgainInFull) {
  charts_.AddBytes(1, 0, kLast - 100, {7, 0, 0, 0});
  Start();
  charts_.ResetNext();
  const Frame frame = Chart(R"({"afterBucketSecond":)" + std::to_string(kLast - 3) + "}");
  EXPECT_EQ(frame.flags, 0x3u);
  EXPECT_EQ(frame.count, 300u);
  EXPECT_EQ(frame.At(0, kLast - 100), 7u);
  EXPECT_EQ(AskedAfter(), (std::vector<std::uint64_t>{static_cast<std::uint64_t>(kLast - 3) + kTo1601, 0}));
  EXPECT_EQ(frame.rates[0] + frame.rates[1] + frame.rates[2] + frame.rates[3], 0u);

  const Frame later = Chart(R"({"afterBucketSecond":)" + std::to_string(kLast - 1) + "}");
  EXPECT_EQ(later.flags, 0x1u);
  EXPECT_EQ(later.count, 1u);
}

TEST_F(TrafficChartRuntimeTest, TheDriverAppsOfOneIdentityAreSummedPerSecond) {
  Start();
  runtime_->SyncAppRegistry();
  // Driver applications 1-3, by appId.
  std::map<std::uint32_t, DriverAppIdentity> byId;
  for (const DriverAppIdentity& app : runtime_->Device().GetKnownApps()) byId[app.appId] = app;
  ASSERT_TRUE(byId.count(1) && byId.count(2) && byId.count(3));
  const DriverAppIdentity apps[] = {byId[1], byId[2], byId[3]};
  ASSERT_EQ(apps[0].appIdentityDbId, apps[1].appIdentityDbId);
  ASSERT_NE(apps[0].appIdentityDbId, apps[2].appIdentityDbId);
  charts_.AddBytes(2, apps[0].appId, kLast, {1, 10, 100, 1000});
  charts_.AddBytes(2, apps[1].appId, kLast, {2, 20, 200, 2000});
  charts_.AddBytes(2, apps[1].appId, kLast - 5, {4, 0, 0, 0});
  charts_.AddBytes(2, apps[2].appId, kLast, {9, 9, 9, 9});

  const Frame frame = Chart(R"({"appIdentityId":)" + std::to_string(apps[0].appIdentityDbId) + "}");
  EXPECT_EQ(frame.flags, 0x3u);
  EXPECT_EQ(frame.count, 300u);
  EXPECT_EQ(frame.firstSecond, kLast - 299);
  EXPECT_EQ((std::vector<std::uint64_t>{frame.At(0, kLast), frame.At(1, kLast), frame.At(2, kLast), frame.At(3, kLast)}),
            (std::vector<std::uint64_t>{3, 30, 300, 3000}));
  EXPECT_EQ(frame.At(0, kLast - 5), 4u);
}

TEST_F(TrafficChartRuntimeTest, AnIdentityWithoutDriverAppsGetsNoWindow) {
  charts_.AddBytes(1, 0, kLast, {1, 1, 1, 1});
  Start();
  const Frame frame = Chart(R"({"appIdentityId":987654})");
  EXPECT_EQ(frame.flags, 0u);
  EXPECT_EQ(frame.count, 0u);
  EXPECT_TRUE(AskedAfter().empty());
}

TEST_F(TrafficChartRuntimeTest, FlowChartsAreServedOnlyOnceTheSwitchIsOnAndTheSwitchIsSavedPushedAndAnnounced) {
  charts_.AddBytes(4, 77, kLast, {5, 6, 7, 8});
  Start();
  EXPECT_EQ(Ask(StatisticsRequest::RealtimeGetChartSettings, "{}").message, R"({"enabled":false})");
  const Frame off = Chart(R"({"flowId":"77"})");
  EXPECT_EQ(off.flags, 0u);
  EXPECT_EQ(off.count, 0u);
  EXPECT_TRUE(AskedAfter().empty());

  ui_->TakeAll();
  const std::size_t pushes = device_.CallsOf(IOCTL_QUILL_SET_CONFIG).size();
  EXPECT_EQ(SetCharts(true), R"({"enabled":true})");
  EXPECT_NE(ConfigText().find("cnnChartsEnabled: true\n"), std::string::npos) << ConfigText();
  EXPECT_EQ(device_.CallsOf(IOCTL_QUILL_SET_CONFIG).size(), pushes + 1);
  const std::vector<std::string> changes = ui_->Take("state.changed");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_NE(changes[0].find(R"("domain":"settings")"), std::string::npos) << changes[0];
  EXPECT_NE(changes[0].find(R"("connectionChartsEnabled")"), std::string::npos) << changes[0];
  EXPECT_EQ(Ask(StatisticsRequest::RealtimeGetChartSettings, "{}").message, R"({"enabled":true})");

  const Frame on = Chart(R"({"flowId":"77"})");
  EXPECT_EQ(on.flags, 0x3u);
  EXPECT_EQ(on.At(3, kLast), 8u);
  EXPECT_THROW(Ask(StatisticsRequest::RealtimeSetChartSettings, R"({"enabled":1})"), std::invalid_argument);
}

TEST_F(TrafficChartRuntimeTest, AFailedPushRestoresTheConfigurationFileAndFails) {
  Start();
  EXPECT_EQ(SetCharts(false), R"({"enabled":false})");  // the file as the service writes it
  const std::string before = ConfigText();
  ASSERT_NE(before.find("cnnChartsEnabled: false\n"), std::string::npos) << before;
  device_.On(IOCTL_QUILL_SET_CONFIG,
             [](const ScriptedCall&) { return ScriptedAnswer{platform::STATUS_DEVICE_NOT_READY, 0, {}}; });
  ui_->TakeAll();
  EXPECT_THROW(SetCharts(true), platform::HresultError);
  EXPECT_EQ(ConfigText(), before);
  EXPECT_FALSE(runtime_->CurrentConfig().cnnChartsEnabled);
  EXPECT_TRUE(ui_->Take("state.changed").empty());
  EXPECT_EQ(Ask(StatisticsRequest::RealtimeGetChartSettings, "{}").message, R"({"enabled":false})");
}

}  // namespace
}  // namespace quill::testing
