// The per-application deltas of a node snapshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "statistics/app_traffic_deltas.h"
#include "statistics/tests/flow_snapshot.h"

namespace quill {
namespace {

using testing::AppSpec;
using testing::Bytes;
using testing::FlowSnapshot;
using testing::kKnown;
using testing::KnownApp;

using Delta = std::tuple<std::int64_t, std::uint32_t, std::uint32_t, std::uint64_t, std::uint64_t>;

std::vector<Delta> Deltas(const Bytes& snapshot) {
  std::vector<Delta> deltas;
  for (const AppTrafficDelta& d : BuildAppTrafficDeltas(snapshot, kKnown)) {
    deltas.emplace_back(d.appIdentityId, d.driverAppId, d.zone, d.inboundBytes, d.outboundBytes);
  }
  return deltas;
}

TEST(AppTrafficDeltasTest, OneDeltaPerZoneWithBytesOfAnAppWithAnIdentity) {
  const std::vector<AppSpec> apps = {
      {.appId = 8, .localIn = 0, .localOut = 0, .internetIn = 3, .internetOut = 4},
      {.appId = 7, .localIn = 5, .localOut = 0, .internetIn = 0, .internetOut = 6},
      {.appId = 7, .localIn = 0, .localOut = 0, .internetIn = 0, .internetOut = 0},
      {.appId = 9, .localIn = 1, .localOut = 1},
      {.appId = 10, .localIn = 2, .internetOut = 2},
      {.appId = 11, .localIn = 9, .internetIn = 9},
  };
  EXPECT_THAT(Deltas(FlowSnapshot({}, apps)),
              ::testing::ElementsAre(Delta{800, 8, 1, 3, 4}, Delta{700, 7, 0, 5, 0}, Delta{700, 7, 1, 0, 6},
                                     Delta{900, 9, 0, 1, 1}));
}

TEST(AppTrafficDeltasTest, SnapshotWithoutUsableAppsGivesNothing) {
  Bytes pastTheEnd = FlowSnapshot({}, {{.appId = 7, .localIn = 1}});
  testing::PutU32(pastTheEnd, testing::kNodeAppCount, 2);
  Bytes wrongSize = FlowSnapshot({}, {{.appId = 7, .localIn = 1}});
  testing::PutU32(wrongSize, testing::kNodeTotalSize, 8);
  for (const Bytes& snapshot : {FlowSnapshot({}), pastTheEnd, wrongSize, Bytes(239, 0)}) {
    EXPECT_THAT(Deltas(snapshot), ::testing::IsEmpty());
  }
}

}  // namespace
}  // namespace quill
