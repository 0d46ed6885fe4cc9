// "realtime.snapshot" and "realtime.reset" on a running runtime whose
// driver answers realtime queries with the rows a test sets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/tests/raw_payload_bytes.h"
#include "host/runtime_statistics.h"
#include "host/tests/firewall_road_fixture.h"
#include "host/tests/runtime_fixture.h"
#include "host/tests/scripted_traffic_driver.h"
#include "platform/manual_clock.h"
#include "requests/statistics_requests.h"
#include "traffic/realtime_snapshot_records.h"

namespace quill::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kStampsChanged[] = "Traffic totals changed during the snapshot. Refresh to try again.";
constexpr char kExpired[] = "Realtime snapshot expired. Refresh to try again.";
constexpr char kBadCursor[] = "Invalid Realtime cursor.";
constexpr char kBadSelection[] = "Invalid Realtime selection.";
constexpr std::uint32_t kPathlessApp = 3;

struct Chunk {
  RealtimeSnapshotHeader header;
  std::vector<RealtimeRow> rows;
};

// An application row of driver application `appId` with its totals.
QUILL_REALTIME_ROW AppRow(std::uint32_t appId, std::uint64_t inbound = 0, std::uint64_t outbound = 0) {
  QUILL_REALTIME_ROW row{};
  row.id = appId;
  row.appId = appId;
  row.rowKind = 2;
  row.totalBytes[0] = inbound;
  row.totalBytes[1] = outbound;
  return row;
}

QUILL_REALTIME_ROW FlowRow(std::uint32_t appId, std::uint64_t flowId, std::uint64_t lastIn = 0,
                           std::uint64_t lastOut = 0, std::uint64_t firstSeen = 0) {
  QUILL_REALTIME_ROW row{};
  row.id = flowId;
  row.appId = appId;
  row.rowKind = 1;
  row.protocol = 6;
  row.lastByteTime[0] = lastIn;
  row.lastByteTime[1] = lastOut;
  row.firstSeen = firstSeen;
  return row;
}

std::vector<QUILL_REALTIME_ROW> ManyFlows(std::uint32_t appId, std::size_t count) {
  std::vector<QUILL_REALTIME_ROW> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) rows.push_back(FlowRow(appId, 1000 + i));
  return rows;
}

std::vector<std::uint64_t> IdsOf(const std::vector<RealtimeRow>& rows) {
  std::vector<std::uint64_t> ids;
  for (const RealtimeRow& row : rows) ids.push_back(row.entry.id);
  return ids;
}

class RealtimeSnapshotTest : public RuntimeTest {
 protected:
  void SetUp() override {
    // The clock stands still, so the stats worker never sweeps.
    clock_.SetSystemTime(platform::UnixSecondsToFileTime(1767269099));
    InstallDriver();
    device_.SetErrorOutput(ErrorOutput::Returned);
    device_.On(IOCTL_QUILL_GET_NODE_DATA, [this](const ScriptedCall& call) { return driver_.Answer(call); });
    device_.On(IOCTL_QUILL_GET_REALTIME_SNAPSHOT,
               [this](const ScriptedCall& call) { return driver_.AnswerRealtime(call); });
    device_.On(IOCTL_QUILL_RESET_COUNTERS, [this](const ScriptedCall&) {
      driver_.ResetCounters();
      return ScriptedAnswer{};
    });
    RuntimeComponents components;
    components.statistics = std::make_unique<RuntimeStatistics>();
    auto pipe = std::make_unique<RecordingUiPipeServer>();
    pipe_ = pipe.get();
    components.uiPipeServer = std::move(pipe);
    MakeRuntime(std::move(components));
    StartRunning();
  }

  StatisticsReply Request(StatisticsRequest request, std::string_view json) {
    return ServeStatisticsRequest(*runtime_, request, json).value();
  }

  Chunk Snapshot(std::string_view json) {
    const StatisticsReply reply = Request(StatisticsRequest::RealtimeSnapshot, json);
    EXPECT_TRUE(reply.message.empty());
    Chunk chunk{};
    const std::vector<std::uint8_t> raw = testing::JoinedBytes(reply.rawPayload);
    if (raw.size() < sizeof chunk.header) {
      ADD_FAILURE() << "chunk of " << raw.size() << " bytes";
      return chunk;
    }
    std::memcpy(&chunk.header, raw.data(), sizeof chunk.header);
    EXPECT_EQ(raw.size(), sizeof chunk.header + chunk.header.rowCount * sizeof(RealtimeRow));
    chunk.rows.resize((raw.size() - sizeof chunk.header) / sizeof(RealtimeRow));
    if (!chunk.rows.empty()) {
      std::memcpy(chunk.rows.data(), raw.data() + sizeof chunk.header, chunk.rows.size() * sizeof(RealtimeRow));
    }
    return chunk;
  }

  static std::string Page(std::int64_t token, std::uint64_t offset) {
    return "{\"token\":" + std::to_string(token) + ",\"offset\":" + std::to_string(offset) + "}";
  }

  // The whole snapshot, page after page; every page's header past the
  // paging fields is the first one's.
  Chunk Download(std::string_view json) {
    Chunk all = Snapshot(json);
    const std::size_t total = all.header.totalRows;
    while (all.rows.size() < total && !::testing::Test::HasFailure()) {
      const Chunk next = Snapshot(Page(all.header.token, all.rows.size()));
      EXPECT_EQ(next.header.firstRow, all.rows.size());
      EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&next.header) + 28,
                            reinterpret_cast<const char*>(&all.header) + 28, 52),
                0);
      if (next.rows.empty()) break;
      all.rows.insert(all.rows.end(), next.rows.begin(), next.rows.end());
    }
    EXPECT_EQ(all.rows.size(), total);
    return all;
  }

  std::string Failure(std::string_view json) {
    try {
      Request(StatisticsRequest::RealtimeSnapshot, json);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no failure";
  }

  // The kind and zone of each realtime query since the last call.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> TakeQueries() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> queries;
    const std::vector<ScriptedCall> calls = device_.CallsOf(IOCTL_QUILL_GET_REALTIME_SNAPSHOT);
    for (std::size_t i = queriesSeen_; i < calls.size(); ++i) {
      queries.emplace_back(GetU32(calls[i].input, 8), GetU32(calls[i].input, 12));
    }
    queriesSeen_ = calls.size();
    return queries;
  }

  // The database ids the device client holds for driver application `appId`.
  DriverAppIdentity Known(std::uint32_t appId) {
    for (const DriverAppIdentity& identity : runtime_->Device().GetKnownApps()) {
      if (identity.appId == appId) return identity;
    }
    ADD_FAILURE() << "unknown app " << appId;
    return {};
  }

  void ExpectIdsOf(const RealtimeRow& row, std::uint32_t appId) {
    const DriverAppIdentity known = Known(appId);
    EXPECT_GT(known.appDbId, 0);
    EXPECT_EQ(row.appId, known.appDbId);
    EXPECT_EQ(row.appIdentityId, known.appIdentityDbId);
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  ScriptedTrafficDriver driver_{{u"\\Device\\HarddiskVolume3\\Apps\\one.exe",
                                 u"\\Device\\HarddiskVolume3\\Apps\\two.exe", u""}};
  RecordingUiPipeServer* pipe_ = nullptr;
  std::size_t queriesSeen_ = 0;
};

// Each zone read gives its global row (id: zone + 1) and, for the zones
// the view shows, the application rows in the driver's order.
TEST_F(RealtimeSnapshotTest, TheApplicationViewReadsBothZonesInOrder) {
  driver_.SetRealtimeAppRows(0, {AppRow(1, 10, 20), AppRow(2, 1, 2)});
  driver_.SetRealtimeAppRows(1, {AppRow(2, 100, 200), AppRow(kPathlessApp, 5, 6)});
  const struct {
    const char* json;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> queries;  // (kind, zone)
    std::vector<std::uint64_t> ids;
  } cases[] = {
      {R"({"zone":0})", {{2, 0}, {1, 1}}, {1, 1, 2, 2}},
      {"{}", {{1, 0}, {2, 1}}, {1, 2, 2, kPathlessApp}},
      {R"({"zone":2})", {{2, 0}, {2, 1}}, {1, 1, 2, 2, 2, kPathlessApp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Chunk chunk = Snapshot(c.json);
    EXPECT_EQ(TakeQueries(), c.queries);
    EXPECT_EQ(IdsOf(chunk.rows), c.ids);
    EXPECT_EQ(chunk.header.viewKind, kRealtimeApplicationView);
    EXPECT_EQ(chunk.header.totalRows, c.ids.size());
    EXPECT_EQ(chunk.header.rowCount, c.ids.size());
    // The second reply's time is the later one.
    EXPECT_EQ(chunk.header.snapshotTime - chunk.header.driverStartTime, 1000 + 2 * static_cast<std::uint64_t>(&c - cases) + 1);
    // A snapshot of one page ends with it.
    EXPECT_EQ(Failure(Page(chunk.header.token, 0)), kExpired);
  }

  const Chunk both = Snapshot(R"({"zone":2})");
  EXPECT_EQ(both.header.zone, 2u);
  EXPECT_EQ(both.header.driverStartTime, ScriptedTrafficDriver::kDriverStartTime);
  EXPECT_EQ(both.header.resetGeneration, 1u);
  EXPECT_EQ(both.header.lastResetTime, ScriptedTrafficDriver::kDriverStartTime + 1);
  for (const std::size_t global : {0, 3}) {
    EXPECT_EQ(both.rows[global].entry.rowKind, 1u);
    EXPECT_EQ(both.rows[global].appId, 0);
    EXPECT_EQ(both.rows[global].appIdentityId, 0);
  }
  EXPECT_EQ(both.rows[0].entry.totalBytes[1], 22u);
  EXPECT_EQ(both.rows[3].entry.totalBytes[0], 105u);
  ExpectIdsOf(both.rows[1], 1);
  ExpectIdsOf(both.rows[2], 2);
  ExpectIdsOf(both.rows[4], 2);
  ExpectIdsOf(both.rows[5], kPathlessApp);
  const std::vector<AppMetadataRecord> pathless = runtime_->Database().GetAppMetadataByIds({both.rows[5].appId});
  ASSERT_EQ(pathless.size(), 1u);
  EXPECT_EQ(pathless[0].path, u"Unknown application");
}

// An application first seen by the driver a moment ago, without a path,
// is registered on the fly under the placeholder; while the database
// refuses, its rows carry ids 0 and the snapshot still succeeds.
TEST_F(RealtimeSnapshotTest, AnAppWithoutIdsAfterAFailedRegistrationGetsIdsZero) {
  driver_.AddDevicePath(u"");
  constexpr std::uint32_t kNewApp = kPathlessApp + 1;
  driver_.SetRealtimeAppRows(1, {AppRow(kNewApp, 5, 6)});
  sqlite3* holder = nullptr;
  const std::string file = machine_.HostPath(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quill-stats.db");
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &holder, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const Chunk refused = Snapshot("{}");
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_EQ(refused.rows.size(), 3u);
  EXPECT_EQ(refused.rows[2].entry.id, kNewApp);
  EXPECT_EQ(refused.rows[2].appId, 0);
  EXPECT_EQ(refused.rows[2].appIdentityId, 0);

  const Chunk registered = Snapshot("{}");
  ASSERT_EQ(registered.rows.size(), 3u);
  ExpectIdsOf(registered.rows[2], kNewApp);
  // The same placeholder identity as the other pathless application of
  // this user (no SID: one identity for both).
  EXPECT_EQ(registered.rows[2].appIdentityId, Known(kPathlessApp).appIdentityDbId);
}

TEST_F(RealtimeSnapshotTest, ACounterResetBetweenTwoQueriesFailsTheSnapshot) {
  driver_.SetRealtimeAppRows(1, {AppRow(1)});
  driver_.SetRealtimeFlowRows(1, 1, {FlowRow(1, 7)});
  for (const char* json : {"{}", R"({"connections":true})"}) {
    SCOPED_TRACE(json);
    driver_.ResetAfterRealtimeReplies(1);
    EXPECT_EQ(Failure(json), kStampsChanged);
  }
  // The stamps agree again once the reset is behind both queries.
  EXPECT_EQ(Snapshot(R"({"connections":true})").rows.size(), 1u);
}

TEST_F(RealtimeSnapshotTest, TheConnectionViewHoldsAtMostTheRowLimit) {
  driver_.SetRealtimeAppRows(1, {AppRow(1)});
  driver_.SetRealtimeFlowRows(1, 1, ManyFlows(1, kRealtimeSnapshotMaxRows));
  const Chunk all = Download(R"({"connections":true})");
  EXPECT_EQ(all.header.viewKind, kRealtimeConnectionView);
  EXPECT_EQ(all.header.totalRows, kRealtimeSnapshotMaxRows);
  EXPECT_EQ(all.rows.back().entry.id, 1000 + kRealtimeSnapshotMaxRows - 1);
  ExpectIdsOf(all.rows.back(), 1);
  EXPECT_EQ(Failure(Page(all.header.token, 0)), kExpired);

  driver_.SetRealtimeFlowRows(1, 1, ManyFlows(1, kRealtimeSnapshotMaxRows + 1));
  EXPECT_EQ(Failure(R"({"connections":true})"), "Realtime snapshot exceeds its memory limit.");
}

// The activity key is the largest of the two last-byte times and the
// first-seen time, compared unsigned; the larger id wins a tie.
TEST_F(RealtimeSnapshotTest, LatestKeepsTheMostRecentlyActiveRowsOnlyWhenThereAreMore) {
  driver_.SetRealtimeAppRows(1, {AppRow(1)});
  driver_.SetRealtimeFlowRows(1, 1, {FlowRow(1, 10, 1ull << 63), FlowRow(1, 11, 0, 300), FlowRow(1, 12, 0, 0, 300)});
  EXPECT_THAT(IdsOf(Snapshot(R"({"connections":true,"latest":5})").rows), ElementsAre(10, 11, 12));
  EXPECT_THAT(IdsOf(Snapshot(R"({"connections":true,"latest":3})").rows), ElementsAre(10, 11, 12));
  EXPECT_THAT(IdsOf(Snapshot(R"({"connections":true,"latest":2})").rows), ElementsAre(10, 12));
  EXPECT_THAT(IdsOf(Snapshot(R"({"connections":true,"latest":1000})").rows), ElementsAre(10, 11, 12));
}

TEST_F(RealtimeSnapshotTest, AnIdentityShowsOnlyTheFlowsOfItsApplications) {
  driver_.SetRealtimeAppRows(1, {AppRow(1), AppRow(2)});
  driver_.SetRealtimeFlowRows(1, 1, {FlowRow(1, 7)});
  driver_.SetRealtimeFlowRows(1, 2, {FlowRow(2, 8), FlowRow(2, 9)});
  EXPECT_THAT(IdsOf(Snapshot(R"({"connections":true})").rows), ElementsAre(7, 8, 9));
  TakeQueries();

  const std::string json = "{\"appIdentityId\":" + std::to_string(Known(2).appIdentityDbId) + "}";
  const Chunk chunk = Snapshot(json);
  EXPECT_THAT(IdsOf(chunk.rows), ElementsAre(8, 9));
  ExpectIdsOf(chunk.rows[0], 2);
  // Zone 1 only, and no flow query for the other application.
  EXPECT_EQ(TakeQueries(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{2, 1}, {4, 1}}));
  EXPECT_EQ(GetU32(device_.CallsOf(IOCTL_QUILL_GET_REALTIME_SNAPSHOT).back().input, 16), 2u);
}

TEST_F(RealtimeSnapshotTest, AConnectionViewWithoutFlowsIsOneEmptyChunkThatEndsTheSession) {
  driver_.SetRealtimeAppRows(0, {AppRow(1)});
  const Chunk chunk = Snapshot(R"({"connections":true,"zone":0})");
  EXPECT_EQ(chunk.header.rowCount, 0u);
  EXPECT_EQ(chunk.header.totalRows, 0u);
  EXPECT_EQ(chunk.header.firstRow, 0u);
  EXPECT_GT(chunk.header.token, 0);
  EXPECT_EQ(Failure(Page(chunk.header.token, 0)), kExpired);
}

// Refused cursors and selections leave no session: four more can begin
// beside the one that was read from, the next is refused.
TEST_F(RealtimeSnapshotTest, BadCursorsAndSelectionsAreRefusedAndLeaveNoSession) {
  driver_.SetRealtimeAppRows(1, {AppRow(1)});
  driver_.SetRealtimeFlowRows(1, 1, ManyFlows(1, kRealtimeSnapshotMaxPageRows + 1));
  const std::string twoPages = R"({"connections":true})";
  const std::int64_t token = Snapshot(twoPages).header.token;
  const std::string pastTheEnd = Page(token, kRealtimeSnapshotMaxPageRows + 2);
  const std::string unknown = Page(token + 100, 0);
  const struct {
    std::string json;
    const char* text;
  } cases[] = {
      {R"({"token":-1})", kBadCursor},
      {"{\"token\":" + std::to_string(token) + ",\"offset\":4294967296}", kBadCursor},
      {R"({"offset":-1})", kBadCursor},
      {unknown, kExpired},
      {pastTheEnd, "Invalid Realtime snapshot offset."},
      {R"({"zone":3})", kBadSelection},
      {R"({"zone":-1})", kBadSelection},
      {R"({"appIdentityId":-1})", kBadSelection},
      {R"({"connections":true,"latest":1001})", kBadSelection},
      {R"({"connections":true,"latest":-1})", kBadSelection},
      {R"({"latest":5})", kBadSelection},
      {R"({"connections":false,"latest":1})", kBadSelection},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Failure(c.json), c.text);
  }
  for (int i = 0; i < 3; ++i) EXPECT_GT(Snapshot(twoPages).header.token, token);
  EXPECT_EQ(Failure(twoPages), "Too many Realtime snapshots are being downloaded. Try again shortly.");
  // The session read from is whole: its last page is still there.
  EXPECT_EQ(Snapshot(Page(token, kRealtimeSnapshotMaxPageRows)).rows.size(), 1u);
  EXPECT_EQ(Snapshot(twoPages).header.rowCount, kRealtimeSnapshotMaxPageRows);
}

TEST_F(RealtimeSnapshotTest, AResetZeroesTheDriverDropsTheSessionsAndAnnouncesTheTotals) {
  driver_.SetRealtimeAppRows(1, {AppRow(1)});
  driver_.SetRealtimeFlowRows(1, 1, ManyFlows(1, kRealtimeSnapshotMaxPageRows + 1));
  const Chunk first = Snapshot(R"({"connections":true})");
  pipe_->Take("state.changed");

  const StatisticsReply reply = Request(StatisticsRequest::RealtimeReset, "{}");
  EXPECT_TRUE(reply.message.empty());
  EXPECT_TRUE(reply.rawPayload.empty());
  EXPECT_EQ(device_.CallsOf(IOCTL_QUILL_RESET_COUNTERS).size(), 1u);
  EXPECT_EQ(Failure(Page(first.header.token, kRealtimeSnapshotMaxPageRows)), kExpired);
  const std::vector<std::string> events = pipe_->Take("state.changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0], HasSubstr(R"("domain":"realtime")"));
  EXPECT_THAT(events[0], HasSubstr(R"("keys":["totals"])"));
  EXPECT_EQ(Snapshot(R"({"connections":true})").header.resetGeneration, first.header.resetGeneration + 1);
}

}  // namespace
}  // namespace quill::testing
