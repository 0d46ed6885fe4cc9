// The four read-only views of the traffic tables: the node snapshot (with
// delta taking and pruning), the realtime snapshot and its row cap, the raw
// chart and the chart range with its consistent read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/chart_queries.h"
#include "driver/counter_reset.h"
#include "driver/driver_settings.h"
#include "traffic_fixture.h"

namespace quill::drv {
namespace {

class DriverSnapshotsTest : public TrafficTest {
 protected:
  static QUILL_CHART_QUERY ChartQuery(std::uint32_t scope, std::uint32_t appId = 0, std::uint32_t processId = 0,
                                      std::uint64_t flowId = 0) {
    return {scope, appId, processId, 0, flowId};
  }
  static QUILL_CHART_RANGE_QUERY RangeQuery(std::uint32_t scope, std::uint32_t maxSeconds, std::uint64_t afterSecond,
                                            std::uint32_t appId = 0) {
    return {sizeof(QUILL_CHART_RANGE_QUERY), 1, scope, appId, 0, maxSeconds, 0, afterSecond};
  }

  struct Chart {
    NTSTATUS status = 0;
    QUILL_CHART_SNAPSHOT header{};
    std::vector<std::uint64_t> samples;
  };
  static Chart RawChart(const QUILL_CHART_QUERY& query) {
    std::vector<std::uint8_t> bytes(48 + 32 * 3600);
    std::uint32_t information = 0;
    std::uint32_t needed = 0;
    Chart chart;
    chart.status = QueryChart(query, bytes.data(), bytes.size(), &information, &needed);
    if (chart.status != platform::STATUS_SUCCESS) return chart;
    std::memcpy(&chart.header, bytes.data(), sizeof(chart.header));
    EXPECT_EQ(information, chart.header.totalSize);
    chart.samples.resize(4 * chart.header.seconds);
    std::memcpy(chart.samples.data(), bytes.data() + 48, chart.samples.size() * 8);
    return chart;
  }

  struct Range {
    NTSTATUS status = 0;
    QUILL_CHART_RANGE_SNAPSHOT header{};
    std::vector<std::uint64_t> samples;
    std::uint64_t Sample(std::uint32_t series, std::uint32_t i) const { return samples[series * header.count + i]; }
  };
  static Range ChartRange(const QUILL_CHART_RANGE_QUERY& query) {
    std::vector<std::uint8_t> bytes(64 + 32 * 3600);
    std::uint32_t information = 0;
    std::uint32_t needed = 0;
    Range range;
    range.status = QueryChartRange(query, bytes.data(), bytes.size(), &information, &needed);
    if (range.status != platform::STATUS_SUCCESS) return range;
    std::memcpy(&range.header, bytes.data(), sizeof(range.header));
    EXPECT_EQ(information, range.header.totalSize);
    range.samples.resize(4 * range.header.count);
    if (!range.samples.empty()) std::memcpy(range.samples.data(), bytes.data() + 64, range.samples.size() * 8);
    return range;
  }

  std::uint64_t CurrentSecond() const { return Now() / kSecond; }

  static void EnableCharts(std::uint32_t chartMask) {
    QUILL_DRIVER_SETTINGS settings{};
    settings.mask = QUILL_SETTINGS_CHARTS;
    settings.chartMask = chartMask;
    ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  }
};

TEST_F(DriverSnapshotsTest, NodeSnapshotListsEverySectionAligned) {
  Connection lan;
  lan.remote = {192, 168, 1, 20};
  Connection other;
  other.program = u"\\device\\harddiskvolume3\\apps\\mail.exe";
  other.processId = 2000;
  AccountFlowBytes(Track(1, lan), kIn, 100);
  AccountFlowBytes(Track(2, other), kOut, 40);
  Close(Associated().at(2));

  const Node node = NodeSnapshot();
  const QUILL_NODE_SNAPSHOT& header = node.Header();
  EXPECT_EQ(header.totalSize, node.bytes.size());
  EXPECT_EQ(header.appCount, 2u);
  EXPECT_EQ(header.instanceCount, 2u);
  EXPECT_EQ(header.flowCount, 2u);
  EXPECT_EQ(header.identityCount, 2u);
  EXPECT_EQ(header.nameCount, 2u);
  EXPECT_EQ(header.appsOffset, 240u);
  EXPECT_EQ(header.instancesOffset, 240u + 2 * 280);
  EXPECT_EQ(header.flowsOffset, header.instancesOffset + 2 * 208);
  EXPECT_EQ(header.identitiesOffset, header.flowsOffset + 2 * 248);
  EXPECT_EQ(header.namesOffset, header.identitiesOffset + 2 * 84);
  EXPECT_EQ(header.namesOffset + header.namesLength, header.totalSize);
  EXPECT_EQ(header.localTotals.totalBytes[kIn], 100u);
  EXPECT_EQ(header.internetTotals.totalBytes[kOut], 40u);
  EXPECT_EQ(node.Flow(0).flowId, 1u) << "live flows first";
  EXPECT_EQ(node.Flow(1).flags & QUILL_FLOW_CLOSED, QUILL_FLOW_CLOSED) << "then the closed ones";
  EXPECT_EQ(node.Flow(1).counters.totalBytes[kOut], 40u);
  EXPECT_EQ(node.Flow(0).interfaceIndex, 7u);
  const std::vector<std::u16string> names = node.Names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[node.App(0).nameIndex].back(), u'e') << "stored without the terminating NUL";
  EXPECT_EQ(node.Instance(0).appKeyHash, node.App(node.Instance(0).appId == node.App(0).appId ? 0 : 1).keyHash);
}

TEST_F(DriverSnapshotsTest, HeaderOnlyAndDefaultSections) {
  AccountFlowBytes(Track(1), kOut, 5);
  QUILL_NODE_QUERY query = FullQuery();
  query.sections = 0x1;
  const Node header = NodeSnapshot(query);
  EXPECT_EQ(header.bytes.size(), 240u);
  EXPECT_EQ(header.Header().internetTotals.totalBytes[kOut], 5u);
  EXPECT_EQ(header.Header().appsOffset + header.Header().flowsOffset + header.Header().namesOffset, 0u);
  const Node defaults = NodeSnapshot(DefaultNodeQuery());
  EXPECT_EQ(defaults.Header().flowCount, 0u) << "0x17 has no flows";
  EXPECT_EQ(defaults.Header().flowsOffset, 0u);
  EXPECT_EQ(defaults.Header().appCount, 1u);
}

TEST_F(DriverSnapshotsTest, TakeDeltasReturnsEachByteOnce) {
  FlowEntry* flow = Track(1);
  AccountFlowBytes(flow, kIn, 100);
  AccountFlowBytes(flow, kOut, 30);
  const Node first = TakeDeltas();
  EXPECT_EQ(first.Header().internetTotals.deltaBytes[kIn], 100u);
  EXPECT_EQ(first.App(0).internet.deltaBytes[kOut], 30u);
  EXPECT_EQ(first.Instance(0).internet.deltaBytes[kIn], 100u);
  EXPECT_EQ(first.Flow(0).counters.deltaBytes[kIn], 100u);
  const Node second = TakeDeltas();
  EXPECT_EQ(second.Header().internetTotals.deltaBytes[kIn], 0u);
  EXPECT_EQ(second.App(0).internet.deltaBytes[kOut], 0u);
  EXPECT_EQ(second.Flow(0).counters.deltaBytes[kIn], 0u);
  EXPECT_EQ(second.Flow(0).counters.totalBytes[kIn], 100u) << "totals stay";
  AccountFlowBytes(flow, kIn, 7);
  EXPECT_EQ(TakeDeltas().Flow(0).counters.deltaBytes[kIn], 7u);
}

TEST_F(DriverSnapshotsTest, TooSmallBufferTakesAndPrunesNothing) {
  SetFlag(Driver().serviceConnected, true);
  FlowEntry* flow = Track(1);
  AccountFlowBytes(flow, kIn, 100);
  Close(flow);
  AdvanceSeconds(61);
  QUILL_NODE_QUERY query = FullQuery();
  query.takeDeltas = 1;
  std::vector<std::uint8_t> small(300);
  std::uint32_t information = 0;
  std::uint32_t needed = 0;
  EXPECT_EQ(QueryNodeSnapshot(small.data(), small.size(), query, &information, &needed),
            platform::STATUS_BUFFER_TOO_SMALL);
  EXPECT_GT(needed, small.size());
  const Node node = NodeSnapshot();  // does not take deltas
  ASSERT_EQ(node.Header().flowCount, 1u) << "nothing pruned";
  EXPECT_EQ(node.Flow(0).counters.deltaBytes[kIn], 100u) << "nothing taken";
  EXPECT_EQ(TakeDeltas().Header().flowCount, 1u) << "taken now, pruned after the copy";
  EXPECT_EQ(NodeSnapshot().Header().flowCount, 0u);
}

TEST_F(DriverSnapshotsTest, SinceAppIdAndKnownNamesLimitIdentitiesAndNames) {
  Track(1);
  Connection other;
  other.program = u"mail.exe";
  Track(2, other);
  QUILL_NODE_QUERY query = FullQuery();
  query.sinceAppId = 1;  // the highest id
  query.knownNameCount = 1;
  const Node node = NodeSnapshot(query);
  EXPECT_EQ(node.Header().identityCount, 0u);
  EXPECT_EQ(node.Header().identitiesOffset, 0u);
  EXPECT_EQ(node.Names(), std::vector<std::u16string>{u"mail.exe"});
  query.sinceAppId = 0;
  query.knownNameCount = 2;
  const Node later = NodeSnapshot(query);
  EXPECT_EQ(later.Header().identityCount, 1u);
  EXPECT_EQ(later.Identity(0).appId, 1u);
  EXPECT_EQ(later.Header().namesLength, 0u);
  EXPECT_EQ(later.Header().nameCount, 2u);
}

TEST_F(DriverSnapshotsTest, RealtimeRowsOfEachKind) {
  Connection lan;
  lan.remote = {192, 168, 1, 20};
  FlowEntry* flow = Track(1, lan);
  AccountFlowBytes(flow, kIn, 100);
  AccountFlowBytes(Track(2), kOut, 10);
  const std::vector<QUILL_REALTIME_ROW> global = Realtime(RealtimeQuery(kRealtimeGlobal, 0));
  ASSERT_EQ(global.size(), 1u);
  EXPECT_EQ(global[0].rowKind, 1u);
  EXPECT_EQ(global[0].totalBytes[kIn], 100u);
  EXPECT_EQ(global[0].lastByteTime[kIn], Now());

  const std::vector<QUILL_REALTIME_ROW> apps = Realtime(RealtimeQuery(kRealtimeApplications, 1));
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[1].rowKind, 2u);
  EXPECT_EQ(apps[1].active, 1u) << "one open flow in the internet zone";
  EXPECT_EQ(apps[1].totalBytes[kOut], 10u);
  EXPECT_EQ(apps[1].flags, 0u);

  const std::vector<QUILL_REALTIME_ROW> flows = Realtime(RealtimeQuery(kRealtimeAppFlows, 0, flow->appId));
  ASSERT_EQ(flows.size(), 1u) << "the zone picks the flows";
  EXPECT_EQ(flows[0].id, 1u);
  EXPECT_EQ(flows[0].rowKind, 1u);
  EXPECT_EQ(flows[0].active, 1u);
  EXPECT_EQ(flows[0].processId, 1000u);
  EXPECT_EQ(flows[0].flags, QUILL_FLOW_RECEIVED);
  EXPECT_EQ(flows[0].remoteAddress[0], 192);
  EXPECT_TRUE(Realtime(RealtimeQuery(kRealtimeAppFlows, 0, 77)).empty()) << "unknown application: no rows";

  Close(flow);
  Close(Associated().at(2));
  AdvanceSeconds(61);
  ReleaseExpiredClosedFlows();
  ResetAllCounters();
  const std::vector<QUILL_REALTIME_ROW> idle = Realtime(RealtimeQuery(kRealtimeApplications, 0));
  ASSERT_EQ(idle.size(), 2u) << "untaken deltas keep the applications";
  EXPECT_EQ(idle[1].flags, QUILL_APP_ROW_NO_FLOW);
  EXPECT_EQ(idle[1].active, 0u);
}

TEST_F(DriverSnapshotsTest, RealtimeQueriesOutOfRangeAreRefused) {
  std::vector<std::uint8_t> out(4096);
  std::uint32_t information = 0;
  std::uint32_t needed = 0;
  QUILL_REALTIME_QUERY bad[] = {RealtimeQuery(3, 0), RealtimeQuery(1, 2), RealtimeQuery(1, 0), RealtimeQuery(1, 0),
                                RealtimeQuery(1, 0)};
  bad[2].reserved = 1;
  bad[3].size = 20;
  bad[4].version = 2;
  for (const auto& query : bad) {
    EXPECT_EQ(QueryRealtimeEntries(query, out.data(), out.size(), &information, &needed),
              platform::STATUS_INVALID_PARAMETER);
  }
  EXPECT_EQ(QueryRealtimeEntries(RealtimeQuery(1, 0), out.data(), 100, &information, &needed),
            platform::STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 56u + 152);
}

TEST_F(DriverSnapshotsTest, RealtimeRowCapIsExact) {
  constexpr std::uint32_t kCap = QUILL_REALTIME_MAX_ROWS;
  // Closed flows count while retained, and keep the live table short.
  const Connection connection;
  const platform::TokenAccessRecord token = TokenOf(connection);
  FlowTrackRequest request = Request(0, connection, token);
  for (std::uint64_t handle = 1; handle <= kCap; ++handle) {
    request.flowHandle = handle;
    ASSERT_EQ(TrackFlow(request), platform::STATUS_SUCCESS);
    Close(Associated().at(handle));
  }
  const std::uint32_t appId = 0;
  std::vector<std::uint8_t> out(56 + std::size_t{152} * kCap);
  ASSERT_EQ(out.size(), 16'777'208u);
  std::uint32_t information = 0;
  std::uint32_t needed = 0;
  ASSERT_EQ(QueryRealtimeEntries(RealtimeQuery(kRealtimeAppFlows, 1, appId), out.data(), out.size(), &information,
                                 &needed),
            platform::STATUS_SUCCESS);
  EXPECT_EQ(information, out.size());
  ASSERT_NE(Track(kCap + 1, connection), nullptr);
  EXPECT_EQ(QueryRealtimeEntries(RealtimeQuery(kRealtimeAppFlows, 1, appId), out.data(), out.size(), &information,
                                 &needed),
            platform::STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(DriverSnapshotsTest, RawChartOfEachScope) {
  EnableCharts(0xF);
  FlowEntry* flow = Track(1);
  AccountFlowBytes(flow, kOut, 25);
  AdvanceSeconds(1);
  AccountFlowBytes(flow, kIn, 5);

  const Chart global = RawChart(ChartQuery(1, 9, 9, 9));
  ASSERT_EQ(global.status, platform::STATUS_SUCCESS);
  EXPECT_EQ(global.header.seconds, 1800u);
  EXPECT_EQ(global.header.appId + global.header.processId + global.header.flowId, 0u);
  EXPECT_EQ(global.header.lastSecond, CurrentSecond());
  const std::uint32_t head = global.header.head;
  EXPECT_EQ(global.samples[2 * 1800 + head], 5u) << "internet in, this second";
  EXPECT_EQ(global.samples[3 * 1800 + (head + 1799) % 1800], 25u) << "internet out, a second ago";

  EXPECT_EQ(RawChart(ChartQuery(2, flow->appId)).header.seconds, 1200u);
  EXPECT_EQ(RawChart(ChartQuery(3, flow->appId, 1000)).header.seconds, 600u);
  EXPECT_EQ(RawChart(ChartQuery(3, flow->appId, 1001)).status, platform::STATUS_NOT_FOUND);
  const Chart flowChart = RawChart(ChartQuery(4, 0, 0, 1));
  ASSERT_EQ(flowChart.status, platform::STATUS_SUCCESS);
  EXPECT_EQ(flowChart.header.appId, flow->appId);
  EXPECT_EQ(flowChart.header.seconds, 300u);
  EXPECT_EQ(RawChart(ChartQuery(2, 42)).status, platform::STATUS_NOT_FOUND);
  EXPECT_EQ(RawChart(ChartQuery(5)).status, platform::STATUS_INVALID_PARAMETER);

  std::vector<std::uint8_t> small(48);
  std::uint32_t information = 0;
  std::uint32_t needed = 0;
  EXPECT_EQ(QueryChart(ChartQuery(1), small.data(), small.size(), &information, &needed),
            platform::STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, 48u + 32 * 1800);

  // A closed flow keeps its chart while retained.
  Driver().settings.keepClosedFlowsUntilRead = 0;
  Close(flow);
  EXPECT_EQ(RawChart(ChartQuery(4, 0, 0, 1)).status, platform::STATUS_SUCCESS);
  AdvanceSeconds(60);
  ReleaseExpiredClosedFlows();
  EXPECT_EQ(RawChart(ChartQuery(4, 0, 0, 1)).status, platform::STATUS_NOT_FOUND);
}

TEST_F(DriverSnapshotsTest, ChartRangeContinuesFromTheLastRead) {
  FlowEntry* flow = Track(1);
  const Range first = ChartRange(RangeQuery(1, 120, 0));
  ASSERT_EQ(first.status, platform::STATUS_SUCCESS);
  EXPECT_EQ(first.header.windowReset, 1u);
  EXPECT_EQ(first.header.count, 120u);
  EXPECT_EQ(first.header.completeSecond, CurrentSecond() - 1);
  EXPECT_EQ(first.header.lastSecond, CurrentSecond() - 1);
  EXPECT_EQ(first.header.firstSecond, CurrentSecond() - 120);
  EXPECT_EQ(first.header.seriesCount, 4u);

  AccountFlowBytes(flow, kOut, 11);  // in the current, not yet complete second
  AdvanceSeconds(1);
  AccountFlowBytes(flow, kIn, 22);
  AdvanceSeconds(2);
  const Range next = ChartRange(RangeQuery(1, 120, first.header.completeSecond));
  ASSERT_EQ(next.status, platform::STATUS_SUCCESS);
  EXPECT_EQ(next.header.windowReset, 0u);
  ASSERT_EQ(next.header.count, 3u);
  EXPECT_EQ(next.header.firstSecond, first.header.completeSecond + 1);
  EXPECT_EQ(next.Sample(3, 0), 11u);
  EXPECT_EQ(next.Sample(2, 1), 22u);
  EXPECT_EQ(next.Sample(2, 2), 0u);

  const Range none = ChartRange(RangeQuery(1, 120, next.header.completeSecond));
  ASSERT_EQ(none.status, platform::STATUS_SUCCESS);
  EXPECT_EQ(none.header.count, 0u);
  EXPECT_EQ(none.header.lastSecond, 0u);
  EXPECT_EQ(none.header.firstSecond, 0u);
  EXPECT_EQ(none.header.windowReset, 0u);

  AdvanceSeconds(5000);
  const Range paused = ChartRange(RangeQuery(1, 4000, next.header.completeSecond));
  EXPECT_EQ(paused.header.windowReset, 1u);
  EXPECT_EQ(paused.header.count, 1800u) << "capped at the chart length";

  EXPECT_EQ(ChartRange(RangeQuery(1, 0, 0)).status, platform::STATUS_INVALID_PARAMETER);
  QUILL_CHART_RANGE_QUERY badVersion = RangeQuery(1, 10, 0);
  badVersion.version = 2;
  EXPECT_EQ(ChartRange(badVersion).status, platform::STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ChartRange(RangeQuery(4, 10, 0)).status, platform::STATUS_NOT_FOUND);
}

TEST_F(DriverSnapshotsTest, ChartRangeRetriesWhileAWriterHoldsTheChart) {
  TrafficChart* chart = Driver().traffic.globalChart;
  chart->writerLock = 1;
  EXPECT_EQ(ChartRange(RangeQuery(1, 60, 0)).status, platform::STATUS_RETRY);
  chart->writerLock = 0;
  EXPECT_EQ(ChartRange(RangeQuery(1, 60, 0)).status, platform::STATUS_SUCCESS);
}

// A writer hammers one second of the global chart while ranges are read:
// every read either retries or shows one ring state, in which the hammered
// second only ever grows.
TEST_F(DriverSnapshotsTest, ChartRangeUnderAHammeringWriterIsConsistentOrRetries) {
  FlowEntry* flow = Track(1);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) AccountFlowBytes(flow, kOut, 1);
  });
  const std::uint64_t second = CurrentSecond();
  int retries = 0;
  int reads = 0;
  std::uint64_t last = 0;
  for (int i = 0; i < 200; ++i) {
    const Range range = ChartRange(RangeQuery(1, 1, second - 1));
    if (range.status == platform::STATUS_RETRY) {
      ++retries;
      continue;
    }
    ASSERT_EQ(range.status, platform::STATUS_SUCCESS);
    ++reads;
    // The current second is not complete: the reply stops before it.
    EXPECT_EQ(range.header.count, 0u);
    const Chart raw = RawChart(ChartQuery(1));
    const std::uint64_t now = raw.samples[3 * raw.header.seconds + raw.header.head];
    EXPECT_GE(now, last);
    last = now;
  }
  stop = true;
  writer.join();
  AdvanceSeconds(1);
  const Range final = ChartRange(RangeQuery(1, 1, second - 1));
  ASSERT_EQ(final.status, platform::STATUS_SUCCESS);
  ASSERT_EQ(final.header.count, 1u);
  EXPECT_LE(final.Sample(3, 0), flow->counters.block.totalBytes[kOut]) << "samples may be skipped, never invented";
  EXPECT_GT(final.Sample(3, 0), 0u);
  EXPECT_GT(reads + retries, 0);
}

}  // namespace
}  // namespace quill::drv
