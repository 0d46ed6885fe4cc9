// The discard telemetry store: what a batch writes, how capture losses merge,
// the retention clamps, the row cap's order with protected evidence, and the
// 300 s prune throttle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/tests/discard_test_support.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Discard;

QUILL_DISCARD_RECORD DriverDiscard(std::int64_t fileTime, std::uint64_t filterId = 0) {
  QUILL_DISCARD_RECORD r{};
  r.eventTime = static_cast<std::uint64_t>(fileTime);
  r.filterId = filterId;
  r.layerId = 44;
  r.zone = 0;
  r.ipVersion = 4;
  r.protocol = 6;
  r.localPort = 445;
  r.remotePort = 50001;
  const std::uint8_t local[] = {192, 168, 1, 5};
  const std::uint8_t remote[] = {192, 168, 1, 20};
  std::memcpy(r.localAddress, local, 4);
  std::memcpy(r.remoteAddress, remote, 4);
  r.interfaceIndex = 7;
  r.compartmentId = 1;
  r.discardModule = 1;
  r.discardReason = 4;
  r.processId = 4242;
  r.flags = 4;
  r.coalescedCount = 2;
  r.sampleWeight = 3;
  return r;
}

class DiscardTelemetryTest : public testing::DiscardStoreTest {
 protected:
  static constexpr std::int32_t kRetention = 24;
  void Ingest(const DiscardTelemetryBatch& batch, std::int32_t retention = kRetention, std::int32_t chatter = -1,
              std::int32_t maxRows = 2000000) {
    db_.InsertDiscardTelemetry(batch, retention, chatter, maxRows);
  }
  static DiscardTelemetryBatch Losses(std::int64_t firstAgo, std::int64_t lastAgo, std::uint64_t dropped) {
    DiscardTelemetryBatch batch;
    batch.droppedEventCount = dropped;
    batch.firstDropTime = static_cast<std::uint64_t>(FileTimeAgo(firstAgo));
    batch.lastDropTime = static_cast<std::uint64_t>(FileTimeAgo(lastAgo));
    return batch;
  }
  // Inserts `count` rows with the CLI, ids from 1; `status` and `remote`
  // are SQL expressions of the row number i.
  void InsertRows(int count, const std::string& status, const std::string& remote) {
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
        ") INSERT INTO discardEvents(eventTime, filterId, layerId, direction, zone, addressFamily, protocol, "
        "localAddr, remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, "
        "discardModule, discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount, resolutionStatus) "
        "SELECT " +
        std::to_string(FileTimeAgo(60)) + ", 0, 44, 0, 0, 4, 6, x'c0a80105', " + remote +
        ", 445, 50000, 7, 0, 1, 1, 4, 0, 4, 0, 1, 1, " + status + " FROM n;");
  }
};

TEST_F(DiscardTelemetryTest, ABatchStoresEveryRecordWithWhatTheServiceKnowsOfIt) {
  DiscardTelemetryBatch batch;
  batch.records = {DriverDiscard(FileTimeAgo(5), 77), DriverDiscard(FileTimeAgo(3), 77)};
  batch.records[1].ipVersion = 6;
  batch.processPaths = {u"C:\\Tools\\tool.exe"};
  batch.appIdentityIds = {12, 0};
  batch.filterPurposes = {3};
  batch.filterSnapshotIds = {9};
  Ingest(batch);
  EXPECT_EQ(Sql("SELECT eventTime, filterId, hex(localAddr), hex(remoteAddr), localPort, remotePort, processId, "
                "processPath, appIdentityId, filterPurpose, flags, sampleWeight, coalescedCount, filterSnapshotId, "
                "resolutionStatus FROM discardEvents ORDER BY id;"),
            std::to_string(FileTimeAgo(5)) +
                "|77|C0A80105|C0A80114|445|50001|4242|C:\\Tools\\tool.exe|12|3|4|3|2|9|0\n" +
                std::to_string(FileTimeAgo(3)) + "|77|C0A80105000000000000000000000000|"
                "C0A80114000000000000000000000000|445|50001|4242|||0|4|3|2|0|0\n");
  EXPECT_EQ(Sql("SELECT filterId, firstSeen, lastSeen, eventCount, sampleWeight FROM discardFilterActivity;"),
            "77|" + std::to_string(FileTimeAgo(5)) + "|" + std::to_string(FileTimeAgo(3)) + "|2|6\n");
}

TEST_F(DiscardTelemetryTest, CaptureCountersKeepTheLatestSumsAndTheHighestMark) {
  DiscardTelemetryBatch first;
  first.records = {DriverDiscard(FileTimeAgo(5))};
  first.capacity = 4096;
  first.receivedEventCount = 100;
  first.droppedEventCount = 2;
  first.coalescedEventCount = 5;
  first.queueHighWaterMark = 900;
  first.eventsRemaining = 7;
  Ingest(first);
  DiscardTelemetryBatch second = first;
  second.records.clear();
  second.capacity = 8192;
  second.receivedEventCount = 50;
  second.queueHighWaterMark = 300;
  second.eventsRemaining = 1;
  clock_.Advance(std::chrono::milliseconds(1500));
  Ingest(second);
  EXPECT_EQ(Sql("SELECT updatedTime, capacity, receivedEventCount, droppedEventCount, coalescedEventCount, "
                "queueHighWaterMark, eventsRemaining FROM discardTelemetryStats;"),
            std::to_string(kNow * 1000 + 1500) + "|8192|50|4|10|900|1\n");
  // A batch without records, drops or coalesced events writes nothing.
  Ingest(DiscardTelemetryBatch{});
  EXPECT_EQ(Sql("SELECT receivedEventCount FROM discardTelemetryStats;"), "50\n");
}

TEST_F(DiscardTelemetryTest, LossesCloseTogetherMergeIntoOneInterval) {
  struct Case {
    const char* name;
    std::int64_t gapSeconds;  // from the end of the first loss to the start of the second
    std::string rows;         // firstSeen offset|lastSeen offset|dropped, per row
  };
  const std::vector<Case> cases = {
      {"50 s apart", 50, std::to_string(kNow - 200) + "|" + std::to_string(kNow - 40) + "|12\n"},
      {"70 s apart", 70,
       std::to_string(kNow - 200) + "|" + std::to_string(kNow - 190) + "|5\n" + std::to_string(kNow - 120) + "|" +
           std::to_string(kNow - 40) + "|7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM discardCaptureLoss;");
    Ingest(Losses(200, 190, 5));
    Ingest(Losses(190 - c.gapSeconds, 40, 7));
    EXPECT_EQ(Sql("SELECT firstSeen, lastSeen, droppedEvents FROM discardCaptureLoss ORDER BY firstSeen;"), c.rows);
  }
  EXPECT_EQ(Sql("SELECT length(id), id = lower(id) FROM discardCaptureLoss LIMIT 1;"), "32|1\n");
  // A loss without a time interval only counts.
  DiscardTelemetryBatch untimed;
  untimed.droppedEventCount = 3;
  Ingest(untimed);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardCaptureLoss;"), "2\n");
}

TEST_F(DiscardTelemetryTest, RetentionSettingsAreClamped) {
  struct Case {
    const char* name;
    std::int32_t retention;
    std::int32_t chatter;
    std::vector<testing::StoredDiscard> rows;
    std::string kept;  // ids
  };
  const std::vector<Case> cases = {
      {"0 hours act as 1", 0, -1, {Discard().Ago(1800), Discard().Ago(7200)}, "1\n"},
      {"1000 hours act as 720", 1000, -1, {Discard().Ago(700 * 3600), Discard().Ago(730 * 3600)}, "1\n"},
      {"chatter -1 keeps noise as long", 48, -1, {Discard().Ago(30 * 3600).Status(1)}, "1\n"},
      {"a shorter chatter retention drops only noise", 48, 24,
       {Discard().Ago(30 * 3600).Status(1), Discard().Ago(30 * 3600)}, "2\n"},
      {"a longer chatter retention acts as the retention", 24, 48, {Discard().Ago(30 * 3600).Status(1)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM discardEvents; DELETE FROM sqlite_sequence;");
    InsertDiscards(c.rows);
    db_.PruneDiscardTelemetry(c.retention, c.chatter, 2000000);
    EXPECT_EQ(Sql("SELECT id FROM discardEvents ORDER BY id;"), c.kept);
  }
}

TEST_F(DiscardTelemetryTest, TheRowCapTakesChatterFirstAndKeepsOpenScanEvidence) {
  // Rows 1..11000 come from a host with an open port-scan event, 11001..11300
  // are recognized chatter, the rest are plain.
  InsertRows(12000, "CASE WHEN i BETWEEN 11001 AND 11300 THEN 1 ELSE 0 END",
             "CASE WHEN i <= 11000 THEN x'0a000009' ELSE x'c0a80114' END");
  Sql("INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, addressFamily, "
      "ipAddr, evidenceTime) VALUES('portScan', 70, 1, 1, 0, 4, x'0a000009', " +
      std::to_string(FileTimeAgo(30)) + ");");
  db_.PruneDiscardTelemetry(kRetention, -1, 10000);
  EXPECT_EQ(Sql("SELECT COUNT(*), MAX(id) FROM discardEvents;"), "11000|11000\n");
  EXPECT_THAT(LogLinesWith("Discard telemetry"),
              ElementsAre("[info] Discard telemetry row-cap pruning removed=1000 chatter=300 cap=10000",
                          "[warning] Discard telemetry remains above row cap because 1000 rows support open "
                          "security events"));
}

TEST_F(DiscardTelemetryTest, AcknowledgedEvidenceIsNotProtectedAndTheCapFloorIs10000) {
  InsertRows(10005, "0", "x'0a000009'");
  Sql("INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, interfaceIndex, addressFamily, "
      "ipAddr, evidenceTime, acknowledged) VALUES('portScan', 70, 1, 1, 7, 4, x'0a000009', " +
      std::to_string(FileTimeAgo(30)) + ", 1);");
  db_.PruneDiscardTelemetry(kRetention, -1, 5);
  EXPECT_EQ(Sql("SELECT COUNT(*), MIN(id) FROM discardEvents;"), "10000|6\n");
}

TEST_F(DiscardTelemetryTest, IngestPrunesAtMostEvery300Seconds) {
  InsertDiscards({Discard().Ago(3 * 3600)});
  DiscardTelemetryBatch batch;
  batch.records = {DriverDiscard(FileTimeAgo(1))};
  Ingest(batch, 1);  // the first batch after start prunes
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardEvents WHERE eventTime < " + std::to_string(FileTimeAgo(3600)) + ";"),
            "0\n");
  InsertDiscards({Discard().Ago(3 * 3600)});
  clock_.Advance(std::chrono::seconds(299));
  Ingest(batch, 1);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardEvents WHERE eventTime < " + std::to_string(FileTimeAgo(3600)) + ";"),
            "1\n");
  db_.PruneDiscardTelemetry(1, -1, 2000000);  // forced
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardEvents WHERE eventTime < " + std::to_string(FileTimeAgo(3600)) + ";"),
            "0\n");
  InsertDiscards({Discard().Ago(3 * 3600)});
  clock_.Advance(std::chrono::seconds(300));
  Ingest(batch, 1);  // 300 s after the forced prune, which restarts the wait
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardEvents WHERE eventTime < " + std::to_string(FileTimeAgo(3600)) + ";"),
            "0\n");
}

TEST_F(DiscardTelemetryTest, OldSnapshotsAndRetiredAttributionsGoOnlyWhenNoEventNeedsThem) {
  const std::int64_t old = FileTimeAgo(48 * 3600);
  const std::string oldUnix = std::to_string(kNow - 48 * 3600);
  Sql("INSERT INTO discardFilterSnapshots VALUES(5, 50, " + std::to_string(old) +
      ", 'k', '', '', '', '', '', '', '', 'block', 'unresolved', 0, 'notRecorded', 0);"
      "INSERT INTO discardFilterSnapshots VALUES(6, 60, " +
      std::to_string(old) +
      ", 'k', '', '', '', '', '', '', '', 'block', 'unresolved', 0, 'notRecorded', 0);"
      "INSERT INTO appFirewallFilterAttribution(filterId, installedTime, retiredTime, appId, appIdentityId, appPath, "
      "identitySid, containerKind, decision, scope, purpose) VALUES(50, 1, " +
      oldUnix + ", 1, 1, '', '', 0, 2, 3, 0), (60, 1, " + oldUnix + ", 1, 1, '', '', 0, 2, 3, 0), (70, 1, 0, 1, 1, "
      "'', '', 0, 2, 3, 0);"
      "INSERT INTO discardEvents(eventTime, filterId, filterSnapshotId, layerId, direction, zone, addressFamily, "
      "protocol, localAddr, remoteAddr, localPort, remotePort, interfaceIndex, subInterfaceIndex, compartmentId, "
      "discardModule, discardReason, processId, flags, ingestMode, sampleWeight, coalescedCount) VALUES(" +
      std::to_string(FileTimeAgo(60)) + ", 50, 5, 44, 0, 0, 4, 6, x'00000000', x'00000000', 1, 1, 1, 0, 1, 1, 4, "
      "0, 4, 0, 1, 1);"
      "INSERT INTO discardReplyEvidence VALUES(1, 1, 1, 1, 1);");
  db_.PruneDiscardTelemetry(kRetention, -1, 2000000);
  EXPECT_EQ(Sql("SELECT id FROM discardFilterSnapshots;"), "5\n");
  EXPECT_EQ(Sql("SELECT filterId FROM appFirewallFilterAttribution ORDER BY filterId;"), "50\n70\n");
  // The event's reply evidence goes with it, and then the snapshot.
  Sql("UPDATE discardEvents SET eventTime = " + std::to_string(FileTimeAgo(2 * 3600)) + ";");
  db_.PruneDiscardTelemetry(1, -1, 2000000);
  EXPECT_EQ(Sql("SELECT (SELECT COUNT(*) FROM discardReplyEvidence) + (SELECT COUNT(*) FROM discardFilterSnapshots);"),
            "0\n");
}

TEST_F(DiscardTelemetryTest, AFailedBatchLeavesNothing) {
  Sql("CREATE TRIGGER refuseForTest BEFORE INSERT ON discardEvents WHEN NEW.localPort = 9 "
      "BEGIN SELECT RAISE(ABORT, 'refused for test'); END;");
  DiscardTelemetryBatch batch;
  batch.records = {DriverDiscard(FileTimeAgo(3)), DriverDiscard(FileTimeAgo(2)), DriverDiscard(FileTimeAgo(1))};
  batch.records[2].localPort = 9;
  batch.droppedEventCount = 4;
  EXPECT_THAT(testing::ErrorOf([&] { Ingest(batch); }),
              HasSubstr("Failed to insert discard event: refused for test"));
  EXPECT_EQ(Sql("SELECT (SELECT COUNT(*) FROM discardEvents) + (SELECT COUNT(*) FROM discardFilterActivity) + "
                "(SELECT COUNT(*) FROM discardTelemetryStats);"),
            "0\n");
  // The next batch uses the same statements and succeeds.
  batch.records.pop_back();
  Ingest(batch);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardEvents;"), "2\n");
}

}  // namespace
}  // namespace quill
