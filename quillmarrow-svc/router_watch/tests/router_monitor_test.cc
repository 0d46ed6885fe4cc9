// The router monitor's collection: what is queued when, what a change
// drops, and what is remembered between checks.
#include "router_watch/tests/router_monitor_fixture.h"

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "platform/guid_create.h"
#include "platform/network_change.h"

namespace quill::testing {
namespace {

constexpr char kSshKey[] = "aa:bb:cc:00:11:22|4|192.168.7.1|global|ssh|22";

TEST_F(RouterMonitorTest, WithMonitoringOffTheRoutersAreListedAndStoredButNothingIsProbed) {
  Start();
  AdvanceTo(kRouterHoldOffMs + 1000);
  const nlohmann::json status = Status();
  ASSERT_EQ(status["routers"].size(), 1u) << status.dump();
  EXPECT_EQ(status["routers"][0]["mac"], "aa:bb:cc:00:11:22");
  EXPECT_EQ(status["routers"][0]["addresses"], nlohmann::json::array({"192.168.7.1"}));
  EXPECT_TRUE(status["endpoints"].empty());
  EXPECT_EQ(status["eligible"], 0);
  ASSERT_EQ(status["rememberedRouters"].size(), 1u);
  EXPECT_EQ(status["rememberedRouters"][0]["mac"], "aa:bb:cc:00:11:22");
  EXPECT_TRUE(Stays([&] { return probe_.Calls() == 0; }));
}

TEST_F(RouterMonitorTest, TheFirstTopologyIsCheckedOnlyAfterItsSettlingTime) {
  EnableMonitoring();
  Start();
  const std::string attachment = Status()["endpoints"][0]["last"]["outcome"];
  EXPECT_EQ(attachment, "notChecked");
  AdvanceTo(kRouterHoldOffMs - 1);
  EXPECT_TRUE(Stays([&] { return probe_.Calls() == 0; }));
  // A wait of the topology thread ends 250 ms after it began.
  Advance(kRouterWaitMs);
  ASSERT_TRUE(Eventually([&] { return recorder_.Calls() == 1; }));
  const auto [key, observation] = recorder_.Last();
  EXPECT_EQ(key, kSshKey);
  EXPECT_EQ(observation.tickMs, NowTick());
  EXPECT_EQ(observation.time, platform::FileTimeToUnixSeconds(kStartTime) + static_cast<std::int64_t>(elapsedMs_ / 1000));
  // The attachment is the session's braced GUID and the generation.
  EXPECT_EQ(observation.attachment.front(), '{');
  EXPECT_EQ(observation.attachment.find("}/"), 37u);
  ASSERT_TRUE(Eventually([&] { return changes_ == 1; }));
  const nlohmann::json status = Status();
  EXPECT_EQ(status["endpoints"][0]["last"]["outcome"], "verified");
  EXPECT_EQ(status["endpoints"][0]["last"]["attachment"], observation.attachment);
  EXPECT_EQ(status["pending"], 0);
}

struct RecheckCase {
  const char* name;
  bool recheckSoon;
};

TEST_F(RouterMonitorTest, AnEndpointIsCheckedAgainAfterThirtySecondsOrAfterAboutFiveMinutes) {
  for (const RecheckCase c : {RecheckCase{"soon", true}, RecheckCase{"later", false}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    monitor_ = MakeMonitor();
    EnableMonitoring();
    recorder_.RecheckSoon(c.recheckSoon);
    const std::size_t before = recorder_.Calls();
    Start();
    Advance(kRouterHoldOffMs);
    ASSERT_TRUE(Eventually([&] { return recorder_.Calls() == before + 1; }));
    const std::uint64_t recordedAt = NowTick();
    const std::uint64_t due = RouterNextDue(recordedAt, kSshKey, recorder_.Last().second.tickMs, c.recheckSoon);
    if (c.recheckSoon) {
      EXPECT_EQ(due - recordedAt, 30000u);
    } else {
      EXPECT_GE(due - recordedAt, 290000u);
      EXPECT_LE(due - recordedAt, 310000u);
    }
    Advance(due - recordedAt - 1);
    EXPECT_TRUE(Stays([&] { return probe_.Calls() == before + 1; }));
    Advance(kRouterWaitMs);
    EXPECT_TRUE(Eventually([&] { return recorder_.Calls() == before + 2; }));
  }
}

TEST_F(RouterMonitorTest, TheRecheckSpreadComesFromTheKeyAndTheObservationTick) {
  // FNV-1a 64 of the key followed by the tick in decimal, modulo 20001.
  const std::string text = std::string(kSshKey) + "123456";
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ull;
  }
  EXPECT_EQ(RouterNextDue(1000, kSshKey, 123456, false), 1000 + 290000 + hash % 20001);
  EXPECT_NE(RouterNextDue(1000, kSshKey, 123456, false), RouterNextDue(1000, kSshKey, 123457, false));
  EXPECT_EQ(RouterNextDue(1000, kSshKey, 123456, true), 31000u);
}

TEST_F(RouterMonitorTest, ARouteChangeDuringAProbeCancelsItDropsItsResultAndSettlesAgain) {
  EnableMonitoring();
  Start();
  probe_.Hold();
  AdvanceTo(kRouterHoldOffMs);
  ASSERT_TRUE(Eventually([&] { return probe_.Running() == 1; }));
  const auto changedAt = std::chrono::steady_clock::now();
  platform::RaiseNetworkChange(platform::NetworkChangeKind::Route);
  // The clock stands still: the cancel waits for no timed step of the monitor.
  ASSERT_TRUE(Eventually([&] { return probe_.CancelledCount() == 1; }));
  EXPECT_LT(probe_.CancelledAt() - changedAt, std::chrono::milliseconds(50));
  probe_.Open();
  ASSERT_TRUE(Eventually([&] { return Status()["stabilizing"] == true; }));
  EXPECT_TRUE(Stays([&] { return recorder_.Calls() == 0 && changes_ == 0; }));
  EXPECT_EQ(Status()["pending"], 0);
  Advance(kRouterHoldOffMs - 1);
  EXPECT_TRUE(Stays([&] { return probe_.Calls() == 1; }));
  Advance(kRouterWaitMs);
  EXPECT_TRUE(Eventually([&] { return recorder_.Calls() == 1; }));
}

struct SignatureCase {
  const char* name;
  platform::IpNeighborRow neighbor;
  bool resets;
};

TEST_F(RouterMonitorTest, OnlyARefreshWithANewSignatureResetsTheCollection) {
  const SignatureCase cases[] = {
      {"same routes and MAC, another neighbour state", Neighbor(1, 0x22, platform::NeighborState::Permanent), false},
      {"another MAC", Neighbor(1, 0x23), true},
  };
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    monitor_ = MakeMonitor();
    neighbors_.Replace({Neighbor(1, 0x22)});
    EnableMonitoring();
    const std::size_t before = recorder_.Calls();
    Start();
    Advance(kRouterHoldOffMs);
    ASSERT_TRUE(Eventually([&] { return recorder_.Calls() == before + 1; }));
    neighbors_.Replace({c.neighbor});
    Advance(kRouterRefreshMs);
    ASSERT_TRUE(Eventually([&] {
      const nlohmann::json status = Status();
      return status["endpoints"].size() == 1 && status["endpoints"][0]["mac"] == MacText(c.neighbor.physicalAddress[5]);
    }));
    EXPECT_EQ(Status()["stabilizing"], c.resets);
    // A reset checks again 30 s after it; otherwise the due time stands.
    Advance(kRouterHoldOffMs);
    if (c.resets) {
      EXPECT_TRUE(Eventually([&] { return recorder_.Calls() == before + 2; }));
    } else {
      EXPECT_TRUE(Stays([&] { return recorder_.Calls() == before + 1; }));
    }
  }
}

TEST_F(RouterMonitorTest, AVanishedEndpointLosesItsStateAndItsLateResultLeavesInFlight) {
  EnableMonitoring();
  recorder_.RecheckSoon(true);
  Start();
  AdvanceTo(kRouterHoldOffMs);
  ASSERT_TRUE(Eventually([&] { return recorder_.Calls() == 1; }));
  probe_.Hold();
  Advance(kRouterRecheckSoonMs);
  ASSERT_TRUE(Eventually([&] { return probe_.Running() == 1; }));
  // A stale neighbour without a stored key keeps the router and the
  // signature but gives no endpoint.
  neighbors_.Replace({Neighbor(1, 0x22, platform::NeighborState::Stale)});
  Advance(kRouterRefreshMs);
  ASSERT_TRUE(Eventually([&] { return Status()["endpoints"].empty(); }));
  EXPECT_EQ(Status()["routers"].size(), 1u);
  EXPECT_EQ(Status()["pending"], 1);
  probe_.Open();
  ASSERT_TRUE(Eventually([&] { return Status()["pending"] == 0; }));
  EXPECT_EQ(recorder_.Calls(), 1u);
  EXPECT_EQ(Status()["stabilizing"], false);
  // Back again: no state, no due time, so it is checked at once.
  probe_.Hold();
  neighbors_.Replace({Neighbor(1, 0x22)});
  Advance(kRouterRefreshMs);
  ASSERT_TRUE(Eventually([&] { return Status()["endpoints"].size() == 1; }));
  EXPECT_EQ(Status()["endpoints"][0]["last"]["outcome"], "notChecked");
  probe_.Open();
  EXPECT_TRUE(Eventually([&] { return recorder_.Calls() == 2; }));
}

TEST_F(RouterMonitorTest, AHundredDueEndpointsQueueSixtyFourAndTheRestFollowInRoundRobinOrder) {
  std::vector<platform::IpForwardRow> routes;
  std::vector<platform::IpNeighborRow> neighbors;
  for (std::uint8_t i = 1; i <= 10; ++i) {
    routes.push_back(DefaultRoute(i));
    neighbors.push_back(Neighbor(i, static_cast<std::uint8_t>(0x30 + i)));
  }
  std::vector<RouterServicePort> ports;
  for (std::uint16_t p = 0; p < 5; ++p) {
    ports.push_back({"ssh", static_cast<std::uint16_t>(2200 + p)});
    ports.push_back({"tls", static_cast<std::uint16_t>(4430 + p)});
  }
  routes_.Replace(routes);
  neighbors_.Replace(neighbors);
  EnableMonitoring(ports);
  Start();
  const nlohmann::json first = Status();
  ASSERT_EQ(first["eligible"], 100) << first.dump();
  std::vector<std::string> keys;
  for (const auto& endpoint : first["endpoints"]) keys.push_back(endpoint["key"]);

  probe_.Hold();
  AdvanceTo(kRouterHoldOffMs);
  ASSERT_TRUE(Eventually([&] { return probe_.Running() == 2; }));
  EXPECT_EQ(Status()["pending"], 64) << "64 queued, two of them taken by the workers";
  EXPECT_TRUE(Stays([&] { return probe_.Calls() == 2 && Status()["pending"] == 64; }));
  // The next round tops the queue up to 64 again.
  Advance(kRouterWaitMs);
  ASSERT_TRUE(Eventually([&] { return Status()["pending"] == 66; }));
  EXPECT_EQ(Status()["limitation"], kRouterCapacityWaitText);

  // One probe at a time finishes; the two running are always the next two
  // keys of the round, whichever worker took which.
  for (std::size_t released = 0; released < 100; ++released) {
    const std::size_t running = std::min<std::size_t>(2, 100 - released);
    const std::size_t started = released + running;
    if (started == 67) Advance(kRouterWaitMs);  // the queue ran dry: the next round queues the rest
    ASSERT_TRUE(Eventually([&] { return probe_.Calls() == started && probe_.Running() == static_cast<int>(running); }))
        << "released " << released;
    const std::vector<std::string> probed = probe_.Started();
    EXPECT_EQ(std::set<std::string>(probed.begin(), probed.end()),
              std::set<std::string>(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(started)));
    probe_.ReleaseOne();
  }
  EXPECT_TRUE(Eventually([&] { return recorder_.Calls() == 100 && Status()["pending"] == 0; }));
}

TEST_F(RouterMonitorTest, AFailedChangeRegistrationQueuesNothing) {
  for (const platform::NetworkChangeKind kind :
       {platform::NetworkChangeKind::Route, platform::NetworkChangeKind::Interface}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TearDown();
    monitor_ = MakeMonitor();
    EnableMonitoring();
    platform::FailNextNetworkChangeRegistration(kind, platform::ERROR_NOT_ENOUGH_MEMORY);
    Start();
    Advance(kRouterHoldOffMs + kRouterRefreshMs);
    EXPECT_TRUE(Stays([&] { return probe_.Calls() == 0; }));
    const nlohmann::json status = Status();
    EXPECT_EQ(status["eligible"], 1);
    EXPECT_EQ(status["limitation"], kRouterNotificationsMissingText);
  }
}

TEST_F(RouterMonitorTest, AFailedSaveKeepsTheEndpointOutForFiveMinutesAndSendsNoChange) {
  EnableMonitoring();
  recorder_.Fail(true);
  Start();
  AdvanceTo(kRouterHoldOffMs);
  ASSERT_TRUE(Eventually([&] { return recorder_.Calls() == 1; }));
  ASSERT_TRUE(Eventually([&] { return Status()["pending"] == 0; }));
  EXPECT_EQ(Status()["limitation"], kRouterUnsavedText);
  EXPECT_EQ(Status()["endpoints"][0]["last"]["outcome"], "notChecked");
  EXPECT_EQ(changes_, 0);
  recorder_.Fail(false);
  Advance(kRouterUnsavedRetryMs - 1);
  EXPECT_TRUE(Stays([&] { return recorder_.Calls() == 1; }));
  Advance(kRouterWaitMs);
  ASSERT_TRUE(Eventually([&] { return recorder_.Calls() == 2 && changes_ == 1; }));
  EXPECT_EQ(Status()["limitation"], "");
}

TEST_F(RouterMonitorTest, WhileSuspendedNothingIsQueuedAndTheProbeUnderWayIsCancelled) {
  EnableMonitoring();
  Start();
  probe_.Hold();
  AdvanceTo(kRouterHoldOffMs);
  ASSERT_TRUE(Eventually([&] { return probe_.Running() == 1; }));
  monitor_->SetSuspended(true);
  ASSERT_TRUE(Eventually([&] { return probe_.CancelledCount() == 1; }));
  probe_.Open();
  Advance(10 * kRouterHoldOffMs);
  EXPECT_TRUE(Stays([&] { return probe_.Calls() == 1 && recorder_.Calls() == 0; }));
  const nlohmann::json status = Status();
  EXPECT_EQ(status["suspended"], true);
  EXPECT_EQ(status["endpoints"][0]["active"], false);
  monitor_->SetSuspended(false);
  ASSERT_TRUE(Eventually([&] { return Status()["stabilizing"] == true; }));
  EXPECT_EQ(Status()["endpoints"][0]["active"], true);
  Advance(kRouterHoldOffMs);
  EXPECT_TRUE(Eventually([&] { return recorder_.Calls() == 1; }));
}

TEST_F(RouterMonitorTest, StopIsHarmlessTwiceAndWithoutStart) {
  RouterMonitor neverStarted;
  neverStarted.Stop();
  neverStarted.Stop();
  const std::size_t held = platform::NetworkChangeRegistrationCount();
  Start();
  EXPECT_EQ(platform::NetworkChangeRegistrationCount(), held + 2);
  monitor_->Stop();
  monitor_->Stop();
  EXPECT_EQ(platform::NetworkChangeRegistrationCount(), held);
  // Changes after the stop reach nobody.
  platform::RaiseNetworkChange(platform::NetworkChangeKind::Route);
}

TEST_F(RouterMonitorTest, AStartWithoutASessionIdFailsAndLeavesTheMonitorNotReady) {
  const std::size_t held = platform::NetworkChangeRegistrationCount();
  {
    platform::ScopedFault fault(platform::guid_fault::kCreate, platform::ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_THROW(monitor_->Start(db_, [] {}), platform::HresultError);
  }
  EXPECT_EQ(platform::NetworkChangeRegistrationCount(), held);
  EXPECT_EQ(ErrorOf("router.status", ""), kRouterNotReadyText);
}

}  // namespace
}  // namespace quill::testing
