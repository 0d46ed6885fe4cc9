#include "host/discard_attribution.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/clock.h"

namespace quill {
namespace {

RuntimeFilterAttribution Entry(std::int64_t identity, std::int64_t installed, std::int64_t retired,
                               std::uint32_t purpose = kFilterPurposeRuntimeRule) {
  RuntimeFilterAttribution entry;
  entry.filterId = 7;
  entry.appIdentityId = identity;
  entry.installedTime = installed;
  entry.retiredTime = retired;
  entry.purpose = purpose;
  return entry;
}

std::uint64_t EventTimeAt(std::int64_t unixSeconds) {
  return static_cast<std::uint64_t>(platform::UnixSecondsToFileTime(unixSeconds)) + 9'999'999;  // still that second
}

TEST(DiscardAttributionTest, EventTimeBecomesUnixSeconds) {
  EXPECT_EQ(DiscardEventUnixSeconds(EventTimeAt(1767225600)), 1767225600);
  EXPECT_EQ(DiscardEventUnixSeconds(116444736000000000ull), 0);
}

TEST(DiscardAttributionTest, ChoosesTheEntryActiveAtTheEventTime) {
  struct Case {
    const char* name;
    std::vector<RuntimeFilterAttribution> history;
    std::int64_t t;
    std::int64_t expectedIdentity;  // 0: none
  } cases[] = {
      {"two active, the later installed wins", {Entry(1, 100, 0), Entry(2, 150, 0)}, 200, 2},
      {"the later installed wins in any order", {Entry(2, 150, 0), Entry(1, 100, 0)}, 200, 2},
      {"a retirement at t still counts", {Entry(1, 100, 200)}, 200, 1},
      {"retired before t", {Entry(1, 100, 199)}, 200, 0},
      {"installed after t", {Entry(1, 201, 0)}, 200, 0},
      {"installed at t", {Entry(1, 200, 0)}, 200, 1},
      {"a tie keeps the earlier entry", {Entry(1, 100, 0), Entry(2, 100, 0)}, 200, 1},
      {"a retired older entry loses to an active one", {Entry(1, 50, 120), Entry(2, 60, 0)}, 200, 2},
      {"no history", {}, 200, 0},
  };
  for (const Case& c : cases) {
    const auto found = FindRuntimeFilterAttributionAt(c.history, c.t);
    EXPECT_EQ(found ? found->appIdentityId : 0, c.expectedIdentity) << c.name;
  }
}

TEST(DiscardAttributionTest, ProcessPathsAreQueriedOncePerProcessAndNeverForIdleOrSystem) {
  std::map<std::uint32_t, int> queries;
  const ProcessPathQuery query = [&](std::uint32_t pid) -> std::u16string {
    ++queries[pid];
    return pid == 300 ? u"C:\\Apps\\app.exe" : u"";  // 301 has exited
  };
  ProcessPathCache cache;
  EXPECT_EQ(ResolveDiscardProcessPath(cache, 0, query), u"");
  EXPECT_EQ(ResolveDiscardProcessPath(cache, 4, query), u"");
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(ResolveDiscardProcessPath(cache, 300, query), u"C:\\Apps\\app.exe");
    EXPECT_EQ(ResolveDiscardProcessPath(cache, 301, query), u"");
  }
  EXPECT_EQ(queries, (std::map<std::uint32_t, int>{{300, 1}, {301, 1}}));
}

TEST(DiscardAttributionTest, BatchRecordsTakeTheirFiltersOwnerOncePerFilter) {
  DiscardTelemetryBatch batch;
  const auto record = [](std::uint64_t filterId, std::int64_t t) {
    QUILL_DISCARD_RECORD r{};
    r.filterId = filterId;
    r.eventTime = EventTimeAt(t);
    return r;
  };
  batch.records = {record(7, 200), record(0, 200), record(7, 120), record(9, 200), record(7, 90)};
  std::map<std::uint64_t, int> lookups;
  AttributeDiscardBatch(batch, [&](std::uint64_t filterId) {
    ++lookups[filterId];
    if (filterId == 9) return std::vector<RuntimeFilterAttribution>{Entry(5, 10, 0, kFilterPurposeEmergencyStop)};
    return std::vector<RuntimeFilterAttribution>{Entry(1, 100, 0), Entry(2, 150, 0)};
  });
  EXPECT_EQ(batch.appIdentityIds, (std::vector<std::int64_t>{2, 0, 1, 5, 0}));
  EXPECT_EQ(batch.filterPurposes, (std::vector<std::uint32_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(lookups, (std::map<std::uint64_t, int>{{7, 1}, {9, 1}}));
}

}  // namespace
}  // namespace quill
