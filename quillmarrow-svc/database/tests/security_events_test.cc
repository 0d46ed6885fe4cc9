// Discovery runs and security events: the coalescing state table of a
// repeated observation, the notices it leaves, the readers' bounds, the
// prune's age and row-cap order, and readers that raise on a locked or
// damaged file instead of answering with a list that looks complete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/tests/sqlite_cli.h"
#include "database/tests/store_test_support.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using testing::ErrorOf;

constexpr std::int64_t kEventsNow = 1767225600;  // the manual clock's start

LocalSecurityEvent SecurityObservation(std::string category, std::int32_t severity, std::int64_t time,
                               std::string detail = "detail") {
  LocalSecurityEvent event;
  event.category = std::move(category);
  event.severity = severity;
  event.lastSeen = time;
  event.interfaceIndex = 7;
  event.addressFamily = 4;
  event.hasIpAddr = true;
  event.ipAddr = {192, 168, 1, 20};
  event.detail = std::move(detail);
  return event;
}

class SecurityEventsTest : public testing::StoreTest {
 protected:
  SecurityEventWrite Record(const LocalSecurityEvent& event) { return AppDbTestPeer::RecordSecurityEvent(db_, event); }
  void Prune(std::int64_t now = kEventsNow) { AppDbTestPeer::PruneSecurityEvents(db_, now); }
  std::string Row(std::int64_t id) {
    return Sql("SELECT severity, occurrences, lastSeen, acknowledged, detail FROM localSecurityEvents WHERE id = " +
               std::to_string(id) + ";");
  }
  // Inserts `count` events with the CLI: ids from 1, lastSeen kEventsNow - count + id.
  void InsertEvents(int count, const std::string& severity, const std::string& acknowledged) {
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
        ") INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, acknowledged) "
        "SELECT 'newDevice', " +
        severity + ", " + std::to_string(kEventsNow) + " - i, " + std::to_string(kEventsNow - count) + " + i, " + acknowledged +
        " FROM n;");
  }
};

TEST_F(SecurityEventsTest, ARepeatedObservationFollowsTheStateTable) {
  struct Case {
    const char* name;
    std::string category;
    std::int32_t storedSeverity;
    bool acknowledged;
    std::int32_t severity;
    std::int64_t time;  // the stored observation was made at kEventsNow
    std::string row;    // severity|occurrences|lastSeen|acknowledged|detail
    bool newer;
    std::optional<SecurityEventNotice> notice;  // after the first one's
  };
  const std::string now = std::to_string(kEventsNow);
  const std::string later = std::to_string(kEventsNow + 10);
  const std::vector<Case> cases = {
      {"same time: nothing", "newDevice", 50, false, 50, kEventsNow, "50|1|" + now + "|0|first", false, std::nullopt},
      {"newer at the same severity reopens", "newDevice", 70, true, 70, kEventsNow + 10, "70|2|" + later + "|0|second",
       true, SecurityEventNotice{1, "newDevice", 70, false, true, true}},
      {"low repeat of a serious event only touches", "rogueRouter", 75, true, 30, kEventsNow + 10,
       "75|2|" + later + "|1|first", true, SecurityEventNotice{1, "rogueRouter", 75, false, false, false}},
      {"older but worse raises without an occurrence", "newDevice", 30, true, 60, kEventsNow - 10,
       "60|1|" + now + "|0|second", false, SecurityEventNotice{1, "newDevice", 60, false, true, true}},
      {"a port scan keeps its detail when weaker", "portScan", 80, false, 60, kEventsNow + 10,
       "80|2|" + later + "|0|first", true, SecurityEventNotice{1, "portScan", 80, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM localSecurityEvents; DELETE FROM sqlite_sequence WHERE name = 'localSecurityEvents';");
    const SecurityEventWrite first = Record(SecurityObservation(c.category, c.storedSeverity, kEventsNow, "first"));
    EXPECT_TRUE(first.newer);
    const std::vector<SecurityEventNotice> created = db_.TakeSecurityEventNotices();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(created[0].isNew);
    if (c.acknowledged) db_.AcknowledgeSecurityEvents({first.id});

    const SecurityEventWrite second = Record(SecurityObservation(c.category, c.severity, c.time, "second"));
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.newer, c.newer);
    EXPECT_EQ(Row(first.id), c.row + "\n");
    const std::vector<SecurityEventNotice> notices = db_.TakeSecurityEventNotices();
    if (c.notice) {
      EXPECT_THAT(notices, ::testing::ElementsAre(*c.notice));
    } else {
      EXPECT_TRUE(notices.empty());
    }
  }
}

TEST_F(SecurityEventsTest, ANewEventIsStoredWithItsWatermarkAndLogged) {
  LocalSecurityEvent event = SecurityObservation("macFanout", 90, kEventsNow);
  event.macAddr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  event.macLength = 6;
  event.subjectKey = "protocol:tcp";
  const SecurityEventWrite write = Record(event);
  EXPECT_EQ(Sql("SELECT hex(ipAddr), hex(macAddr), priorMacAddr IS NULL, deviceId IS NULL, subjectKey, evidenceTime "
                "FROM localSecurityEvents;"),
            "C0A80114|001122334455|1|1|protocol:tcp|" +
                std::to_string(platform::UnixSecondsToFileTime(kEventsNow)) + "\n");
  EXPECT_THAT(db_.TakeSecurityEventNotices(),
              ::testing::ElementsAre(SecurityEventNotice{write.id, "macFanout", 90, true, true, true}));
  EXPECT_THAT(LogLinesWith("Local-network security event"),
              ::testing::ElementsAre("[warning] Local-network security event: category=macFanout severity=90 detail"));
}

TEST_F(SecurityEventsTest, EventsThatDifferOnlyInTheirSubjectAreTwoRows) {
  LocalSecurityEvent withSubject = SecurityObservation("portScan", 55, kEventsNow);
  withSubject.subjectKey = "protocol:tcp";
  Record(SecurityObservation("portScan", 55, kEventsNow));
  Record(withSubject);
  Record(withSubject);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM localSecurityEvents;"), "2\n");
}

TEST_F(SecurityEventsTest, AGatewayChangeNotifiesAsItsRouterSettingSays) {
  Sql("INSERT INTO routerDevices(mac, firstSeen, lastSeen, notifyMacChanges) VALUES('00:11:22:33:44:55', 1, 1, 0);");
  LocalSecurityEvent remembered = SecurityObservation("gatewayMacChange", 35, kEventsNow);
  remembered.priorMacAddr = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  remembered.priorMacLength = 6;
  LocalSecurityEvent unknown = remembered;
  unknown.interfaceIndex = 8;
  unknown.priorMacAddr = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
  Record(remembered);
  Record(unknown);
  const std::vector<SecurityEventNotice> notices = db_.TakeSecurityEventNotices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_FALSE(notices[0].notify);
  EXPECT_TRUE(notices[1].notify);
}

TEST_F(SecurityEventsTest, ReadersReturnEveryColumnAndClampTheirLimit) {
  LocalSecurityEvent event = SecurityObservation("sensitivePortProbe", 65, kEventsNow);
  event.evidenceWindowSeconds = 300;
  event.evidenceRecordCount = 4;
  event.evidenceAttemptCount = 3;
  event.evidenceRemoteCount = 1;
  const std::int64_t id = Record(event).id;
  ASSERT_TRUE(db_.SetSecurityEventAnalysis(id, 2, R"({"verdict":"benign"})", kEventsNow + 5));
  EXPECT_FALSE(db_.SetSecurityEventAnalysis(id + 1, 2, "{}", kEventsNow));

  const std::optional<LocalSecurityEventRecord> read = db_.GetSecurityEvent(id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->category, "sensitivePortProbe");
  EXPECT_TRUE(read->hasIpAddr);
  EXPECT_EQ(read->ipAddr[3], 20);
  EXPECT_EQ(read->evidenceRecordCount, 4);
  EXPECT_EQ(read->analysisJson, R"({"verdict":"benign"})");
  EXPECT_EQ(read->analysisSource, 1);
  EXPECT_EQ(read->analyzedAt, kEventsNow + 5);
  EXPECT_FALSE(db_.GetSecurityEvent(id + 1).has_value());

  InsertEvents(5100, "20", "0");
  EXPECT_EQ(db_.GetSecurityEvents(0, 100, 0).size(), 1u);
  EXPECT_EQ(db_.GetSecurityEvents(0, 100, 10000).size(), 5000u);
  EXPECT_EQ(db_.GetSecurityEvents(60, 70, 10).size(), 1u);
}

TEST_F(SecurityEventsTest, DeviceEventsCarryTheDeviceDisplayName) {
  Sql("INSERT INTO localDevices(id, firstSeen, lastSeen, confidenceScore, bestName, bestIpAddr) "
      "VALUES(3, 1, 1, 50, NULL, x'c0a80114');"
      "INSERT INTO localDeviceAddresses(id, deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
      "addressFamily, ipAddr) VALUES(9, 3, 1, 1, 'arp', 'r', 1, 4, x'c0a80114');"
      "INSERT INTO localDeviceMetadata(deviceId, addressId, source, key, value, evidenceLevel, createdTime) "
      "VALUES(3, 9, 'mdns', 'hostname', 'living-room-tv', 2, 5);");
  LocalSecurityEvent event = SecurityObservation("newDevice", 20, kEventsNow);
  event.deviceId = 3;
  Record(event);
  Record(SecurityObservation("newDevice", 20, kEventsNow + 1));  // another interface-7 event without a device
  const std::vector<LocalSecurityEventRecord> events = db_.GetDeviceSecurityEvents(3);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].deviceId, 3);
  EXPECT_EQ(events[0].deviceName, "living-room-tv");
  EXPECT_TRUE(db_.GetDeviceSecurityEvents(0).empty());
}

TEST_F(SecurityEventsTest, AcknowledgeAndMuteCountExistingEvents) {
  const std::int64_t id = Record(SecurityObservation("newDevice", 20, kEventsNow)).id;
  EXPECT_EQ(db_.AcknowledgeSecurityEvents({}), 0);
  EXPECT_EQ(db_.AcknowledgeSecurityEvents({id, id + 1, id}), 2);
  EXPECT_EQ(db_.MuteSecurityEvents({id}, true), 1);
  EXPECT_EQ(Sql("SELECT acknowledged, muted FROM localSecurityEvents;"), "1|1\n");
  EXPECT_EQ(db_.MuteSecurityEvents({id}, false), 1);
  EXPECT_EQ(Sql("SELECT muted FROM localSecurityEvents;"), "0\n");
}

TEST_F(SecurityEventsTest, TheRowCapRemovesAcknowledgedMinorEventsOldestFirst) {
  db_.SetSecurityEventRetention(90, 100);  // clamped to 500
  InsertEvents(600, "CASE WHEN i <= 150 THEN 90 ELSE 20 END", "CASE WHEN i <= 150 THEN 0 ELSE 1 END");
  Prune();
  EXPECT_EQ(Sql("SELECT COUNT(*), MIN(id) FROM localSecurityEvents WHERE severity = 20;"), "350|251\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM localSecurityEvents WHERE severity = 90;"), "150\n");
  EXPECT_THAT(LogLinesWith("row cap"),
              ::testing::ElementsAre("[info] Non-muted local security events pruned to row cap; removed=100 cap=500"));
}

TEST_F(SecurityEventsTest, AnOpenSeriousEventOutlivesItsRetentionUntilAcknowledged) {
  const std::int64_t old = kEventsNow - 91 * 86400;
  const std::int64_t serious = Record(SecurityObservation("ipAddressConflict", 85, old)).id;
  Record(SecurityObservation("newDevice", 20, old));
  LocalSecurityEvent mutedOne = SecurityObservation("newDevice", 20, old);
  mutedOne.interfaceIndex = 9;
  db_.MuteSecurityEvents({Record(mutedOne).id}, true);

  Prune();
  EXPECT_EQ(Sql("SELECT category, muted FROM localSecurityEvents ORDER BY id;"), "ipAddressConflict|0\nnewDevice|1\n");

  db_.AcknowledgeSecurityEvents({serious});
  Prune();  // within 300 s of the last prune: nothing
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM localSecurityEvents;"), "2\n");
  clock_.Advance(std::chrono::seconds(300));
  Prune();
  EXPECT_EQ(Sql("SELECT category FROM localSecurityEvents;"), "newDevice\n");
}

TEST_F(SecurityEventsTest, RouterKeyHistoryIsBoundedByAgeAndCount) {
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5002) "
      "INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) SELECT 1, " +
      std::to_string(kEventsNow) + " - i, '{}' FROM n;"
      "INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES(1, " +
      std::to_string(kEventsNow - 7776001) + ", '{}');");
  Prune();
  EXPECT_EQ(Sql("SELECT COUNT(*), MIN(observedAt) FROM routerKeyHistory;"),
            "5000|" + std::to_string(kEventsNow - 5000) + "\n");
}

TEST_F(SecurityEventsTest, DiscoveryRunsDefaultTheirStatusAndLeaveEmptyTextsNull) {
  LocalDiscoveryRun run;
  run.mode = "tryHard";
  run.reason = "user";
  run.queuedTime = kEventsNow;
  run.startedTime = kEventsNow + 1;
  run.endAddress = "192.168.1.254";
  run.maxHosts = 254;
  run.id = db_.InsertLocalDiscoveryRun(run);
  ASSERT_GT(run.id, 0);
  EXPECT_EQ(Sql("SELECT status, startAddress IS NULL, endAddress, maxHosts FROM localDiscoveryRuns;"),
            "running|1|192.168.1.254|254\n");

  run.completedTime = kEventsNow + 30;
  run.detectionCount = 5;
  db_.CompleteLocalDiscoveryRun(run);
  EXPECT_EQ(Sql("SELECT status, completedTime, detectionCount, errorMessage IS NULL FROM localDiscoveryRuns;"),
            "completed|" + std::to_string(kEventsNow + 30) + "|5|1\n");

  run.status = "cancelled";
  run.errorMessage = "stopped";
  db_.CompleteLocalDiscoveryRun(run);
  run.id = 0;
  db_.CompleteLocalDiscoveryRun(run);
  EXPECT_EQ(Sql("SELECT status, errorMessage FROM localDiscoveryRuns;"), "cancelled|stopped\n");
}

// The write-ahead log lets the main connection read past another program's
// write lock: the list stays complete rather than empty.
TEST_F(SecurityEventsTest, ReadersSeeEveryEventWhileAnotherProgramHoldsTheWriteLock) {
  Record(SecurityObservation("newDevice", 20, kEventsNow));
  testing::SqliteLockHolder lock(DbHostPath());
  EXPECT_EQ(db_.GetSecurityEvents(0, 100, 10).size(), 1u);
  EXPECT_TRUE(db_.GetSecurityEvent(1).has_value());
}

TEST_F(SecurityEventsTest, ReadersRaiseOnADamagedTable) {
  InsertEvents(50, "20", "0");
  CorruptTable("localSecurityEvents");
  EXPECT_THAT(ErrorOf([&] { db_.GetSecurityEvents(0, 100, 100); }), HasSubstr("Failed to read security-event list"));
  EXPECT_THAT(ErrorOf([&] { db_.GetUnacknowledgedSecurityEventIds(); }),
              HasSubstr("Failed to query pending security events"));
  // The counts only annotate a list: their failure gives zeros.
  const SecurityEventCounts counts = db_.CountInformationEvents();
  EXPECT_EQ(counts.total, 0);
  EXPECT_EQ(counts.unacknowledged, 0);
}

TEST_F(SecurityEventsTest, TheInformationCountsAndThePendingIdsCoverEveryStoredEvent) {
  InsertEvents(3, "39", "0");  // ids 1..3
  InsertEvents(2, "40", "0");  // ids 4..5
  Sql("UPDATE localSecurityEvents SET acknowledged = 1 WHERE id = 1; "
      "UPDATE localSecurityEvents SET muted = 1 WHERE id IN (2, 4);");
  const SecurityEventCounts counts = db_.CountInformationEvents();
  EXPECT_EQ(counts.total, 3);
  EXPECT_EQ(counts.unacknowledged, 1);
  EXPECT_EQ(db_.GetUnacknowledgedSecurityEventIds(), (std::vector<std::int64_t>{3, 5}));
}

TEST_F(SecurityEventsTest, StoredRowsWithOddBytesReadWithoutHarm) {
  Sql("INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, ipAddr, macAddr, detail, "
      "analysisJson) VALUES('newDevice', 20, 1, 1, zeroblob(40), zeroblob(64), CAST(x'fffe41' AS TEXT), "
      "'{not json');");
  const std::vector<LocalSecurityEventRecord> events = db_.GetSecurityEvents(0, 100, 10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].macLength, 32u);
  EXPECT_EQ(events[0].analysisJson, "{not json");
}

TEST_F(SecurityEventsTest, AClosedDatabaseGivesEmptyResults) {
  db_.Close();
  EXPECT_TRUE(db_.GetSecurityEvents(0, 100, 10).empty());
  EXPECT_FALSE(db_.GetSecurityEvent(1).has_value());
  EXPECT_EQ(db_.AcknowledgeSecurityEvents({1}), 0);
  EXPECT_TRUE(db_.GetUnacknowledgedSecurityEventIds().empty());
  EXPECT_EQ(db_.CountInformationEvents().total, 0);
  EXPECT_EQ(db_.InsertLocalDiscoveryRun({}), 0);
}

}  // namespace
}  // namespace quill
