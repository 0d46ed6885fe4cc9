// The "local_devices." methods against a running runtime with the device
// inventory, a recording UI pipe and an empty simulated local network.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/discovery_component.h"
#include "host/local_device_inventory.h"
#include "platform/local_network.h"
#include "requests/tests/browser_settings_fixture.h"

namespace quill::testing {
namespace {

using namespace std::chrono_literals;

class LocalDeviceRequestsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    InstallDriver();
    RuntimeComponents components;
    auto pipe = std::make_unique<RecordingUiPipeServer>();
    pipe_ = pipe.get();
    components.uiPipeServer = std::move(pipe);
    components.discovery = MakeDiscoveryComponent();
    components.statistics = std::make_unique<FakeStatistics>([] {});
    MakeRuntime(std::move(components));
    StartRunning();
  }
  void TearDown() override { StopAndWait(); }

  std::pair<bool, std::string> Call(const std::string& method, const std::string& json = "{}") {
    const UiAnswer answer = DispatchUiRequest(*runtime_, method, json);
    EXPECT_TRUE(answer.routed) << method;
    return {answer.response.success, answer.response.message};
  }
  // A device with a hardware address on interface 7 at 192.168.7.`host`.
  void StoreDevice(std::uint8_t host) {
    LocalDeviceDetection d;
    d.source = "neighborCache";
    d.reason = "statsSweep";
    d.detectionTime = SystemClockToUnixSeconds(SystemClockNow());
    d.evidenceLevel = 90;
    d.interfaceIndex = 7;
    d.addressFamily = 4;
    d.ipAddr = {192, 168, 7, host};
    d.hasMac = true;
    d.macAddr = {0x00, 0x11, 0x32, 0x01, 0x02, host};
    d.macLength = 6;
    d.confirmsAddressBinding = true;
    ASSERT_TRUE(runtime_->LocalDevices()->StoreLocalDeviceDetections({d}));
  }
  static std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  platform::ScopedLocalNetwork network_{{}};
  RecordingUiPipeServer* pipe_ = nullptr;
};

TEST_F(LocalDeviceRequestsTest, ListClampsItsLimitAndCountsWhatItLists) {
  for (std::uint8_t host = 20; host < 23; ++host) StoreDevice(host);
  struct Case {
    const char* json;
    std::size_t devices;
  } cases[] = {{R"({"limit":0})", 1}, {R"({"limit":5000})", 3}, {R"({"limit":-5})", 1}, {"{}", 3}};
  for (const Case& c : cases) {
    const auto [ok, reply] = Call("local_devices.list", c.json);
    ASSERT_TRUE(ok) << reply;
    EXPECT_EQ(Count(reply, "\"firstSeen\""), c.devices) << c.json;
    EXPECT_NE(reply.find("\"totalCount\":" + std::to_string(c.devices)), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"lastScan\":null"), std::string::npos);
    EXPECT_NE(reply.find("\"composePending\":false"), std::string::npos);
  }
  const auto [ok, reply] = Call("local_devices.list", R"({"limit":1})");
  EXPECT_NE(reply.find("\"mac\":\"00:11:32:01:02:"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"ip\":\"192.168.7."), std::string::npos) << reply;
}

TEST_F(LocalDeviceRequestsTest, SummaryCountsTheStoredDevices) {
  StoreDevice(30);
  const auto [ok, reply] = Call("local_devices.get_summary");
  ASSERT_TRUE(ok);
  EXPECT_NE(reply.find("\"totalCount\":1,\"onlineCount\":1"), std::string::npos) << reply;
}

TEST_F(LocalDeviceRequestsTest, DetailOfAnUnknownOrMissingIdFails) {
  for (const char* json : {R"({"id":0})", R"({"id":-3})", R"({"id":999})", "{}"}) {
    const auto [ok, reply] = Call("local_devices.get_detail", json);
    EXPECT_FALSE(ok) << json;
    EXPECT_EQ(reply, "local device not found") << json;
  }
}

TEST_F(LocalDeviceRequestsTest, DetailShowsTheDeviceAndItsBinding) {
  StoreDevice(40);
  const auto [listed, list] = Call("local_devices.list");
  const auto idAt = list.find("\"id\":");
  ASSERT_NE(idAt, std::string::npos);
  const std::string id = list.substr(idAt + 5, list.find(',', idAt) - idAt - 5);
  const auto [ok, reply] = Call("local_devices.get_detail", "{\"id\":" + id + "}");
  ASSERT_TRUE(ok) << reply;
  EXPECT_TRUE(reply.starts_with("{\"device\":{")) << reply;
  EXPECT_NE(reply.find("\"securityEvents\":["), std::string::npos);
  EXPECT_EQ(reply.find("\"binding\":null"), std::string::npos) << reply;
}

TEST_F(LocalDeviceRequestsTest, RecentEndpointsClampTheirLimit) {
  const auto [ok, reply] = Call("local_devices.list_recent_endpoints", R"({"limit":-5})");
  ASSERT_TRUE(ok);
  EXPECT_NE(reply.find("\"endpoints\":[]"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"capacity\":2048"), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"retentionSeconds\":1800"), std::string::npos) << reply;
}

TEST_F(LocalDeviceRequestsTest, TryHardRefusesWithItsOwnSentences) {
  struct Case {
    const char* json;
    const char* reply;
  } cases[] = {
      {R"({"startAddress":"192.168.1.1"})", "TryHard range scan requires both startAddress and endAddress."},
      {R"({"startAddress":"fe80::1","endAddress":"192.168.1.2"})",
       "TryHard range scan accepts IPv4 startAddress and endAddress only."},
      {R"({"startAddress":"192.168.1.10","endAddress":"192.168.1.1"})",
       "TryHard range scan startAddress must be less than or equal to endAddress."},
      {R"({"startAddress":"8.8.8.0","endAddress":"8.8.8.10"})",
       "TryHard range scan is limited to private/local IPv4 ranges."},
      {R"({"startAddress":"192.168.1.1","endAddress":"192.168.1.11","maxHosts":10})",
       "TryHard range scan exceeds maxHosts (10)."},
  };
  for (const Case& c : cases) {
    const auto [ok, reply] = Call("local_devices.try_hard_discovery", c.json);
    EXPECT_FALSE(ok) << c.json;
    EXPECT_EQ(reply, c.reply) << c.json;
  }
}

TEST_F(LocalDeviceRequestsTest, TryHardTakesTimeoutMsOverProbeTimeoutAndRefusesASign) {
  const auto [ok, reply] = Call("local_devices.try_hard_discovery",
                                R"({"startAddress":"192.168.7.1","endAddress":"192.168.7.2","timeoutMs":500,)"
                                R"("probeTimeoutMs":900,"maxHosts":-5})");
  ASSERT_TRUE(ok) << reply;
  EXPECT_EQ(reply, "TryHard local-device discovery queued.");
  std::optional<LocalDiscoveryRun> run;
  for (int i = 0; i < 3000 && !(run && run->status != "running"); ++i) {
    run = runtime_->Database().GetLatestLocalDiscoveryRun();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(run);
  EXPECT_EQ(run->probeTimeoutMs, 500);
  EXPECT_EQ(run->maxHosts, 256);
  EXPECT_EQ(run->candidateHostCount, 2);
  EXPECT_EQ(run->status, "completed");
  const auto [listed, list] = Call("local_devices.list");
  EXPECT_NE(list.find("\"lastScan\":{\"id\":" + std::to_string(run->id)), std::string::npos) << list;
  EXPECT_FALSE(pipe_->Take("local_devices.changed").empty());
}

TEST_F(LocalDeviceRequestsTest, ComposeWithNothingToComposeQueuesNothing) {
  const auto [ok, reply] = Call("local_devices.compose", R"({"force":1})");
  EXPECT_TRUE(ok);
  EXPECT_EQ(reply, "{\"queued\":false,\"deviceCount\":0}");
}

TEST_F(LocalDeviceRequestsTest, ASecondComposeFindsTheFirstPending) {
  StoreDevice(50);
  const auto [firstOk, first] = Call("local_devices.compose", R"({"force":1,"active":true})");
  ASSERT_TRUE(firstOk) << first;
  EXPECT_TRUE(first.starts_with("{\"queued\":true,\"pending\":true,\"deviceCount\":1")) << first;
  const auto [secondOk, second] = Call("local_devices.compose", R"({"force":1,"active":true})");
  EXPECT_TRUE(secondOk);
  EXPECT_TRUE(second.starts_with("{\"queued\":false,\"pending\":true")) << second;
}

TEST_F(LocalDeviceRequestsTest, APruneThatMergedNothingPublishesNothing) {
  pipe_->Take("local_devices.changed");
  const auto [ok, reply] = Call("local_devices.prune");
  ASSERT_TRUE(ok);
  EXPECT_EQ(reply,
            "{\"devicesMerged\":0,\"devicesDeleted\":0,\"detectionsMoved\":0,\"detectionsDeleted\":0,"
            "\"addressesMoved\":0,\"rowsDeleted\":0,\"securityEventsMoved\":0}");
  EXPECT_TRUE(pipe_->Take("local_devices.changed").empty());
}

}  // namespace
}  // namespace quill::testing
