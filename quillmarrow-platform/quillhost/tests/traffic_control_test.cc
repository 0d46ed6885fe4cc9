// Traffic of a scenario process through quillhost's control requests: the
// simulated network, the machine's engine and a test callout that pends the
// connection until the test completes it.
#include "quillhost/traffic_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/filtering_engine.h"
#include "platform/kernel_framework.h"
#include "platform/kernel_wfp.h"
#include "quillhost/tests/ask_callout.h"

namespace quill::host {
namespace {

using namespace platform;
using namespace platform::kernel;
using nlohmann::json;

class TrafficControlTest : public ::testing::Test {
 protected:
  TrafficControlTest() {
    WfpSessionOptions dynamic;
    dynamic.flags = FWPM_SESSION_FLAG_DYNAMIC;
    EXPECT_EQ(EngineOpen(RPC_C_AUTHN_WINNT, &dynamic, &session_), STATUS_SUCCESS);
    CalloutRegistration registration{kAskCallout, 0, &AskClassify, nullptr, nullptr};
    std::uint32_t id = 0;
    EXPECT_EQ(CalloutRegister(&device_, &registration, &id), STATUS_SUCCESS);
    WfpCallout callout;
    callout.calloutKey = kAskCallout;
    callout.displayData.name = u"ask";
    callout.applicableLayer = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    EXPECT_EQ(CalloutAdd(session_, &callout, nullptr), STATUS_SUCCESS);
    WfpFilter filter;
    filter.displayData.name = u"ask";
    filter.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
    filter.action = {FWP_ACTION_CALLOUT_UNKNOWN, kAskCallout};
    EXPECT_EQ(FilterAdd(session_, &filter, nullptr), STATUS_SUCCESS);
  }
  ~TrafficControlTest() override {
    traffic_.reset();
    network_.reset();
    EXPECT_EQ(CalloutUnregisterByKey(&kAskCallout), STATUS_SUCCESS);
    EXPECT_EQ(EngineClose(session_), STATUS_SUCCESS);
    // The next test of the same process starts from the defaults.
    g_ask.pended = nullptr;
    g_ask.reauthAnswer = FWP_ACTION_PERMIT;
  }

  static json Connect(std::uint32_t timeoutMs, std::uint64_t processId = 4100) {
    return {{"processId", processId}, {"kind", "connect"}, {"localAddress", "192.168.1.10"},
            {"localPort", 50000u}, {"remoteAddress", "198.51.100.7"}, {"remotePort", 443u},
            {"timeoutMs", timeoutMs}};
  }

  // Completes the pended operation once the callout has pended it.
  void CompleteWhenPended() {
    for (int i = 0; i < 500 && installed_.PendedOperations() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(installed_.PendedOperations(), 1u);
    std::lock_guard lock(g_ask.mutex);
    CompleteOperation(g_ask.pended, nullptr);
  }

  FilteringEngine engine_;
  ScopedFilteringEngine installed_{engine_};
  std::optional<SimulatedNetwork> network_{std::in_place};
  ProcessTable processes_{{{4100, u"C:\\Apps\\A.exe", "S-1-5-21-1-2-3-1001", {}, {}, ""}}, {}};
  std::optional<TrafficControl> traffic_{std::in_place, *network_, processes_, installed_};
  DeviceObject device_;
  WfpHandle session_ = 0;
};

TEST_F(TrafficControlTest, APendedConnectionIsAnsweredWhenItIsDecided) {
  for (const std::uint32_t answer : {FWP_ACTION_PERMIT, FWP_ACTION_BLOCK}) {
    g_ask.reauthAnswer = answer;
    auto reply = std::async(std::launch::async, [&] { return traffic_->Connect(Connect(5000)); });
    CompleteWhenPended();
    const json done = reply.get();
    EXPECT_EQ(done.value("error", 1u), 0u);
    EXPECT_EQ(done.value("outcome", ""), answer == FWP_ACTION_PERMIT ? "permitted" : "blocked");
    EXPECT_TRUE(done.value("pended", false));
    EXPECT_TRUE(done.value("reauthorized", false));
    if (answer == FWP_ACTION_PERMIT) {
      EXPECT_EQ(traffic_->Close({{"connectionId", done.at("connectionId")}}).value("error", 1u), 0u);
    }
  }
  EXPECT_EQ(g_ask.processPath, u"\\device\\harddiskvolume3\\apps\\a.exe");
}

TEST_F(TrafficControlTest, AConnectionWithoutImagePathCarriesNoProcessPath) {
  json request = Connect(5000);
  request["withoutImagePath"] = true;
  auto reply = std::async(std::launch::async, [&] { return traffic_->Connect(request); });
  CompleteWhenPended();
  EXPECT_EQ(reply.get().value("outcome", ""), "permitted");
  EXPECT_EQ(g_ask.processPath, u"(none)");
  request["withoutImagePath"] = "yes";
  EXPECT_EQ(traffic_->Connect(request).value("error", 0u), ERROR_INVALID_PARAMETER);
}

TEST_F(TrafficControlTest, AConnectionStillWaitingWhenTheTimeRunsOutSaysSo) {
  const json waiting = traffic_->Connect(Connect(10));
  EXPECT_EQ(waiting.value("outcome", ""), "waiting");
  EXPECT_TRUE(waiting.value("pended", false));
  CompleteWhenPended();

  EXPECT_EQ(traffic_->Connect(Connect(10, 77)).value("error", 0u), ERROR_NOT_FOUND);
  json bad = Connect(10);
  bad["kind"] = "teleport";
  EXPECT_EQ(traffic_->Connect(bad).value("error", 0u), ERROR_INVALID_PARAMETER);
  bad = Connect(10);
  bad["remoteAddress"] = "198.51.100";
  EXPECT_EQ(traffic_->Connect(bad).value("error", 0u), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(traffic_->Close({{"connectionId", 999u}}).value("error", 0u), ERROR_INVALID_PARAMETER);
}

// A connect is never reinjected; the count names known connections only.
TEST_F(TrafficControlTest, InjectedReceivesAreCountedForAKnownConnectionOnly) {
  auto reply = std::async(std::launch::async, [&] { return traffic_->Connect(Connect(5000)); });
  CompleteWhenPended();
  const json done = reply.get();
  ASSERT_EQ(done.value("outcome", ""), "permitted");
  const json counted = traffic_->InjectedReceives({{"connectionId", done.at("connectionId")}});
  EXPECT_EQ(counted.value("error", 1u), 0u);
  EXPECT_EQ(counted.value("injectedReceives", 1u), 0u);
  for (const json& bad : {json{{"connectionId", 999u}}, json{{"connectionId", "one"}}, json::object()})
    EXPECT_EQ(traffic_->InjectedReceives(bad).value("error", 0u), ERROR_INVALID_PARAMETER) << bad.dump();
}

TEST_F(TrafficControlTest, AProcessStartedLaterConnectsAndAnEndedOneIsUnknown) {
  ASSERT_EQ(processes_.Add({4200, u"C:\\Apps\\B.exe", "S-1-5-21-1-2-3-1001", {}, {}, ""}), ERROR_SUCCESS);
  EXPECT_EQ(traffic_->Connect(Connect(10, 4200)).value("outcome", ""), "waiting");
  CompleteWhenPended();
  installed_.WaitForWorkerIdle();  // the reauthorization has run
  EXPECT_EQ(g_ask.processPath, u"\\device\\harddiskvolume3\\apps\\b.exe");

  ASSERT_EQ(processes_.Remove(4200), ERROR_SUCCESS);
  EXPECT_EQ(traffic_->Connect(Connect(10, 4200)).value("error", 0u), ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace quill::host
