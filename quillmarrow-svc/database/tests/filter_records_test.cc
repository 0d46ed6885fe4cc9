// Filter snapshots, runtime filter attribution and the filter catalog epoch:
// a resolved snapshot is final, retirement stamps only active rows, the
// epoch stops at its limit, a failing batch leaves nothing, and a mistyped
// stored row is refused rather than read half.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/tests/store_test_support.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ErrorOf;

constexpr char kFilterKey[] = "{6A0E7D4C-1F2B-4C3D-9E8F-0A1B2C3D4E5F}";
constexpr char kOtherFilterKey[] = "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

FilterSnapshot Snapshot(std::uint64_t id, std::uint64_t filterId, std::string filterKey, bool resolved,
                        std::string filterName) {
  FilterSnapshot snapshot;
  snapshot.id = id;
  snapshot.filterId = filterId;
  snapshot.observedTime = 133'000'000'000'000'000;
  snapshot.filterKey = std::move(filterKey);
  snapshot.filterName = std::move(filterName);
  snapshot.resolved = resolved;
  snapshot.status = resolved ? "installed" : "notRecorded";
  return snapshot;
}

RuntimeFilterAttribution Install(std::uint64_t filterId, std::int64_t installedTime, std::int64_t appId,
                                 std::uint32_t decision = 2) {
  RuntimeFilterAttribution change;
  change.filterId = filterId;
  change.installedTime = installedTime;
  change.appId = appId;
  change.appIdentityId = appId + 100;
  change.appPath = u"C:\\Tools\\tool.exe";
  change.decision = decision;
  change.scope = 3;
  return change;
}

RuntimeFilterAttribution Retire(std::uint64_t filterId, std::int64_t retiredTime) {
  RuntimeFilterAttribution change;
  change.filterId = filterId;
  change.retiredTime = retiredTime;
  return change;
}

// The stored (filterId, installedTime, retiredTime, appId) of every row, in read order.
struct Stamp {
  std::uint64_t filterId;
  std::int64_t installedTime;
  std::int64_t retiredTime;
  std::int64_t appId;
  bool operator==(const Stamp&) const = default;
};

void PrintTo(const Stamp& stamp, std::ostream* out) {
  *out << "{" << stamp.filterId << ", " << stamp.installedTime << ", " << stamp.retiredTime << ", " << stamp.appId
       << "}";
}

class FilterRecordsTest : public testing::StoreTest {
 protected:
  std::vector<Stamp> Stamps() {
    std::vector<Stamp> stamps;
    for (const RuntimeFilterAttribution& row : db_.GetRuntimeFilterAttributions()) {
      stamps.push_back({row.filterId, row.installedTime, row.retiredTime, row.appId});
    }
    return stamps;
  }
  std::string StoredEpoch() { return Sql("SELECT value FROM schemaMeta WHERE key = 'filterCatalogEpoch';"); }
  std::string StoredSnapshotName(std::uint64_t id) {
    return Sql("SELECT filterName FROM discardFilterSnapshots WHERE id = " + std::to_string(id) + ";");
  }
  // The sqlite3 CLI makes a trigger that fails inserts matching `when`.
  void RefuseInsertsInto(const std::string& table, const std::string& when) {
    Sql("CREATE TRIGGER refuseForTest BEFORE INSERT ON " + table + " WHEN " + when +
        " BEGIN SELECT RAISE(ABORT, 'refused for test'); END;");
  }
};

TEST_F(FilterRecordsTest, ASavedSnapshotKeepsEveryColumnInTableOrder) {
  FilterSnapshot snapshot = Snapshot((std::uint64_t{7} << 32) | 3, 77, kFilterKey, true, "Block tool");
  snapshot.providerKey = "{11111111-2222-3333-4444-555555555555}";
  snapshot.sublayerKey = "{22222222-3333-4444-5555-666666666666}";
  snapshot.layerKey = "{33333333-4444-5555-6666-777777777777}";
  snapshot.calloutKey = "";
  snapshot.providerName = "Quillmarrow";
  snapshot.sublayerName = "Quillmarrow rules";
  snapshot.actionType = "block";
  snapshot.attribution = "quillMarrow";
  snapshot.errorCode = 0xFFFFFFFF;
  db_.SaveFilterSnapshots({snapshot});

  EXPECT_EQ(Sql("SELECT * FROM discardFilterSnapshots;"),
            "30064771075|77|133000000000000000|{6A0E7D4C-1F2B-4C3D-9E8F-0A1B2C3D4E5F}|"
            "{11111111-2222-3333-4444-555555555555}|{22222222-3333-4444-5555-666666666666}|"
            "{33333333-4444-5555-6666-777777777777}||Block tool|Quillmarrow|Quillmarrow rules|block|quillMarrow|1|"
            "installed|4294967295\n");
}

TEST_F(FilterRecordsTest, ALaterSaveReplacesOnlyAnUnresolvedSnapshotOfTheSameFilterAndKey) {
  struct Case {
    const char* name;
    FilterSnapshot stored;
    FilterSnapshot later;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {"resolved is final", Snapshot(1, 10, kFilterKey, true, "stored"), Snapshot(1, 10, kFilterKey, true, "later"),
       false},
      {"unresolved without key", Snapshot(2, 10, "", false, "stored"), Snapshot(2, 10, kFilterKey, true, "later"),
       true},
      {"unresolved with the same key", Snapshot(3, 10, kFilterKey, false, "stored"),
       Snapshot(3, 10, kFilterKey, true, "later"), true},
      {"different filter id", Snapshot(4, 10, "", false, "stored"), Snapshot(4, 11, kFilterKey, true, "later"),
       false},
      {"different key", Snapshot(5, 10, kFilterKey, false, "stored"),
       Snapshot(5, 10, kOtherFilterKey, true, "later"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_.SaveFilterSnapshots({c.stored});
    db_.SaveFilterSnapshots({c.later});
    EXPECT_EQ(StoredSnapshotName(c.stored.id), c.replaced ? "later\n" : "stored\n");
    // A snapshot id never changes its filter.
    EXPECT_EQ(Sql("SELECT filterId FROM discardFilterSnapshots WHERE id = " + std::to_string(c.stored.id) + ";"),
              "10\n");
  }
}

TEST_F(FilterRecordsTest, RetiringAtStartStampsOnlyActiveRowsAndALaterInstallAddsOrRevives) {
  db_.RecordRuntimeFilterAttribution({Install(1, 100, 11), Install(2, 100, 12), Install(3, 50, 13), Retire(3, 60)});

  db_.RetireActiveRuntimeFilterAttributions(500);
  EXPECT_THAT(Stamps(), ElementsAre(Stamp{1, 100, 500, 11}, Stamp{2, 100, 500, 12}, Stamp{3, 50, 60, 13}));

  // A new install time is a new incarnation of the id; the same one revives its row.
  RuntimeFilterAttribution revived = Install(2, 100, 22, 1);
  revived.appPath = u"C:\\Tools\\other.exe";
  db_.RecordRuntimeFilterAttribution({Install(1, 600, 21), revived});
  EXPECT_THAT(Stamps(), ElementsAre(Stamp{1, 100, 500, 11}, Stamp{1, 600, 0, 21}, Stamp{2, 100, 0, 22},
                                    Stamp{3, 50, 60, 13}));
  const RuntimeFilterAttribution stored = db_.GetRuntimeFilterAttributions()[2];
  EXPECT_EQ(stored.decision, 1u);
  EXPECT_EQ(stored.appIdentityId, 122);
  EXPECT_EQ(stored.appPath, u"C:\\Tools\\other.exe");
}

TEST_F(FilterRecordsTest, ARetirementChangeStampsOnlyTheActiveRowsOfItsFilter) {
  db_.RecordRuntimeFilterAttribution({Install(7, 50, 1), Retire(7, 60), Install(8, 50, 2)});

  db_.RecordRuntimeFilterAttribution({Retire(7, 900), Retire(99, 900)});
  EXPECT_THAT(Stamps(), ElementsAre(Stamp{7, 50, 60, 1}, Stamp{8, 50, 0, 2}));

  db_.RecordRuntimeFilterAttribution({Retire(8, 900)});
  EXPECT_THAT(Stamps(), ElementsAre(Stamp{7, 50, 60, 1}, Stamp{8, 50, 900, 2}));
}

TEST_F(FilterRecordsTest, RetiringAtTimeZeroOrBeforeChangesNothing) {
  db_.RecordRuntimeFilterAttribution({Install(1, 100, 11)});
  db_.RetireActiveRuntimeFilterAttributions(0);
  db_.RetireActiveRuntimeFilterAttributions(-5);
  EXPECT_THAT(Stamps(), ElementsAre(Stamp{1, 100, 0, 11}));
}

TEST_F(FilterRecordsTest, AttributionsReadBackWhole) {
  RuntimeFilterAttribution service = Install(0xFFFF'FFFF'FFFF'FFF0, 1'767'225'600, 5);
  service.appPath = u"C:\\Program Files\\Grüße\\svc.exe";
  service.identitySid = u"S-1-5-80-1-2-3-4-5";
  service.containerKind = 2;
  service.scope = 0xFFFF'FFFF;
  service.purpose = kFilterPurposeEmergencyStop;
  db_.RecordRuntimeFilterAttribution({service});

  EXPECT_THAT(db_.GetRuntimeFilterAttributions(), ElementsAre(service));
}

TEST_F(FilterRecordsTest, TheEpochCountsFromOneAndStopsAtItsLimit) {
  EXPECT_EQ(db_.AdvanceFilterCatalogEpoch(), 1u);
  EXPECT_EQ(db_.AdvanceFilterCatalogEpoch(), 2u);

  Sql("UPDATE schemaMeta SET value = '2147483646' WHERE key = 'filterCatalogEpoch';");
  EXPECT_EQ(db_.AdvanceFilterCatalogEpoch(), 2147483647u);

  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      db_.AdvanceFilterCatalogEpoch();
      ADD_FAILURE() << "the epoch advanced past its limit";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Filter catalog epoch exhausted");
    }
    EXPECT_EQ(StoredEpoch(), "2147483647\n");
  }
}

TEST_F(FilterRecordsTest, AFailingSnapshotBatchLeavesNothingBehind) {
  RefuseInsertsInto("discardFilterSnapshots", "NEW.id = 3");
  EXPECT_THAT(ErrorOf([&] {
                db_.SaveFilterSnapshots({Snapshot(1, 10, "", false, "a"), Snapshot(2, 10, "", false, "b"),
                                         Snapshot(3, 10, "", false, "c")});
              }),
              HasSubstr("Failed to save filter snapshot: refused for test"));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardFilterSnapshots;"), "0\n");

  db_.SaveFilterSnapshots({Snapshot(1, 10, "", false, "a")});
  EXPECT_EQ(StoredSnapshotName(1), "a\n");
}

TEST_F(FilterRecordsTest, AFailingAttributionBatchLeavesNothingBehind) {
  db_.RecordRuntimeFilterAttribution({Install(5, 100, 1)});
  RefuseInsertsInto("appFirewallFilterAttribution", "NEW.filterId = 3");

  EXPECT_EQ(ErrorOf([&] {
              db_.RecordRuntimeFilterAttribution({Install(1, 200, 2), Retire(5, 300), Install(3, 200, 3)});
            }),
            "Failed to persist runtime-filter attribution change: refused for test");
  EXPECT_THAT(Stamps(), ElementsAre(Stamp{5, 100, 0, 1}));

  db_.RecordRuntimeFilterAttribution({Retire(5, 300)});
  EXPECT_THAT(Stamps(), ElementsAre(Stamp{5, 100, 300, 1}));
}

TEST_F(FilterRecordsTest, AClosedDatabaseWritesNothingReadsEmptyAndRefusesTheEpoch) {
  db_.RecordRuntimeFilterAttribution({Install(1, 100, 11)});
  db_.Close();

  db_.SaveFilterSnapshots({Snapshot(1, 10, "", false, "a")});
  db_.RecordRuntimeFilterAttribution({Install(2, 100, 12)});
  db_.RetireActiveRuntimeFilterAttributions(500);
  EXPECT_THAT(db_.GetRuntimeFilterAttributions(), IsEmpty());
  EXPECT_EQ(ErrorOf([&] { db_.AdvanceFilterCatalogEpoch(); }),
            "Failed to allocate filter epoch: database is not open");

  EXPECT_EQ(Sql("SELECT filterId, retiredTime FROM appFirewallFilterAttribution;"), "1|0\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardFilterSnapshots;"), "0\n");
  EXPECT_EQ(StoredEpoch(), "");
}

struct MistypedRow {
  const char* name;
  const char* update;  // SET clause applied to the stored row
  const char* error;
};

void PrintTo(const MistypedRow& row, std::ostream* out) { *out << row.name; }

class MistypedAttributionTest : public FilterRecordsTest, public ::testing::WithParamInterface<MistypedRow> {};

TEST_P(MistypedAttributionTest, IsRefusedWhole) {
  db_.RecordRuntimeFilterAttribution({Install(1, 100, 11), Install(2, 100, 12)});
  Sql(std::string("UPDATE appFirewallFilterAttribution SET ") + GetParam().update + " WHERE filterId = 2;");

  EXPECT_EQ(ErrorOf([&] { db_.GetRuntimeFilterAttributions(); }),
            std::string("Failed to read runtime-filter attribution: ") + GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    StoredRows, MistypedAttributionTest,
    ::testing::Values(MistypedRow{"TextDecision", "decision = 'block'", "decision is not an integer"},
                      MistypedRow{"RealInstallTime", "installedTime = 100.5", "installedTime is not an integer"},
                      MistypedRow{"TextFilterId", "filterId = 'two'", "filterId is not an integer"},
                      MistypedRow{"TextAppId", "appId = 'twelve'", "appId is not an integer"},
                      MistypedRow{"BlobRetiredTime", "retiredTime = x'01'", "retiredTime is not an integer"},
                      MistypedRow{"ScopeAbove32Bits", "scope = 4294967296", "scope is out of range"},
                      MistypedRow{"NegativePurpose", "purpose = -1", "purpose is out of range"},
                      MistypedRow{"NegativeContainerKind", "containerKind = -2", "containerKind is out of range"},
                      MistypedRow{"BlobAppPath", "appPath = x'00ff'", "appPath is not text"},
                      MistypedRow{"BlobSid", "identitySid = x'41'", "identitySid is not text"}),
    [](const ::testing::TestParamInfo<MistypedRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quill
