#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "app_db_fixture.h"
#include "platform/json_object.h"
#include "router/router_json.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

constexpr std::int64_t kStartTime = 1'700'000'000;
constexpr std::int64_t kHistorySeconds = 7776000;
constexpr const char* kMacA = "aa:bb:cc:00:11:aa";
constexpr const char* kMacB = "aa:bb:cc:00:11:bb";
constexpr const char* kKeyA = "SHA256:key-a";
constexpr const char* kKeyB = "SHA256:key-b";

class RouterObservationsTest : public AppDbTest {
 protected:
  void SetUp() override {
    db_.Open();
    endpoint_.address = "192.168.7.1";
    endpoint_.protocol = "ssh";
    endpoint_.mac = kMacB;
    endpoint_.family = 4;
    endpoint_.interfaceIndex = 3;
    endpoint_.port = 22;
  }

  RouterObservation Sighting(std::uint64_t tickMs, const std::string& fingerprint = kKeyA,
                             const std::string& keyType = "ssh-ed25519") {
    RouterObservation observation;
    observation.outcome = "verified";
    observation.keyType = keyType;
    observation.fingerprint = fingerprint;
    observation.attachment = attachment_;
    observation.tickMs = tickMs;
    observation.time = kStartTime + static_cast<std::int64_t>(tickMs / 1000);
    return observation;
  }

  bool Record(const RouterObservation& observation, const std::function<bool()>& stillCurrent = {}) {
    return db_.RecordRouterKeyObservations(endpoint_, state_, observation, stillCurrent);
  }

  // Two sightings 30 s apart; the second one's answer.
  bool Confirm(std::uint64_t tickMs, const std::string& fingerprint = kKeyA,
               const std::string& keyType = "ssh-ed25519") {
    Record(Sighting(tickMs, fingerprint, keyType));
    return Record(Sighting(tickMs + 30000, fingerprint, keyType));
  }

  void InsertKey(std::int64_t id, const std::string& mac, std::int64_t port, const std::string& fingerprint,
                 std::int64_t lastSeen = 1, const std::string& keyType = "ssh-ed25519") {
    Sql(fmt::format("INSERT INTO routerKeys(id, mac, protocol, port, keyType, fingerprint, lastObserved, revision, "
                    "firstSeen, lastSeen, address) VALUES ({}, '{}', 'ssh', {}, '{}', '{}', '{}', 1, 1, {}, "
                    "'192.168.7.9');",
                    id, mac, port, keyType, fingerprint, fingerprint, lastSeen));
  }

  std::string Events() { return Sql("SELECT category, severity, subjectKey FROM localSecurityEvents ORDER BY id;"); }
  std::string Count(const std::string& table) { return Sql("SELECT COUNT(*) FROM " + table + ";"); }

  platform::JsonObject Evidence(const std::string& category) {
    return ParseRouterJson(Sql("SELECT evidenceJson FROM routerKeyEvidence WHERE category = '" + category + "';"));
  }

  // Every field a commit may change.
  std::string StateText() const {
    return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}", state_.last.tickMs, state_.availability, state_.availabilityTime,
                       state_.availabilityCheck.subject, state_.availabilityCheck.firstTickMs, state_.keyCheck.subject,
                       state_.keyCheck.firstTickMs, state_.keyCheck.firstObserved);
  }

  RouterEndpoint endpoint_;
  RouterEndpointState state_;
  std::string attachment_ = "{session}/1";
};

TEST_F(RouterObservationsTest, AFirstSightingStoresNothingButTheStateAndAsksARecheck) {
  EXPECT_TRUE(Record(Sighting(1000)));
  EXPECT_EQ(Count("routerKeys") + Count("routerKeyHistory") + Count("localSecurityEvents"), "0\n0\n0\n");
  EXPECT_EQ(state_.keyCheck.subject, std::string("ssh-ed25519|") + kKeyA);
  EXPECT_EQ(state_.last.tickMs, 1000u);
}

TEST_F(RouterObservationsTest, AConfirmedKeyIsStoredWithHistoryLedgerEventsAndEvidence) {
  InsertKey(40, kMacA, 2222, kKeyA, 5);  // another router presented the same key on another port
  Sql("INSERT INTO localDevices(id, status, firstSeen, lastSeen, confidenceScore) VALUES (9, 'live', 1, 1, 1);");
  endpoint_.deviceId = 9;
  EXPECT_FALSE(Confirm(1000));
  EXPECT_EQ(Sql("SELECT mac, port, fingerprint, lastObserved, revision, firstSeen, address, deviceId FROM routerKeys "
                "WHERE mac = 'aa:bb:cc:00:11:bb';"),
            fmt::format("{}|22|{}|{}|1|{}|192.168.7.1|9\n", kMacB, kKeyA, kKeyA, kStartTime + 31));
  EXPECT_EQ(Count("routerKeyHistory"), "1\n");
  EXPECT_EQ(Sql("SELECT fingerprint, firstSeen FROM routerObservedKeys;"),
            fmt::format("{}|{}\n", kKeyA, kStartTime + 31));
  EXPECT_EQ(Events(), fmt::format("routerSshAvailable|20|{}|ssh|22|routerSshAvailable||0||\n"
                                  "routerKeyFirstObserved|20|key|{}\n",
                                  kMacB, kKeyA));
  EXPECT_EQ(Sql("SELECT lower(hex(ipAddr)), interfaceIndex, addressFamily, deviceId, macAddr IS NULL "
                "FROM localSecurityEvents LIMIT 1;"),
            "c0a80701|3|4|9|1\n");
  const auto notices = db_.TakeSecurityEventNotices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].category, "routerKeyFirstObserved");

  const platform::JsonObject first = Evidence("routerKeyFirstObserved");
  EXPECT_EQ(ReadRouterString(first, u"fingerprint"), kKeyA);
  EXPECT_EQ(ReadRouterString(first, u"mac"), kMacB);
  EXPECT_EQ(ReadRouterInteger(first, u"firstObserved"), kStartTime + 1);
  EXPECT_EQ(ReadRouterInteger(first, u"confirmedAt"), kStartTime + 31);
  EXPECT_EQ(ReadRouterInteger(first, u"baselineRevision"), 1);
  const platform::JsonArray presenters = first.GetNamedArray(u"previousPresenters");
  ASSERT_EQ(presenters.Size(), 1u);
  EXPECT_EQ(ReadRouterInteger(presenters.GetAt(0).GetObject(), u"id"), 40);
  EXPECT_EQ(ReadRouterString(first.GetNamedObject(u"endpoint"), u"key"), RouterEndpointKey(endpoint_));
  EXPECT_EQ(ReadRouterInteger(first.GetNamedObject(u"last"), u"tickMs"), 31000);
  EXPECT_EQ(Sql("SELECT keyId = (SELECT id FROM routerKeys WHERE mac = 'aa:bb:cc:00:11:bb') FROM routerKeyEvidence "
                "WHERE category = 'routerKeyFirstObserved';"),
            "1\n");
  EXPECT_EQ(state_.availability, "verified");
}

TEST_F(RouterObservationsTest, EventsCarryTheAddressOnlyWhenItIsOfTheEndpointsFamily) {
  const struct {
    std::uint32_t family;
    const char* address;
    const char* stored;
  } cases[] = {
      {4, "192.168.7.1", "4|c0a80701\n"},
      {6, "fe80::1", "6|fe800000000000000000000000000001\n"},
      {6, "192.168.7.1", "6|\n"},
      {4, "fe80::1", "4|\n"},
  };
  for (const auto& c : cases) {
    Sql("DELETE FROM routerKeyEvidence; DELETE FROM localSecurityEvents; DELETE FROM routerKeys;");
    state_ = {};
    endpoint_.family = c.family;
    endpoint_.address = c.address;
    Confirm(1000);
    EXPECT_EQ(Sql("SELECT addressFamily, lower(hex(ipAddr)) FROM localSecurityEvents "
                  "WHERE category = 'routerSshAvailable';"),
              c.stored)
        << c.address;
  }
}

TEST_F(RouterObservationsTest, AKeySeenFirstUnderANewMacMovesWithItsId) {
  InsertKey(5, kMacA, 22, kKeyA);
  InsertKey(6, kMacA, 22, kKeyB, 1, "ecdsa-sha2-nistp256");
  Record(Sighting(1000));
  EXPECT_EQ(Sql("SELECT id, mac, address FROM routerKeys ORDER BY id;"),
            fmt::format("5|{0}|192.168.7.1\n6|{0}|192.168.7.1\n", kMacB));
  EXPECT_EQ(Sql("SELECT keyId, json_extract(evidenceJson, '$.action'), json_extract(evidenceJson, '$.previousMac'), "
                "json_extract(evidenceJson, '$.decisionAt') FROM routerKeyHistory "
                "WHERE json_extract(evidenceJson, '$.action') = 'moved' ORDER BY keyId;"),
            fmt::format("5|moved|{0}|{1}\n6|moved|{0}|{1}\n", kMacA, kStartTime + 1));
}

TEST_F(RouterObservationsTest, TheKeyAfterTheLastFreeRowEvictsTheSixtyFourLeastRecentlySeen) {
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4095) "
      "INSERT INTO routerKeys(id, mac, protocol, port, keyType, fingerprint, lastObserved, revision, firstSeen, "
      "lastSeen, address) SELECT i, 'aa:bb:cc:00:00:01', 'ssh', i + 1000, 'ssh-ed25519', 'SHA256:x' || i, "
      "'SHA256:x' || i, 1, 1, 5000 - i, '192.168.7.9' FROM n;"
      "INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) "
      "SELECT id, 1700000000, '{}' FROM routerKeys WHERE id IN (4095, 4032, 4031);"
      // An unreviewed change does not keep the least recently seen key.
      "UPDATE routerKeys SET lastObserved = 'SHA256:changed' WHERE id = 4095;");
  Confirm(1000);
  EXPECT_EQ(Count("routerKeys"), "4096\n");
  endpoint_.port = 23;
  Confirm(100000, kKeyB);
  EXPECT_EQ(Count("routerKeys"), "4033\n");
  EXPECT_EQ(Sql("SELECT MIN(id), MAX(id) FROM routerKeys WHERE id < 4096;"), "1|4031\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM routerKeys WHERE lastObserved <> fingerprint;"), "0\n");
  EXPECT_EQ(Sql("SELECT keyId FROM routerKeyHistory WHERE keyId < 4096;"), "4031\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM routerKeys WHERE mac = 'aa:bb:cc:00:11:bb';"), "2\n");
}

TEST_F(RouterObservationsTest, TheLedgerRaisesFirstObservedOnlyForAnUnrecordedKeyWithoutAKeyEvent) {
  const struct {
    const char* name;
    bool inLedger;
    bool secondType;
    const char* expected;
  } cases[] = {
      {"new key", false, false, "routerSshAvailable\nrouterKeyFirstObserved\n"},
      {"key in the ledger", true, false, "routerSshAvailable\n"},
      {"second key type", false, true, "routerSshKeyObserved\n"},
  };
  for (const auto& c : cases) {
    Sql("DELETE FROM routerKeyEvidence; DELETE FROM localSecurityEvents; DELETE FROM routerKeys; "
        "DELETE FROM routerObservedKeys;");
    state_ = {};
    if (c.inLedger) Sql(fmt::format("INSERT INTO routerObservedKeys(fingerprint, firstSeen) VALUES ('{}', 1);", kKeyA));
    if (c.secondType) {
      InsertKey(70, kMacB, 22, kKeyB, 1, "ecdsa-sha2-nistp256");
      Sql(fmt::format("INSERT INTO routerObservedKeys(fingerprint, firstSeen) VALUES ('{}', 1);", kKeyB));
    }
    Confirm(1000);
    EXPECT_EQ(Sql("SELECT category FROM localSecurityEvents ORDER BY id;"), c.expected) << c.name;
    EXPECT_EQ(Sql(fmt::format("SELECT COUNT(*) FROM routerObservedKeys WHERE fingerprint = '{}';", kKeyA)), "1\n")
        << c.name;
  }
}

TEST_F(RouterObservationsTest, ADisabledCategoryLeavesNoEventButTheKeyAndItsHistory) {
  db_.SetRouterDetectionEnabled("routerSshAvailable", false);
  Confirm(1000);
  EXPECT_EQ(Sql("SELECT category FROM localSecurityEvents;"), "routerKeyFirstObserved\n");
  EXPECT_EQ(Sql("SELECT category FROM routerKeyEvidence;"), "routerKeyFirstObserved\n");
  EXPECT_EQ(Count("routerKeys") + Count("routerKeyHistory"), "1\n1\n");
  EXPECT_EQ(db_.TakeSecurityEventNotices().size(), 1u);
}

TEST_F(RouterObservationsTest, EvidenceOfTheSameSubjectAtTheSameTimeIsOneApart) {
  const auto atFixedTime = [&](std::uint64_t tickMs) {
    RouterObservation observation = Sighting(tickMs);
    observation.time = kStartTime;
    return observation;
  };
  Record(atFixedTime(1000));
  Record(atFixedTime(31000));
  Sql("DELETE FROM routerKeyHistory; DELETE FROM routerKeys;");
  attachment_ = "{session}/2";
  Record(atFixedTime(100000));
  Record(atFixedTime(130000));
  EXPECT_EQ(Sql("SELECT occurrences, evidenceTime FROM localSecurityEvents WHERE category = 'routerSshAvailable';"),
            fmt::format("2|{}\n", kStartTime * 10'000'000 + 1));
}

TEST_F(RouterObservationsTest, AnObservationNoLongerCurrentLeavesNothingBehind) {
  Record(Sighting(1000));
  db_.TakeSecurityEventNotices();
  const std::string before = StateText();
  int asked = 0;
  EXPECT_FALSE(Record(Sighting(31000), [&] { return ++asked == 1; }));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Count("routerKeys") + Count("routerKeyHistory") + Count("routerObservedKeys") +
                Count("localSecurityEvents") + Count("routerKeyEvidence"),
            "0\n0\n0\n0\n0\n");
  EXPECT_TRUE(db_.TakeSecurityEventNotices().empty());
  EXPECT_EQ(StateText(), before);

  asked = 0;
  EXPECT_FALSE(Record(Sighting(32000), [&] { return ++asked > 1; }));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(StateText(), before);
  Record(Sighting(31000));  // the same observation commits without a veto
  EXPECT_EQ(Count("routerKeys"), "1\n");
}

TEST_F(RouterObservationsTest, HistoryKeepsFiveThousandRowsOfTheLastNinetyDays) {
  const std::int64_t now = kStartTime + 1;
  InsertKey(1, kMacA, 22, kKeyB);
  Sql(fmt::format("INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES "
                  "(1, {}, '{{\"old\":1}}'), (1, {}, '{{\"edge\":1}}');",
                  now - kHistorySeconds - 1, now - kHistorySeconds));
  Record(Sighting(1000));
  EXPECT_EQ(Sql("SELECT evidenceJson FROM routerKeyHistory;"), "{\"edge\":1}\n");

  Sql(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5003) "
                  "INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) SELECT 1, {} + i, '{{}}' FROM n;",
                  now - 6000));
  Record(Sighting(2000));
  EXPECT_EQ(Count("routerKeyHistory"), "5000\n");
  EXPECT_EQ(Sql("SELECT MIN(observedAt) FROM routerKeyHistory;"), fmt::format("{}\n", now - 6000 + 4));
}

TEST_F(RouterObservationsTest, AChangedTlsKeyMovesTheBaselineAndTheEvidenceKeepsTheOldKey) {
  endpoint_.protocol = "tls";
  endpoint_.port = 443;
  Confirm(1000, kKeyA, "spki");
  Confirm(100000, kKeyB, "spki");
  EXPECT_EQ(Sql("SELECT fingerprint, lastObserved, revision FROM routerKeys;"), fmt::format("{0}|{0}|2\n", kKeyB));
  const platform::JsonObject evidence = Evidence("routerTlsKeyObserved");
  EXPECT_EQ(ReadRouterString(evidence, u"priorFingerprint"), kKeyA);
  EXPECT_EQ(ReadRouterString(evidence, u"fingerprint"), kKeyB);
  EXPECT_EQ(ReadRouterInteger(evidence, u"baselineRevision"), 1);
  EXPECT_EQ(Sql("SELECT json_extract(evidenceJson, '$.fingerprint'), json_extract(evidenceJson, '$.revision') "
                "FROM routerKeyHistory ORDER BY id;"),
            fmt::format("{}|1\n{}|2\n", kKeyA, kKeyB));
  EXPECT_EQ(Sql("SELECT category, severity FROM localSecurityEvents ORDER BY id;"),
            "routerKeyFirstObserved|20\nrouterTlsKeyObserved|20\n");
}

TEST_F(RouterObservationsTest, AnErrorPartWayLeavesStoreNoticesAndStateUnchanged) {
  Record(Sighting(1000));
  Confirm(100000, kKeyB, "ecdsa-sha2-nistp256");  // commits a notice that is not yet taken
  const std::string rowsBefore = Sql("SELECT * FROM routerKeys; SELECT * FROM routerKeyHistory; "
                                     "SELECT * FROM routerObservedKeys; SELECT * FROM localSecurityEvents;");
  const std::size_t noticesBefore = 2;
  endpoint_.port = 2222;
  state_ = {};
  Record(Sighting(200000));
  const std::string stateBefore = StateText();
  const std::string rowsMid = Sql("SELECT * FROM routerKeys; SELECT * FROM routerKeyHistory; "
                                  "SELECT * FROM routerObservedKeys; SELECT * FROM localSecurityEvents;");
  EXPECT_EQ(rowsMid, rowsBefore);
  Sql("CREATE TRIGGER refuseEvidence BEFORE INSERT ON routerKeyEvidence BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  try {
    Record(Sighting(230000));
    ADD_FAILURE() << "the evidence insert was refused";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("Router storage: refused"));
  }
  EXPECT_EQ(Sql("SELECT * FROM routerKeys; SELECT * FROM routerKeyHistory; SELECT * FROM routerObservedKeys; "
                "SELECT * FROM localSecurityEvents;"),
            rowsBefore);
  EXPECT_EQ(StateText(), stateBefore);
  EXPECT_EQ(db_.TakeSecurityEventNotices().size(), noticesBefore);
}

}  // namespace
}  // namespace quill
