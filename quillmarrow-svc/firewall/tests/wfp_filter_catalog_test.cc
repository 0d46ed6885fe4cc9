#include "firewall/wfp_filter_catalog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "firewall/tests/filter_catalog_fixture.h"
#include "platform/fault_injection.h"

namespace quill {
namespace {

using testing::kKeyA;
using testing::kKeyB;
using testing::kSecond;
using testing::WaitUntil;

class WfpFilterCatalogTest : public testing::CatalogEngineTest {
 protected:
  ~WfpFilterCatalogTest() override { catalog_.Stop(); }

  void Start(std::uint32_t epoch = 7) {
    catalog_.Start(epoch, [this](const std::vector<FilterSnapshot>& snapshots) {
      std::lock_guard lock(savesLock_);
      if (failSaves_) throw std::runtime_error("database is busy");
      saves_.push_back(snapshots);
    });
  }

  FilterSnapshot Lookup(std::uint64_t filterId, std::uint64_t expected = 0) const {
    return catalog_.LookupFilter(filterId, expected);
  }
  // The snapshot once the worker has described the filter.
  FilterSnapshot Resolved(std::uint64_t filterId) {
    EXPECT_TRUE(WaitUntil([&] { return Lookup(filterId).resolved; })) << filterId;
    return Lookup(filterId);
  }
  std::uint64_t Record(std::uint64_t filterId, std::uint64_t eventTime) {
    DiscardTelemetryBatch batch = testing::DiscardBatch({{filterId, eventTime}});
    catalog_.RecordDiscardFilters(batch);
    return batch.filterSnapshotIds.at(0);
  }
  WfpFilterCatalog::Statistics Statistics() const { return catalog_.GetStatistics(); }
  std::vector<std::vector<FilterSnapshot>> Saves() {
    std::lock_guard lock(savesLock_);
    return saves_;
  }
  void FailSaves(bool fail) {
    std::lock_guard lock(savesLock_);
    failSaves_ = fail;
  }

  WfpFilterCatalog catalog_{engine_};

 private:
  std::mutex savesLock_;
  bool failSaves_ = false;                            // guarded by savesLock_
  std::vector<std::vector<FilterSnapshot>> saves_;  // guarded by savesLock_
};

TEST_F(WfpFilterCatalogTest, FirstSnapshotOfEpoch7) {
  Start(7);
  const std::uint64_t id = AddPermit();
  const FilterSnapshot snapshot = Resolved(id);
  EXPECT_EQ(snapshot.id, 0x0000000700000001u);
  EXPECT_EQ(snapshot.filterKey, KeyOf(id));
  EXPECT_EQ(snapshot.actionType, "permit");
  EXPECT_EQ(snapshot.status, "installed");
  EXPECT_EQ(snapshot.revision, 2u);
  EXPECT_EQ(Statistics().lookups, 1u);
}

TEST_F(WfpFilterCatalogTest, StartSeedsBlockingAndCalloutFiltersOnly) {
  const std::uint64_t block = Add(Filter(platform::FWP_ACTION_BLOCK));
  const std::uint64_t callout = Add(Filter(platform::FWP_ACTION_CALLOUT_TERMINATING));
  const std::uint64_t permit = AddPermit();
  Start();
  EXPECT_EQ(Resolved(block).actionType, "block");
  EXPECT_EQ(Resolved(callout).actionType, "calloutTerminating");
  EXPECT_EQ(Lookup(permit).status, "unavailable");
  EXPECT_EQ(Statistics().entries, 2u);
  EXPECT_EQ(Statistics().lookups, 0u);  // the enumeration gave the filters
}

TEST_F(WfpFilterCatalogTest, IdReusedByTheEngineGetsANewIncarnation) {
  Start();
  const std::uint64_t id = AddPermit();
  const FilterSnapshot first = Resolved(id);
  Delete(id);
  ASSERT_EQ(Add(Filter(platform::FWP_ACTION_BLOCK)), id);  // the lowest free id again
  ASSERT_TRUE(WaitUntil([&] { return Lookup(id).resolved && Lookup(id).id != first.id; }));
  const FilterSnapshot second = Lookup(id);
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_EQ(second.revision, 2u);
  EXPECT_EQ(second.filterKey, KeyOf(id));
  EXPECT_EQ(second.actionType, "block");
}

TEST_F(WfpFilterCatalogTest, AddWithoutKeyDoesNotResetAResolvedEntry) {
  Start();
  const std::uint64_t id = AddPermit();
  const FilterSnapshot resolved = Resolved(id);
  catalog_.OnFilterAdded(id, "", clock_.Now());
  catalog_.Wake();
  EXPECT_EQ(Lookup(id), resolved);
}

TEST_F(WfpFilterCatalogTest, LookupOfAnotherIncarnationIsUnavailable) {
  Start();
  const std::uint64_t id = AddPermit();
  const FilterSnapshot snapshot = Resolved(id);
  EXPECT_EQ(Lookup(id, snapshot.id), snapshot);
  const FilterSnapshot other = Lookup(id, snapshot.id + 1);
  EXPECT_EQ(other.status, "unavailable");
  EXPECT_EQ(other.filterId, id);
  EXPECT_EQ(other.id, 0u);
}

TEST_F(WfpFilterCatalogTest, LookupOfADeletedFilterKeepsItsSnapshot) {
  Start();
  const std::uint64_t id = AddPermit();
  const FilterSnapshot installed = Resolved(id);
  Delete(id);
  ASSERT_TRUE(WaitUntil([&] { return Lookup(id).status == "notFound"; }));
  FilterSnapshot expected = installed;
  expected.resolved = false;
  expected.status = "notFound";
  EXPECT_EQ(Lookup(id), expected);
}

TEST_F(WfpFilterCatalogTest, LookupOfFilterZeroGivesTheDefaults) {
  Start();
  EXPECT_EQ(Lookup(0), FilterSnapshot{});
}

TEST_F(WfpFilterCatalogTest, ResolveOfAFilterTheEngineNoLongerKnowsMarksItDeleted) {
  Start();
  const std::uint64_t eventTime = clock_.Now();
  const std::uint64_t snapshotId = Record(77, eventTime);
  ASSERT_NE(snapshotId, 0u);
  ASSERT_TRUE(WaitUntil([&] { return Statistics().lookups == 1; }));
  const FilterSnapshot recorded = Lookup(77, snapshotId);

  clock_.Advance(std::chrono::seconds(1));
  const FilterSnapshot live = catalog_.ResolveFilter(77, &recorded);
  EXPECT_EQ(live.status, "notFound");
  EXPECT_EQ(live.errorCode, static_cast<std::uint32_t>(platform::FWP_E_FILTER_NOT_FOUND));
  EXPECT_EQ(live.filterId, 77u);
  EXPECT_FALSE(live.resolved);
  // Deleted now: an event after this moment is no longer this filter's.
  EXPECT_EQ(Record(77, clock_.Now() + kSecond), 0u);
  EXPECT_EQ(Record(77, eventTime), snapshotId);
}

TEST_F(WfpFilterCatalogTest, ResolveOfAnIdOwnedByAnotherFilterIsNotFound) {
  Start();
  const std::uint64_t id = AddPermit();
  FilterSnapshot recorded;
  recorded.filterId = id;
  recorded.filterKey = KeyOf(id);
  Delete(id);
  ASSERT_EQ(Add(Filter(platform::FWP_ACTION_BLOCK)), id);

  FilterSnapshot expected;
  expected.filterId = id;
  expected.status = "notFound";
  EXPECT_EQ(catalog_.ResolveFilter(id, &recorded), expected);
  const FilterSnapshot live = catalog_.ResolveFilter(id, nullptr);
  EXPECT_TRUE(live.resolved);
  EXPECT_EQ(live.filterKey, KeyOf(id));
}

TEST_F(WfpFilterCatalogTest, ResolveWithoutASessionIsUnavailable) {
  const std::uint64_t id = AddPermit();
  platform::ScopedFault fault(platform::wfp_fault::kOpenSession, platform::RPC_S_SERVER_UNAVAILABLE);
  const FilterSnapshot live = catalog_.ResolveFilter(id, nullptr);
  EXPECT_EQ(live.status, "unavailable");
  EXPECT_EQ(live.errorCode, platform::RPC_S_SERVER_UNAVAILABLE);
  EXPECT_EQ(Statistics().lookups, 0u);
}

class BrokenSessionTest : public WfpFilterCatalogTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(BrokenSessionTest, MakesTheCatalogUnavailable) {
  Start();
  platform::ScopedFault fault(platform::wfp_fault::kGetFilter, GetParam());
  const std::uint64_t id = AddPermit();
  ASSERT_TRUE(WaitUntil([&] { return Statistics().lostCount == 1; }));
  EXPECT_EQ(Lookup(id).status, "unavailable");
  EXPECT_EQ(Lookup(id).id, 0u);
  EXPECT_EQ(Record(id, clock_.Now()), 0u);
  catalog_.OnFilterAdded(id + 100, kKeyA, clock_.Now());
  EXPECT_EQ(Lookup(id + 100).status, "unavailable");
  EXPECT_EQ(Statistics().lostCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, BrokenSessionTest,
                         ::testing::Values(6u, 1722u, 1726u, 0x80070006u, 0x800706BAu, 0x800706BEu, 0x80320010u),
                         [](const auto& info) { return fmt::format("x{:08X}", info.param); });

TEST_F(WfpFilterCatalogTest, OtherDescriptionFailureIsStoredWithItsAnswer) {
  Start();
  platform::ScopedFault fault(platform::wfp_fault::kGetFilter, platform::ERROR_ACCESS_DENIED);
  const std::uint64_t id = AddPermit();
  ASSERT_TRUE(WaitUntil([&] { return Lookup(id).errorCode != 0; }));
  const FilterSnapshot stored = Lookup(id);
  EXPECT_EQ(stored.status, "unavailable");
  EXPECT_EQ(stored.errorCode, platform::ERROR_ACCESS_DENIED);
  EXPECT_NE(stored.id, 0u);
  EXPECT_EQ(Statistics().lostCount, 0u);
}

TEST_F(WfpFilterCatalogTest, RecordedSnapshotIsSaved) {
  Start();
  const std::uint64_t id = AddPermit();
  const FilterSnapshot snapshot = Resolved(id);
  ASSERT_EQ(Record(id, clock_.Now()), snapshot.id);
  ASSERT_TRUE(WaitUntil([&] { return !Saves().empty(); }));
  EXPECT_EQ(Saves().at(0), std::vector<FilterSnapshot>{snapshot});
}

TEST_F(WfpFilterCatalogTest, StopSavesEveryWaitingSnapshotInListsOf128) {
  Start();
  FailSaves(true);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
  for (std::uint64_t filterId = 1; filterId <= 300; ++filterId) events.emplace_back(filterId, clock_.Now());
  DiscardTelemetryBatch batch = testing::DiscardBatch(events);
  catalog_.RecordDiscardFilters(batch);
  // Every description is in, and every save so far failed.
  ASSERT_TRUE(WaitUntil([&] { return Statistics().lookups == 300 && Statistics().failures > 0; }));
  FailSaves(false);
  catalog_.Stop();

  std::vector<std::size_t> sizes;
  std::set<std::uint64_t> saved;
  for (const auto& list : Saves()) {
    sizes.push_back(list.size());
    for (const FilterSnapshot& snapshot : list) saved.insert(snapshot.filterId);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44}));
  EXPECT_EQ(saved.size(), 300u);
}

TEST_F(WfpFilterCatalogTest, DescriptionsAreLimitedTo512ASecond) {
  Start();
  ASSERT_EQ(engine_.BeginTransaction(session_), platform::S_OK);
  for (int i = 0; i < 600; ++i) AddPermit();
  ASSERT_EQ(engine_.CommitTransaction(session_), platform::S_OK);
  ASSERT_TRUE(WaitUntil([&] { return Statistics().lookups >= 512; }));
  // The worker looks at its budget again (more than once) and describes nothing more.
  const std::uint64_t reads = clock_.SteadyReads();
  ASSERT_TRUE(WaitUntil([&] { return clock_.SteadyReads() >= reads + 8; }));
  EXPECT_EQ(Statistics().lookups, 512u);

  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(WaitUntil([&] { return Statistics().lookups == 600; }));
}

TEST_F(WfpFilterCatalogTest, NoBudgetDescribesEverythingWithoutTheClock) {
  WfpFilterCatalog unlimited(engine_, WfpFilterCatalogOptions{0});
  unlimited.Start(3, [](const std::vector<FilterSnapshot>&) {});
  ASSERT_EQ(engine_.BeginTransaction(session_), platform::S_OK);
  for (int i = 0; i < 600; ++i) AddPermit();
  ASSERT_EQ(engine_.CommitTransaction(session_), platform::S_OK);
  EXPECT_TRUE(WaitUntil([&] { return unlimited.GetStatistics().lookups == 600; }));
}

// One discard event against the catalog started at `start` (epoch 7).
struct DiscardCase {
  const char* name;
  std::function<void(WfpFilterCatalog&, std::uint64_t start)> setup;
  std::uint64_t filterId;
  std::int64_t eventOffset;  // from start, in 100-ns units
  bool attributed;
  friend void PrintTo(const DiscardCase& c, std::ostream* os) { *os << c.name; }
};

class DiscardEventTest : public WfpFilterCatalogTest, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(DiscardEventTest, SnapshotIdOfTheEvent) {
  const std::uint64_t start = clock_.Now();
  Start();
  GetParam().setup(catalog_, start);
  const std::uint64_t id = Record(GetParam().filterId, start + GetParam().eventOffset);
  if (GetParam().attributed) {
    EXPECT_NE(id, 0u);
    EXPECT_EQ(id, Lookup(GetParam().filterId).id);
  } else {
    EXPECT_EQ(id, 0u);
  }
}

void AddedThenDeleted(WfpFilterCatalog& catalog, std::uint64_t start) {
  catalog.OnFilterAdded(51, kKeyA, start + kSecond);
  catalog.OnFilterDeleted(51, kKeyA, start + 2 * kSecond);
}
void AddedThenReused(WfpFilterCatalog& catalog, std::uint64_t start) {
  catalog.OnFilterAdded(50, kKeyA, start + kSecond);
  catalog.OnFilterAdded(50, kKeyB, start + 5 * kSecond);
}
void Nothing(WfpFilterCatalog&, std::uint64_t) {}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiscardEventTest,
    ::testing::Values(DiscardCase{"FilterZero", Nothing, 0, kSecond, false},
                      DiscardCase{"BeforeStart", Nothing, 52, -1, false},
                      DiscardCase{"AtStart", Nothing, 52, 0, true},
                      DiscardCase{"BeforeValidFrom", AddedThenReused, 50, 5 * kSecond - 1, false},
                      DiscardCase{"AtValidFrom", AddedThenReused, 50, 5 * kSecond, true},
                      DiscardCase{"DeletedBeforeTheEvent", AddedThenDeleted, 51, 2 * kSecond + 1, false},
                      DiscardCase{"DeletedAtTheEvent", AddedThenDeleted, 51, 2 * kSecond, true},
                      DiscardCase{"DeletedAfterTheEvent", AddedThenDeleted, 51, kSecond, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WfpFilterCatalogTest, DiscardsBeforeStartAreLeftAlone) {
  DiscardTelemetryBatch batch = testing::DiscardBatch({{40, clock_.Now()}});
  catalog_.RecordDiscardFilters(batch);
  EXPECT_TRUE(batch.filterSnapshotIds.empty());
  EXPECT_EQ(Lookup(40).status, "unavailable");
  EXPECT_FALSE(catalog_.IsStarted());
}

TEST_F(WfpFilterCatalogTest, DiscardsAfterStopAreLeftAlone) {
  Start();
  EXPECT_TRUE(catalog_.IsStarted());
  catalog_.Stop();
  EXPECT_FALSE(catalog_.IsStarted());
  DiscardTelemetryBatch batch = testing::DiscardBatch({{40, clock_.Now()}});
  catalog_.RecordDiscardFilters(batch);
  EXPECT_TRUE(batch.filterSnapshotIds.empty());
}

struct StartFailureCase {
  const char* name;
  std::string_view operation;
  std::string text;
  friend void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }
};

class StartFailureTest : public WfpFilterCatalogTest, public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(StartFailureTest, LeavesTheCatalogStoppedAndUnavailable) {
  {
    platform::ScopedFault fault(GetParam().operation, platform::RPC_S_SERVER_UNAVAILABLE);
    try {
      Start();
      ADD_FAILURE() << "Start succeeded";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), GetParam().text);
    }
  }
  EXPECT_FALSE(catalog_.IsStarted());
  catalog_.OnFilterAdded(40, kKeyA, clock_.Now());
  EXPECT_EQ(Lookup(40).status, "unavailable");
  EXPECT_EQ(Statistics().lostCount, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(
        StartFailureCase{"Session", platform::wfp_fault::kOpenSession, "Cannot open filter catalog WFP session"},
        StartFailureCase{"Subscription", platform::wfp_fault::kSubscribe, "Cannot subscribe to WFP filter changes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quill
