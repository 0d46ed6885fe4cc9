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
#include <vector>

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

// What a callout at two discard layers saw: each classify's layer,
// discard metadata and process id.
struct SeenDiscard {
  Guid layer;
  DiscardMetadata discard;
  std::uint64_t processId = 0;
};
std::mutex g_discardsMutex;
std::vector<SeenDiscard> g_discards;  // g_discardsMutex

// One callout key per layer: a callout applies to one layer.
constexpr Guid kDiscardCallouts[] = {
    {0x5B1C0E2A, 0x11D2, 0x4E6F, {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x11}},
    {0x5B1C0E2A, 0x11D2, 0x4E6F, {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x12}},
};
constexpr Guid kDiscardLayers[] = {FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD, FWPM_LAYER_ALE_AUTH_CONNECT_V6_DISCARD};

void RecordDiscard(const WfpClassifyRequest* values, const IncomingMetadataValues* meta, NetBufferList*, const void*,
                   const WfpClassifyFilter*, std::uint64_t, WfpClassifyOut*) {
  std::lock_guard lock(g_discardsMutex);
  g_discards.push_back({values->layerKey, meta->discardMetadata,
                        HasMetadata(meta, FWPS_METADATA_FIELD_PROCESS_ID) ? meta->processId : 0});
}

// The `discard` request on an engine whose discard layers carry a
// recording callout.
class DiscardControlTest : public TrafficControlTest {
 protected:
  DiscardControlTest() {
    for (int i = 0; i < 2; ++i) {
      CalloutRegistration registration{kDiscardCallouts[i], 0, &RecordDiscard, nullptr, nullptr};
      std::uint32_t id = 0;
      EXPECT_EQ(CalloutRegister(&device_, &registration, &id), STATUS_SUCCESS);
      WfpCallout callout;
      callout.calloutKey = kDiscardCallouts[i];
      callout.displayData.name = u"discards";
      callout.applicableLayer = kDiscardLayers[i];
      EXPECT_EQ(CalloutAdd(session_, &callout, nullptr), STATUS_SUCCESS);
      WfpFilter filter;
      filter.displayData.name = u"discards";
      filter.layerKey = kDiscardLayers[i];
      filter.action = {FWP_ACTION_CALLOUT_INSPECTION, kDiscardCallouts[i]};
      EXPECT_EQ(FilterAdd(session_, &filter, nullptr), STATUS_SUCCESS);
    }
  }
  ~DiscardControlTest() override {
    for (const Guid& key : kDiscardCallouts) EXPECT_EQ(CalloutUnregisterByKey(&key), STATUS_SUCCESS);
    std::lock_guard lock(g_discardsMutex);
    g_discards.clear();
  }
  static std::vector<SeenDiscard> Seen() {
    std::lock_guard lock(g_discardsMutex);
    return g_discards;
  }
};

TEST_F(DiscardControlTest, DiscardsAreClassifiedAtTheLayerOfTheirKindAndVersion) {
  const json inbound{{"layer", "inboundTransport"}, {"localAddress", "192.168.1.10"}, {"localPort", 22u},
                     {"remoteAddress", "192.168.1.50"}, {"remotePort", 40000u}, {"discardModule", 2u},
                     {"discardReason", 7u}, {"filterId", 4294967301ull}, {"count", 3u}, {"packetBytes", 40u}};
  const json done = traffic_->Discard(inbound);
  EXPECT_EQ(done.value("error", 1u), 0u);
  EXPECT_EQ(done.value("classified", 0u), 3u);
  const json connect{{"layer", "connect"}, {"ipVersion", 6u}, {"localAddress", "fe80::10"}, {"localPort", 50000u},
                     {"remoteAddress", "2001:db8::7"}, {"remotePort", 443u}, {"filterId", 9u}, {"processId", 4100u}};
  EXPECT_EQ(traffic_->Discard(connect).value("classified", 0u), 1u);
  const std::vector<SeenDiscard> seen = Seen();
  ASSERT_EQ(seen.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].layer, FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD);
    EXPECT_EQ(seen[i].discard.discardModule, 2u);
    EXPECT_EQ(seen[i].discard.discardReason, 7u);
    EXPECT_EQ(seen[i].discard.filterId, 4294967301ull);
  }
  EXPECT_EQ(seen[3].layer, FWPM_LAYER_ALE_AUTH_CONNECT_V6_DISCARD);
  EXPECT_EQ(seen[3].processId, 4100u);
  EXPECT_EQ(seen[3].discard.filterId, 9u);
}

TEST_F(DiscardControlTest, AMalformedDiscardIsRefusedAndClassifiesNothing) {
  const json base{{"layer", "inboundTransport"}, {"localAddress", "192.168.1.10"}, {"remoteAddress", "192.168.1.50"}};
  struct Case {
    const char* field;
    json value;
    std::uint32_t error;
  };
  const Case cases[] = {
      {"layer", "outboundTransport", ERROR_INVALID_PARAMETER}, {"layer", 3, ERROR_INVALID_PARAMETER},
      {"count", 0u, ERROR_INVALID_PARAMETER},                  {"count", 100001u, ERROR_INVALID_PARAMETER},
      {"remoteAddress", "1.2.3.4.5", ERROR_INVALID_PARAMETER}, {"ipVersion", 5u, ERROR_INVALID_PARAMETER},
      {"localPort", 70000u, ERROR_INVALID_PARAMETER},          {"filterId", "nine", ERROR_INVALID_PARAMETER},
      {"processId", 77u, ERROR_NOT_FOUND},
  };
  for (const Case& c : cases) {
    json request = base;
    request[c.field] = c.value;
    EXPECT_EQ(traffic_->Discard(request).value("error", 0u), c.error) << request.dump();
  }
  EXPECT_EQ(traffic_->Discard(json::object()).value("error", 0u), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(Seen().empty());
}

}  // namespace
}  // namespace quill::host
