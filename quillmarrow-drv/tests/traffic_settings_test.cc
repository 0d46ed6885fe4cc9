// What the settings and the counter reset do to the traffic tables: chart
// back-fill when flow charts are switched on, and the counter reset.
#include <gtest/gtest.h>

#include <string>

#include "driver/counter_reset.h"
#include "driver/driver_settings.h"
#include "traffic_fixture.h"

namespace quill::drv {
namespace {

namespace kernel = platform::kernel;

class TrafficSettingsTest : public TrafficTest {
 protected:
  static Connection Program(std::u16string program, std::uint32_t processId = 1000) {
    Connection connection;
    connection.program = std::move(program);
    connection.processId = processId;
    return connection;
  }

  static void SetCharts(std::uint32_t chartMask, std::uint32_t flowSeconds) {
    QUILL_DRIVER_SETTINGS settings{};
    settings.mask = QUILL_SETTINGS_CHARTS;
    settings.chartMask = chartMask;
    settings.flowChartSeconds = flowSeconds;
    ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  }

  static std::uint32_t ChartSeconds(FlowEntry* flow) {
    TrafficChart* chart = kernel::InterlockedRead(flow->chart);
    return chart == nullptr ? 0 : chart->seconds;
  }
};

TEST_F(TrafficSettingsTest, FlowChartsSwitchedOnGiveEveryLiveFlowAChart) {
  FlowEntry* first = Track(0x100, Program(u"\\device\\a.exe"));
  FlowEntry* second = Track(0x201, Program(u"\\device\\b.exe"));
  FlowEntry* closed = Track(0x302, Program(u"\\device\\c.exe"));
  Close(closed);
  ASSERT_EQ(ChartSeconds(first), 0u);

  SetCharts(0x8, 120);
  EXPECT_EQ(ChartSeconds(first), 120u);
  EXPECT_EQ(ChartSeconds(second), 120u);
  EXPECT_EQ(ChartSeconds(closed), 0u) << "only live flows";

  // Existing charts keep their length; a flow that closes keeps its chart.
  SetCharts(0x8, 600);
  EXPECT_EQ(ChartSeconds(first), 120u);
  Close(first);
  EXPECT_EQ(ChartSeconds(first), 120u);
  // Clearing the bit removes none.
  SetCharts(0x0, 600);
  EXPECT_EQ(ChartSeconds(second), 120u);
}

TEST_F(TrafficSettingsTest, AChartThatCannotBeHadIsNotCreated) {
  FlowEntry* flow = Track(0x100, Program(u"\\device\\a.exe"));
  {
    auto failure = kernel::ScopedPoolFailure::FailNth(1);
    SetCharts(0x8, 120);
  }
  EXPECT_EQ(ChartSeconds(flow), 0u);
  SetCharts(0x8, 120);
  EXPECT_EQ(ChartSeconds(flow), 120u);
}

TEST_F(TrafficSettingsTest, TheGlobalChartIsCreatedWhenMissing) {
  TrafficTables& tables = Driver().traffic;
  FreeChart(tables.chartBudget, kernel::InterlockedExchange(tables.globalChart, static_cast<TrafficChart*>(nullptr)));
  QUILL_DRIVER_SETTINGS settings{};
  settings.mask = QUILL_SETTINGS_CHARTS;
  settings.chartMask = 0x1;
  settings.globalChartSeconds = 90;
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  TrafficChart* chart = kernel::InterlockedRead(tables.globalChart);
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->seconds, 90u);

  settings.globalChartSeconds = 120;
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);
  EXPECT_EQ(kernel::InterlockedRead(tables.globalChart), chart) << "an existing chart stays";
}

TEST_F(TrafficSettingsTest, ResetClearsTotalsAndKeepsDeltas) {
  FlowEntry* flow = Track(0x100);
  AccountFlowBytes(flow, kOut, 1000);
  AccountFlowBytes(flow, kIn, 300);
  FlowEntry* closed = Track(0x201, Program(u"\\device\\b.exe", 1001));
  AccountFlowBytes(closed, kOut, 50);
  Close(closed);
  const std::uint64_t generation = Driver().resetGeneration;
  AdvanceSeconds(7);

  ResetAllCounters();
  EXPECT_EQ(Driver().resetGeneration, generation + 1);
  EXPECT_EQ(Driver().lastResetTime, Now());
  for (const QUILL_REALTIME_ROW& row : Realtime(RealtimeQuery(2, 1))) {
    EXPECT_EQ(row.totalBytes[0], 0u) << "row " << row.id;
    EXPECT_EQ(row.totalBytes[1], 0u) << "row " << row.id;
  }
  Node node = NodeSnapshot();
  ASSERT_EQ(node.Header().flowCount, 2u) << "the live and the retained closed flow";
  for (std::uint32_t i = 0; i < 2; ++i) EXPECT_EQ(node.Flow(i).counters.totalBytes[1], 0u);
  EXPECT_EQ(node.Instance(0).internet.totalBytes[1], 0u);

  // Deltas continue across the reset.
  Node taken = TakeDeltas();
  EXPECT_EQ(taken.Header().internetTotals.deltaBytes[kOut], 1050u);
  EXPECT_EQ(taken.Header().internetTotals.deltaBytes[kIn], 300u);
  EXPECT_EQ(taken.Header().internetTotals.totalBytes[kOut], 0u);

  // Counting goes on from 0.
  AccountFlowBytes(flow, kOut, 5);
  EXPECT_EQ(Realtime(RealtimeQuery(1, 1))[0].totalBytes[kOut], 5u);
}

TEST_F(TrafficSettingsTest, AnIdleApplicationGoesOnlyOnceItsDeltasWereTaken) {
  QUILL_DRIVER_SETTINGS settings{};
  settings.mask = QUILL_SETTINGS_RETENTION;
  settings.cnnRetentionDelaySeconds = 0;
  ASSERT_EQ(ApplyDriverSettings(settings), platform::STATUS_SUCCESS);

  FlowEntry* flow = Track(0x100);
  const std::uint32_t appId = flow->appId;
  AccountFlowBytes(flow, kOut, 1000);
  Close(flow);
  ReleaseExpiredClosedFlows();  // the flow and its instance go; the application stays

  ResetAllCounters();
  Node kept = NodeSnapshot();
  ASSERT_EQ(kept.Header().appCount, 1u) << "undelivered deltas keep it";
  EXPECT_EQ(kept.App(0).appId, appId);
  const std::vector<QUILL_REALTIME_ROW> rows = Realtime(RealtimeQuery(2, 1));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].flags, QUILL_APP_ROW_NO_FLOW) << "no open flow left";

  TakeDeltas();
  ResetAllCounters();
  EXPECT_EQ(NodeSnapshot().Header().appCount, 0u);

  FlowEntry* again = Track(0x201);
  EXPECT_EQ(again->appId, appId + 1) << "ids are never reused";
}

}  // namespace
}  // namespace quill::drv
