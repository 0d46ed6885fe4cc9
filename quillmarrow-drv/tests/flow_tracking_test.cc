// Flow tracking and byte accounting: zones, what makes one application,
// the System process, rates, charts and their budget, closed-flow
// retention, the local-incoming event bit, and exact totals under
// concurrent packets, connects and deletes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "driver/address_zone.h"
#include "driver/driver_settings.h"
#include "driver/flow_callouts.h"
#include "driver/names_table.h"
#include "traffic_fixture.h"

namespace quill::drv {
namespace {

namespace kernel = platform::kernel;

// An IPv6 address from its leading groups (the rest 0).
std::vector<std::uint8_t> V6(std::initializer_list<std::uint16_t> groups) {
  std::vector<std::uint8_t> bytes(16, 0);
  std::size_t i = 0;
  for (std::uint16_t group : groups) {
    bytes[i * 2] = static_cast<std::uint8_t>(group >> 8);
    bytes[i * 2 + 1] = static_cast<std::uint8_t>(group);
    ++i;
  }
  return bytes;
}

QUILL_LOCAL_PREFIX Prefix(std::uint32_t family, std::uint32_t length, std::vector<std::uint8_t> address) {
  QUILL_LOCAL_PREFIX prefix{};
  prefix.family = family;
  prefix.prefixLength = length;
  std::memcpy(prefix.address, address.data(), address.size());
  return prefix;
}

void SetLocalPrefixes(std::initializer_list<QUILL_LOCAL_PREFIX> prefixes) {
  QUILL_DRIVER_SETTINGS settings{};
  settings.mask = QUILL_SETTINGS_LOCAL_PREFIXES;
  settings.localPrefixCount = static_cast<std::uint32_t>(prefixes.size());
  std::uint32_t i = 0;
  for (const QUILL_LOCAL_PREFIX& prefix : prefixes) settings.localPrefixes[i++] = prefix;
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
}

using FlowTrackingTest = TrafficTest;

TEST_F(FlowTrackingTest, RemoteAddressesFallIntoTheirZones) {
  SetLocalPrefixes({Prefix(4, 10, {100, 64, 0, 0})});
  struct Case {
    std::uint32_t ipVersion;
    std::vector<std::uint8_t> address;
    std::uint32_t flags;
  };
  const std::vector<std::uint8_t> mappedLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  const std::vector<std::uint8_t> mappedPublic = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 8, 8, 8, 8};
  const Case cases[] = {
      {4, {192, 168, 1, 20}, 0},
      {4, {8, 8, 8, 8}, QUILL_FLOW_INTERNET},
      {4, {127, 0, 0, 1}, QUILL_FLOW_LOOPBACK},
      {4, {10, 1, 2, 3}, 0},
      {4, {0, 1, 2, 3}, 0},
      {4, {172, 16, 0, 1}, 0},
      {4, {172, 31, 255, 1}, 0},
      {4, {172, 32, 0, 1}, QUILL_FLOW_INTERNET},
      {4, {169, 254, 9, 9}, 0},
      {4, {100, 100, 0, 1}, 0},                      // inside 100.64.0.0/10
      {4, {100, 128, 0, 1}, QUILL_FLOW_INTERNET},    // just outside it
      {6, std::vector<std::uint8_t>(16, 0), 0},
      {6, V6({0, 0, 0, 0, 0, 0, 0, 1}), QUILL_FLOW_LOOPBACK},
      {6, mappedLoopback, QUILL_FLOW_LOOPBACK},
      {6, mappedPublic, QUILL_FLOW_INTERNET},
      {6, V6({0xfd00, 0, 0, 0, 0, 0, 0, 1}), 0},
      {6, V6({0xfe80, 0, 0, 0, 0, 0, 0, 1}), 0},
      {6, V6({0xfec0, 0, 0, 0, 0, 0, 0, 1}), 0},
      {6, V6({0x2001, 0x0db8, 0, 0, 0, 0, 0, 1}), QUILL_FLOW_INTERNET},
      {5, {8, 8, 8, 8}, 0},
  };
  for (const Case& c : cases) {
    std::uint8_t address[16] = {};
    std::memcpy(address, c.address.data(), c.address.size());
    EXPECT_EQ(ClassifyAddressZone(c.ipVersion, address), c.flags)
        << "version " << c.ipVersion << " first bytes " << int{address[0]} << "." << int{address[1]};
  }
  SetLocalPrefixes({Prefix(6, 32, V6({0x2001, 0x0db8}))});
  const std::vector<std::uint8_t> documentation = V6({0x2001, 0x0db8, 0, 0, 0, 0, 0, 1});
  EXPECT_EQ(ClassifyAddressZone(6, documentation.data()), 0u);
  const std::uint8_t carrierGrade[16] = {100, 100, 0, 1};
  EXPECT_EQ(ClassifyAddressZone(4, carrierGrade), QUILL_FLOW_INTERNET) << "the IPv4 prefix was replaced";
}

TEST_F(FlowTrackingTest, LoopbackBytesStayInTheFlow) {
  Connection loopback;
  loopback.remote = {127, 0, 0, 1};
  FlowEntry* flow = Track(1, loopback);
  AccountFlowBytes(flow, kOut, 500);
  const Node node = NodeSnapshot();
  EXPECT_EQ(node.Flow(0).flags, QUILL_FLOW_LOOPBACK);
  EXPECT_EQ(node.Flow(0).counters.totalBytes[kOut], 500u);
  EXPECT_EQ(node.App(0).local.totalBytes[kOut], 0u);
  EXPECT_EQ(node.Instance(0).local.totalBytes[kOut], 0u);
  EXPECT_EQ(node.Header().localTotals.totalBytes[kOut], 0u);
}

TEST_F(FlowTrackingTest, BytesReachInstanceApplicationAndGlobalTotalsOfTheirZone) {
  Connection lan;
  lan.remote = {192, 168, 1, 20};
  AccountFlowBytes(Track(1, lan), kIn, 300);
  AccountFlowBytes(Track(2), kOut, 70);
  const Node node = NodeSnapshot();
  EXPECT_EQ(node.App(0).local.totalBytes[kIn], 300u);
  EXPECT_EQ(node.App(0).internet.totalBytes[kOut], 70u);
  EXPECT_EQ(node.Instance(0).local.totalBytes[kIn], 300u);
  EXPECT_EQ(node.Header().localTotals.totalBytes[kIn], 300u);
  EXPECT_EQ(node.Header().internetTotals.totalBytes[kOut], 70u);
  std::uint32_t received = 0;
  for (std::uint32_t i = 0; i < node.Header().flowCount; ++i) received += (node.Flow(i).flags & QUILL_FLOW_RECEIVED) != 0;
  EXPECT_EQ(received, 1u) << "only the flow that received gets 0x8";
}

TEST_F(FlowTrackingTest, OneApplicationServesTwoProcessesAndTwoUsers) {
  Connection first;
  Connection secondProcess = first;
  secondProcess.processId = 2000;
  Connection otherUser = first;
  otherUser.user = 1002;
  Track(1, first);
  Track(2, secondProcess);
  Track(3, otherUser);
  const Node node = NodeSnapshot();
  EXPECT_EQ(node.Header().appCount, 1u);
  EXPECT_EQ(node.Header().instanceCount, 2u);
  ASSERT_EQ(node.Header().flowCount, 3u);
  std::set<std::uint8_t> users;
  for (std::uint32_t i = 0; i < 3; ++i) users.insert(node.Flow(i).userSid[node.Flow(i).userSidLength - 4]);
  EXPECT_EQ(users.size(), 2u) << "each flow keeps its own user SID";
}

TEST_F(FlowTrackingTest, ServiceIdentityMakesItsOwnApplicationButTwoServicesArePathOnly) {
  Connection plain;
  Connection oneService = plain;
  oneService.serviceSids = {11};
  Connection otherService = plain;
  otherService.serviceSids = {12};
  Connection twoServices = plain;
  twoServices.serviceSids = {11, 12};
  Track(1, plain);
  Track(2, oneService);
  Track(3, otherService);
  Track(4, twoServices);
  const Node node = NodeSnapshot();
  ASSERT_EQ(node.Header().appCount, 3u) << "path, service 11, service 12; two services count as the path";
  std::uint32_t withoutSid = 0;
  for (std::uint32_t i = 0; i < 3; ++i) withoutSid += node.App(i).identitySidLength == 0;
  EXPECT_EQ(withoutSid, 1u);
  EXPECT_EQ(Associated().at(4)->appId, Associated().at(1)->appId);
}

TEST_F(FlowTrackingTest, SystemProcessIsNamedSystemForProcessIdsZeroAndFour) {
  Connection zero;
  zero.processId = 0;
  zero.program = u"\\device\\ignored.exe";
  Connection four = zero;
  four.processId = 4;
  FlowEntry* a = Track(1, zero);
  FlowEntry* b = Track(2, four);
  EXPECT_EQ(a->key.processId, 4u);
  EXPECT_EQ(a->appId, b->appId);
  const Node node = NodeSnapshot();
  EXPECT_EQ(node.Header().instanceCount, 1u);
  EXPECT_EQ(node.Names(), std::vector<std::u16string>{u"SYSTEM"});
}

TEST_F(FlowTrackingTest, UnresolvedIdentityOrOversizedSidIsNotTracked) {
  FlowTrackRequest request;
  request.flowHandle = 9;
  request.key.processId = 1000;
  request.associate = Associate;
  EXPECT_EQ(TrackFlow(request), platform::STATUS_INVALID_SID) << "scope 0";
  request.identityScope = 1;
  std::uint8_t big[80] = {1};
  request.userSid = big;
  request.userSidLength = sizeof(big);
  EXPECT_EQ(TrackFlow(request), platform::STATUS_INVALID_SID);
  request.userSid = nullptr;
  request.flowHandle = 0;
  EXPECT_EQ(TrackFlow(request), platform::STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(Associated().empty());
}

TEST_F(FlowTrackingTest, FailedAssociationLeavesNothingBehind) {
  FlowTrackRequest request;
  request.flowHandle = 9;
  request.key.processId = 1000;
  request.identityScope = 1;
  request.associate = [](std::uint64_t, const platform::Guid&, std::uint32_t, std::uint64_t) -> NTSTATUS {
    return platform::STATUS_OBJECT_NAME_COLLISION;
  };
  EXPECT_EQ(TrackFlow(request), platform::STATUS_OBJECT_NAME_COLLISION);
  const Node node = NodeSnapshot();
  EXPECT_EQ(node.Header().flowCount, 0u);
  EXPECT_EQ(node.Header().instanceCount, 0u);
  EXPECT_EQ(node.Header().appCount, 1u) << "applications stay until a counter reset";
}

TEST_F(FlowTrackingTest, ExhaustedMemoryRemovesPartlyCreatedEntries) {
  Track(1);
  Connection other;
  other.program = u"x.exe";
  other.processId = 2000;
  {
    // New application, its chart, then the instance, which fails.
    auto failure = kernel::ScopedPoolFailure::FailNth(3);
    EXPECT_EQ(TrackStatus(2, other), platform::STATUS_INSUFFICIENT_RESOURCES);
  }
  Node node = NodeSnapshot();
  EXPECT_EQ(node.Header().appCount, 1u) << "the new application went again";
  EXPECT_EQ(node.Header().instanceCount, 1u);
  {
    auto failure = kernel::ScopedPoolFailure::FailNth(4);  // the flow
    EXPECT_EQ(TrackStatus(3, other), platform::STATUS_INSUFFICIENT_RESOURCES);
  }
  node = NodeSnapshot();
  EXPECT_EQ(node.Header().flowCount, 1u);
  EXPECT_EQ(node.Header().instanceCount, 1u) << "the instance went with the flow's reference";
}

TEST_F(FlowTrackingTest, RateChangesOnlyAfterFiveSeconds) {
  FlowEntry* flow = Track(1);
  AccountFlowBytes(flow, kOut, 1);  // the first bytes only start the rate clock
  const std::uint64_t started = flow->counters.block.rateTime[kOut];
  AdvanceSeconds(4);
  AccountFlowBytes(flow, kOut, 999'999);
  EXPECT_EQ(flow->counters.block.rate[kOut], 0u);
  EXPECT_EQ(flow->counters.block.rateTime[kOut], started) << "4 s: unchanged";
  AdvanceSeconds(6);
  AccountFlowBytes(flow, kOut, 1);
  EXPECT_EQ(flow->counters.block.rate[kOut], 50'000u) << "1,000,000 bytes over 10 s, halved from 0";
  EXPECT_EQ(flow->counters.block.rateTime[kOut], Now());
  EXPECT_EQ(flow->counters.block.rateBytes[kOut], 0u);
  AdvanceSeconds(60);
  EXPECT_EQ(NodeSnapshot().Flow(0).counters.rate[kOut], 50'000u) << "an idle flow keeps its last rate";
}

TEST_F(FlowTrackingTest, ChartIdleForLongerThanItsLengthIsClearedByTheNextSample) {
  TrafficChart* chart = AllocateChart(Driver().traffic.chartBudget, 60);
  ASSERT_NE(chart, nullptr);
  ChartAdd(chart, 1, 1, 10, Now());
  AdvanceSeconds(2);
  ChartAdd(chart, 0, 0, 5, Now());
  EXPECT_EQ(chart->Series(3)[0], 10u);
  EXPECT_EQ(chart->Series(0)[2], 5u);
  EXPECT_EQ(chart->head, 2u);
  AdvanceSeconds(61);
  ChartAdd(chart, 0, 1, 7, Now());
  EXPECT_EQ(chart->head, 0u);
  EXPECT_EQ(chart->newestSecond, ChartSecond(static_cast<std::int64_t>(Now())));
  std::uint64_t sum = 0;
  for (std::uint32_t series = 0; series < 4; ++series) {
    for (std::uint32_t slot = 0; slot < 60; ++slot) sum += chart->Series(series)[slot];
  }
  EXPECT_EQ(sum, 7u) << "only the new sample is left";
  FreeChart(Driver().traffic.chartBudget, chart);
}

TEST_F(FlowTrackingTest, ChartsStayWithinTheirBudget) {
  ChartBudget& budget = Driver().traffic.chartBudget;
  const std::uint64_t before = budget.used;  // the global chart
  std::vector<TrafficChart*> charts;
  while (TrafficChart* chart = AllocateChart(budget, 3600)) charts.push_back(chart);
  EXPECT_LE(budget.used, kChartBudgetBytes);
  EXPECT_GT(budget.used + ChartAllocationSize(3600), kChartBudgetBytes);
  EXPECT_EQ(charts.size(), (kChartBudgetBytes - before) / ChartAllocationSize(3600));
  // What is left takes short charts until none fits either.
  while (TrafficChart* chart = AllocateChart(budget, 60)) charts.push_back(chart);
  EXPECT_GT(budget.used + ChartAllocationSize(60), kChartBudgetBytes);
  // An application created now is tracked without a chart.
  FlowEntry* flow = Track(1);
  ASSERT_NE(flow, nullptr);
  EXPECT_EQ(flow->instance->app->chart, nullptr);
  for (TrafficChart* chart : charts) FreeChart(budget, chart);
  EXPECT_EQ(budget.used, before);
}

TEST_F(FlowTrackingTest, OutOfRangeChartLengthBecomesSixtySeconds) {
  TrafficChart* chart = AllocateChart(Driver().traffic.chartBudget, 5000);
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->seconds, 60u);
  FreeChart(Driver().traffic.chartBudget, chart);
}

TEST_F(FlowTrackingTest, ClosedFlowStaysForTheRetentionDelay) {
  Driver().settings.keepClosedFlowsUntilRead = 0;
  FlowEntry* flow = Track(1);
  Close(flow);
  AdvanceSeconds(59);
  ReleaseExpiredClosedFlows();
  ASSERT_EQ(NodeSnapshot().Header().flowCount, 1u);
  EXPECT_EQ(NodeSnapshot().Flow(0).flags & QUILL_FLOW_CLOSED, QUILL_FLOW_CLOSED);
  AdvanceSeconds(1);
  ReleaseExpiredClosedFlows();
  EXPECT_EQ(NodeSnapshot().Header().flowCount, 0u);
  EXPECT_EQ(NodeSnapshot().Header().instanceCount, 0u) << "the last flow released its instance";
}

TEST_F(FlowTrackingTest, ClosedFlowWaitsForItsDeltasWhileTheServiceIsConnected) {
  SetFlag(Driver().serviceConnected, true);
  FlowEntry* flow = Track(1);
  AccountFlowBytes(flow, kIn, 10);
  Close(flow);
  AdvanceSeconds(120);
  ReleaseExpiredClosedFlows();
  EXPECT_EQ(NodeSnapshot().Header().flowCount, 1u) << "deltas not yet taken";
  const Node taken = TakeDeltas();
  EXPECT_EQ(taken.Flow(0).counters.deltaBytes[kIn], 10u);
  EXPECT_EQ(NodeSnapshot().Header().flowCount, 0u) << "the snapshot that took them pruned it";

  // Disconnected, the deltas do not hold a flow back.
  SetFlag(Driver().serviceConnected, false);
  FlowEntry* second = Track(2);
  AccountFlowBytes(second, kIn, 10);
  Close(second);
  AdvanceSeconds(60);
  ReleaseExpiredClosedFlows();
  EXPECT_EQ(NodeSnapshot().Header().flowCount, 0u);
}

TEST_F(FlowTrackingTest, ZeroRetentionWithoutKeepingReleasesAtTheNextPass) {
  Driver().settings.keepClosedFlowsUntilRead = 0;
  Driver().settings.cnnRetentionDelaySeconds = 0;
  SetFlag(Driver().serviceConnected, true);
  FlowEntry* flow = Track(1);
  AccountFlowBytes(flow, kIn, 10);
  Close(flow);
  ReleaseExpiredClosedFlows();
  EXPECT_EQ(NodeSnapshot().Header().flowCount, 0u);
}

TEST_F(FlowTrackingTest, LocalIncomingBitOnlyForANewLanAccept) {
  struct Case {
    FlowKind kind;
    std::vector<std::uint8_t> remote;
    bool raises;
  };
  const Case cases[] = {
      {FlowKind::ReceiveAccept, {192, 168, 1, 20}, true},
      {FlowKind::ReceiveAccept, {8, 8, 8, 8}, false},
      {FlowKind::ReceiveAccept, {127, 0, 0, 1}, false},
      {FlowKind::Connect, {192, 168, 1, 20}, false},
      {FlowKind::Listen, {0, 0, 0, 0}, false},
  };
  std::uint64_t handle = 100;
  for (const Case& c : cases) {
    Connection connection;
    connection.kind = c.kind;
    connection.remote = c.remote;
    TakeNotification();
    Track(++handle, connection);
    EXPECT_EQ(TakeNotification().eventBits, c.raises ? QUILL_EVENT_LOCAL_INCOMING : 0u)
        << "kind " << static_cast<int>(c.kind) << " from " << int{c.remote[0]};
    if (c.raises) {
      EXPECT_EQ(TrackStatus(handle, connection), platform::STATUS_SUCCESS);
      EXPECT_EQ(TakeNotification().eventBits, 0u) << "the same flow again is not new";
    }
  }
}

TEST_F(FlowTrackingTest, NamesAreInternedOnceAndCheckedOnTheWay) {
  NamesTable& names = Driver().traffic.names;
  const std::u16string a = u"a.exe";
  const std::u16string b = u"b.exe";
  const auto bytes = [](const std::u16string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
  std::uint32_t index = 99;
  ASSERT_EQ(InternName(names, bytes(a), 10, &index), platform::STATUS_SUCCESS);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(InternName(names, bytes(b), 10, &index), platform::STATUS_SUCCESS);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(InternName(names, bytes(a), 10, &index), platform::STATUS_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(InternName(names, bytes(a), 9, &index), platform::STATUS_INVALID_PARAMETER);
  std::vector<std::uint8_t> huge(2 * (kMaxNameCodeUnits + 1), 'x');
  EXPECT_EQ(InternName(names, huge.data(), static_cast<std::uint32_t>(huge.size()), &index),
            platform::STATUS_NAME_TOO_LONG);
  // Growth keeps earlier entries.
  std::vector<std::uint8_t> long1(kNamesInitialBytes, 'y');
  ASSERT_EQ(InternName(names, long1.data(), static_cast<std::uint32_t>(long1.size()), &index), platform::STATUS_SUCCESS);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(names.capacity % kNamesGrowthBytes, kNamesInitialBytes % kNamesGrowthBytes);
  ASSERT_EQ(InternName(names, bytes(b), 10, &index), platform::STATUS_SUCCESS);
  EXPECT_EQ(index, 1u);
  names.area[0] = 0xFF;  // entry 0 now claims more than the area holds
  names.area[1] = 0xFF;
  EXPECT_EQ(InternName(names, bytes(u"c.exe"), 10, &index), platform::STATUS_DATA_ERROR);
}

TEST_F(FlowTrackingTest, TransportChainLengthSumsEveryBuffer) {
  kernel::NetBuffer second{nullptr, 0, 40, nullptr, 0};
  kernel::NetBuffer first{&second, 0, 60, nullptr, 0};
  kernel::NetBuffer other{nullptr, 0, 100, nullptr, 0};
  kernel::NetBufferList tail{nullptr, &other};
  kernel::NetBufferList head{&tail, &first};
  EXPECT_EQ(ChainDataLength(&head), 200);
  EXPECT_EQ(ChainDataLength(nullptr), 0);
}

// Eight threads at once: four count packets into long-lived flows, two open
// and count new connections, two close them. Totals come out exact.
TEST_F(FlowTrackingTest, ConcurrentPacketsConnectsAndDeletesGiveExactTotals) {
  constexpr int kLongFlows = 4;
  constexpr int kPackets = 4000;
  constexpr int kConnects = 300;
  std::vector<FlowEntry*> longFlows;
  for (int i = 0; i < kLongFlows; ++i) {
    Connection connection;
    connection.processId = 1000 + i;
    longFlows.push_back(Track(1 + i, connection));
  }
  // New flows pass from the connecting threads to the closing ones.
  std::vector<std::atomic<FlowEntry*>> handoff(2 * kConnects);
  std::atomic<int> published{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLongFlows; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPackets; ++i) AccountFlowBytes(longFlows[t], i % 2, 3);
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kConnects; ++i) {
        FlowEntry* flow = ReferenceLiveFlow(0);  // a lookup that finds nothing
        EXPECT_EQ(flow, nullptr);
        FlowTrackRequest request;
        request.flowHandle = 1000 + t * kConnects + i;
        request.key.direction = 1;
        request.key.ipVersion = 4;
        request.key.processId = 5000 + t;
        request.key.remoteAddress[0] = 8;
        request.identityScope = 1;
        request.associate = [](std::uint64_t, const platform::Guid&, std::uint32_t, std::uint64_t) -> NTSTATUS {
          return platform::STATUS_SUCCESS;
        };
        ASSERT_EQ(TrackFlow(request), platform::STATUS_SUCCESS);
        FlowEntry* tracked = ReferenceLiveFlow(request.flowHandle);
        ASSERT_NE(tracked, nullptr);
        AccountFlowBytes(tracked, 1, 5);
        ReleaseFlow(tracked);
        handoff[published.fetch_add(1)].store(tracked);
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; i < 2 * kConnects; i += 2) {
        FlowEntry* flow;
        while ((flow = handoff[i].load()) == nullptr) std::this_thread::yield();
        AccountFlowBytes(flow, 0, 7);
        RetireFlow(flow);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const Node node = NodeSnapshot();
  const std::uint64_t longIn = std::uint64_t{kLongFlows} * (kPackets / 2) * 3;
  EXPECT_EQ(node.Header().internetTotals.totalBytes[kIn], longIn + 2u * kConnects * 7);
  EXPECT_EQ(node.Header().internetTotals.totalBytes[kOut], longIn + 2u * kConnects * 5);
  EXPECT_EQ(node.Header().flowCount, static_cast<std::uint32_t>(kLongFlows + 2 * kConnects));
  std::uint64_t flowIn = 0;
  for (std::uint32_t i = 0; i < node.Header().flowCount; ++i) flowIn += node.Flow(i).counters.totalBytes[kIn];
  EXPECT_EQ(flowIn, node.Header().internetTotals.totalBytes[kIn]);
}

}  // namespace
}  // namespace quill::drv
