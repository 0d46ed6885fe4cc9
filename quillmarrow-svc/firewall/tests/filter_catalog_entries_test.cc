#include "firewall/filter_catalog_entries.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "firewall/tests/filter_catalog_vocabulary.h"

namespace quill {
namespace {

using testing::kKeyA;
using testing::kKeyB;
using testing::kSecond;

constexpr std::uint64_t kStart = 1000 * kSecond;

class FilterCatalogEntriesTest : public ::testing::Test {
 protected:
  FilterCatalogEntriesTest() { entries_.Start(7, kStart); }

  // The engine's description of the filter as the worker would store it.
  void Describe(std::uint64_t filterId, const std::string& key, std::uint64_t now) {
    FilterSnapshot described;
    described.filterId = filterId;
    described.filterKey = key;
    described.resolved = true;
    described.status = "installed";
    described.attribution = "otherProvider";
    entries_.StoreDescription(described, now, 0);
  }
  // Drains the queue and describes every item.
  void DescribeQueued(std::uint64_t now) {
    for (const ResolutionItem& item : entries_.DrainQueue(kResolutionQueueLimit)) {
      Describe(item.filterId, item.filterKey, now);
    }
  }
  FilterSnapshot Lookup(std::uint64_t filterId) const { return entries_.Lookup(filterId, 0); }

  FilterCatalogEntries entries_;
};

TEST_F(FilterCatalogEntriesTest, SnapshotIdsCarryTheEpochAndCountFromOne) {
  entries_.OnFilterAdded(40, kKeyA, kStart);
  entries_.OnFilterAdded(41, kKeyB, kStart);
  EXPECT_EQ(Lookup(40).id, 0x0000000700000001u);
  EXPECT_EQ(Lookup(41).id, 0x0000000700000002u);
  EXPECT_EQ(Lookup(40).revision, 1u);
}

TEST_F(FilterCatalogEntriesTest, NothingIsCreatedBeforeStart) {
  FilterCatalogEntries unstarted;
  unstarted.OnFilterAdded(40, kKeyA, kStart);
  EXPECT_EQ(unstarted.EntryCount(), 0u);
  EXPECT_EQ(unstarted.LostCount(), 1u);
  EXPECT_EQ(unstarted.Lookup(40, 0).status, "unavailable");
}

TEST_F(FilterCatalogEntriesTest, IdReusedWithAnotherKeyIsANewIncarnation) {
  entries_.OnFilterAdded(40, kKeyA, kStart);
  DescribeQueued(kStart);
  const FilterSnapshot first = Lookup(40);
  ASSERT_TRUE(first.resolved);

  entries_.OnFilterAdded(40, kKeyB, kStart + kSecond);
  const FilterSnapshot second = Lookup(40);
  EXPECT_EQ(second.id, first.id + 1);
  EXPECT_EQ(second.revision, 1u);
  EXPECT_EQ(second.filterKey, kKeyB);
  EXPECT_FALSE(second.resolved);
  EXPECT_EQ(entries_.QueueLength(), 1u);
  EXPECT_EQ(entries_.LostCount(), 0u);
}

TEST_F(FilterCatalogEntriesTest, IdReusedWhileTheOldIncarnationWaitsToBeSavedCountsALoss) {
  entries_.OnFilterAdded(40, kKeyA, kStart);
  ASSERT_NE(entries_.RecordDiscard(40, kStart, kStart), 0u);
  DescribeQueued(kStart);
  const FilterSnapshot old = Lookup(40);

  entries_.OnFilterAdded(40, kKeyB, kStart + kSecond);
  EXPECT_EQ(entries_.LostCount(), 1u);
  EXPECT_EQ(Lookup(40), old);
}

TEST_F(FilterCatalogEntriesTest, AddWithoutKeyDoesNotResetAResolvedEntry) {
  entries_.OnFilterAdded(40, kKeyA, kStart);
  DescribeQueued(kStart);
  const FilterSnapshot resolved = Lookup(40);
  ASSERT_TRUE(resolved.resolved);

  entries_.OnFilterAdded(40, "", kStart + kSecond);
  EXPECT_EQ(Lookup(40), resolved);
  EXPECT_EQ(entries_.QueueLength(), 0u);
}

TEST_F(FilterCatalogEntriesTest, AddWithoutKeyDoesNotResetADeletedEntry) {
  entries_.OnFilterAdded(40, kKeyA, kStart);
  entries_.OnFilterDeleted(40, kKeyA, kStart + kSecond);
  const std::uint64_t id = Lookup(40).id;
  entries_.OnFilterAdded(40, "", kStart + 2 * kSecond);
  EXPECT_EQ(Lookup(40).id, id);
  EXPECT_EQ(Lookup(40).status, "notFound");
}

TEST_F(FilterCatalogEntriesTest, DeletionOfAnEarlierIncarnationIsIgnored) {
  entries_.OnFilterAdded(40, kKeyB, kStart);
  entries_.OnFilterDeleted(40, kKeyA, kStart + kSecond);
  EXPECT_NE(Lookup(40).status, "notFound");
}

TEST_F(FilterCatalogEntriesTest, DeletionThatBringsTheFirstKeySavesTheRecordedSnapshotAgain) {
  ASSERT_NE(entries_.RecordDiscard(40, kStart, kStart), 0u);
  entries_.ForgetSaved(entries_.CollectDirty(128));
  ASSERT_EQ(entries_.DirtyCount(), 0u);

  entries_.OnFilterDeleted(40, kKeyA, kStart + kSecond);
  const FilterSnapshot deleted = Lookup(40);
  EXPECT_EQ(deleted.filterKey, kKeyA);
  EXPECT_EQ(deleted.revision, 2u);
  EXPECT_EQ(entries_.DirtyCount(), 1u);
}

// Fills the catalog to its limit with entries made busy by `makeBusy`, then
// asks for one more well after they were created.
struct EvictionCase {
  const char* name;
  std::function<void(FilterCatalogEntries&, std::uint64_t filterId)> makeBusy;
  std::uint64_t laterBy;
  bool created;
  friend void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }
};

class FilterCatalogEvictionTest : public ::testing::TestWithParam<EvictionCase> {};

TEST_P(FilterCatalogEvictionTest, EntryBeyondTheLimit) {
  FilterCatalogEntries entries;
  entries.Start(1, kStart);
  for (std::uint64_t filterId = 1; filterId <= kCatalogEntryLimit; ++filterId) {
    ASSERT_NE(entries.GetOrCreateEntry(filterId, kStart), nullptr);
    GetParam().makeBusy(entries, filterId);
  }
  const std::uint64_t lostBefore = entries.LostCount();

  const CatalogEntry* extra = entries.GetOrCreateEntry(kCatalogEntryLimit + 1, kStart + GetParam().laterBy);
  EXPECT_EQ(extra != nullptr, GetParam().created);
  EXPECT_EQ(entries.LostCount(), lostBefore + (GetParam().created ? 0 : 1));
  EXPECT_EQ(entries.EntryCount(), kCatalogEntryLimit);
  // The oldest entry made the room, or stayed.
  EXPECT_EQ(entries.Lookup(1, 0).status == "unavailable", GetParam().created);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilterCatalogEvictionTest,
    ::testing::Values(
        EvictionCase{"AllQueued",
                     [](FilterCatalogEntries& e, std::uint64_t id) { e.OnFilterAdded(id, "", kStart); },
                     60 * kSecond, false},
        EvictionCase{"AllWaitingToBeSaved",
                     [](FilterCatalogEntries& e, std::uint64_t id) {
                       e.RecordDiscard(id, kStart, kStart);
                       e.RetainFailedItems(e.DrainQueue(1), kStart);
                     },
                     60 * kSecond, false},
        EvictionCase{"AllUsedWithin30Seconds", [](FilterCatalogEntries&, std::uint64_t) {}, 30 * kSecond, false},
        EvictionCase{"AllIdleForLonger", [](FilterCatalogEntries&, std::uint64_t) {}, 30 * kSecond + 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilterCatalogEntriesTest, FullQueueCountsALossAndHoldsTheEntryBack) {
  for (std::uint64_t filterId = 1; filterId <= kResolutionQueueLimit; ++filterId) {
    entries_.OnFilterAdded(filterId, "", kStart);
  }
  entries_.OnFilterAdded(kResolutionQueueLimit + 1, "", kStart);
  EXPECT_EQ(entries_.QueueLength(), kResolutionQueueLimit);
  EXPECT_EQ(entries_.LostCount(), 1u);

  entries_.DrainQueue(1);
  entries_.OnFilterAdded(kResolutionQueueLimit + 1, "", kStart + kCatalogHoldTime - 1);
  EXPECT_EQ(entries_.QueueLength(), kResolutionQueueLimit - 1);
  entries_.OnFilterAdded(kResolutionQueueLimit + 1, "", kStart + kCatalogHoldTime);
  EXPECT_EQ(entries_.QueueLength(), kResolutionQueueLimit);
}

TEST_F(FilterCatalogEntriesTest, UnavailableCatalogEmptiesItsQueueAndCountsOneLoss) {
  entries_.OnFilterAdded(40, kKeyA, kStart);
  entries_.OnFilterAdded(41, kKeyB, kStart);
  entries_.MarkUnavailable();
  entries_.MarkUnavailable();
  EXPECT_TRUE(entries_.DrainQueue(128).empty());
  EXPECT_EQ(entries_.LostCount(), 1u);
  EXPECT_EQ(Lookup(40).status, "unavailable");
  entries_.OnFilterAdded(42, kKeyA, kStart);
  EXPECT_EQ(entries_.EntryCount(), 2u);
}

TEST_F(FilterCatalogEntriesTest, QueueSkipsItemsOfEarlierIncarnations) {
  entries_.OnFilterAdded(40, kKeyA, kStart);
  entries_.OnFilterAdded(40, kKeyB, kStart + kSecond);  // reset: a second item for the new incarnation
  const std::vector<ResolutionItem> drained = entries_.DrainQueue(128);
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].snapshotId, Lookup(40).id);
  EXPECT_EQ(drained[0].filterKey, kKeyB);
}

TEST_F(FilterCatalogEntriesTest, DescriptionOfAnotherFilterOrIncarnationIsNotTaken) {
  entries_.OnFilterAdded(40, kKeyA, kStart);
  Describe(40, kKeyB, kStart);  // the id belongs to another filter by now
  EXPECT_FALSE(Lookup(40).resolved);

  FilterSnapshot described;
  described.filterId = 40;
  described.resolved = true;
  entries_.StoreDescription(described, kStart, Lookup(40).id + 1);
  EXPECT_FALSE(Lookup(40).resolved);

  entries_.StoreDescription(described, kStart, Lookup(40).id);
  EXPECT_TRUE(Lookup(40).resolved);
  EXPECT_EQ(Lookup(40).filterKey, kKeyA);
  EXPECT_EQ(Lookup(40).revision, 2u);
}

TEST_F(FilterCatalogEntriesTest, DirtySnapshotsAreCollectedInListsOf128) {
  for (std::uint64_t filterId = 1; filterId <= 300; ++filterId) entries_.RecordDiscard(filterId, kStart, kStart);
  std::vector<std::size_t> sizes;
  std::set<std::uint64_t> saved;
  for (auto list = entries_.CollectDirty(128); !list.empty(); list = entries_.CollectDirty(128)) {
    sizes.push_back(list.size());
    for (const FilterSnapshot& snapshot : list) saved.insert(snapshot.filterId);
    entries_.ForgetSaved(list);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{128, 128, 44}));
  EXPECT_EQ(saved.size(), 300u);
}

TEST_F(FilterCatalogEntriesTest, SnapshotChangedDuringItsSaveStaysDirty) {
  entries_.RecordDiscard(40, kStart, kStart);
  const std::vector<FilterSnapshot> saving = entries_.CollectDirty(128);
  Describe(40, kKeyA, kStart + kSecond);
  entries_.ForgetSaved(saving);
  ASSERT_EQ(entries_.DirtyCount(), 1u);
  EXPECT_TRUE(entries_.CollectDirty(128).at(0).resolved);
}

}  // namespace
}  // namespace quill
