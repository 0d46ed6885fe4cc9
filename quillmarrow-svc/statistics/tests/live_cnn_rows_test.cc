// The tracker's unwritten connection rows of a period, with and without a
// zone.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "firewall/driver_app_identity.h"
#include "quilldrv/control_interface.h"
#include "statistics/live_cnn_rows.h"
#include "statistics/tests/flow_snapshot.h"

namespace quill {
namespace {

using testing::FlowSnapshot;
using testing::FlowSpec;
using testing::kInterval;
using testing::kNoon;
using testing::kTicksPerSecond;

std::vector<std::uint64_t> FlowIds(const std::vector<CnnStatsRow>& rows) {
  std::vector<std::uint64_t> ids;
  for (const CnnStatsRow& row : rows) ids.push_back(row.drvFlowId);
  return ids;
}

TEST(LiveCnnRowsTest, AZoneKeepsOnlyItsRowsInTheTrackersOrder) {
  const std::vector<DriverAppIdentity> known = {testing::KnownApp(7, 70, 700)};
  CnnStatsTracker tracker;
  const std::vector<FlowSpec> flows = {
      {.flowId = 1, .received = 10, .flags = QUILL_FLOW_INTERNET},
      {.flowId = 2, .received = 10},
      {.flowId = 3, .received = 10, .flags = QUILL_FLOW_INTERNET},
  };
  const std::int64_t now = (kNoon + 60) * kTicksPerSecond;
  tracker.Update(FlowSnapshot(flows), known, now, kInterval);
  const std::vector<std::uint64_t> all = FlowIds(CollectLiveCnnRows(tracker, std::nullopt, kNoon, kNoon + 300, now,
                                                                    kInterval));
  ASSERT_EQ(all.size(), 3u);

  std::vector<std::uint64_t> internet;
  for (const std::uint64_t id : all) {
    if (id != 2) internet.push_back(id);
  }
  EXPECT_EQ(FlowIds(CollectLiveCnnRows(tracker, 1, kNoon, kNoon + 300, now, kInterval)), internet);
  EXPECT_EQ(FlowIds(CollectLiveCnnRows(tracker, 0, kNoon, kNoon + 300, now, kInterval)),
            std::vector<std::uint64_t>{2});
  EXPECT_TRUE(CollectLiveCnnRows(tracker, 1, kNoon + 300, kNoon + 600, now, kInterval).empty());
}

}  // namespace
}  // namespace quill
