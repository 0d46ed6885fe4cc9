// The discard analysis: which discards count, the severities and detail
// texts of port probes, scans, sweeps and watched-service probes, and the
// exclusion of noise and of late replies to the machine's own sends.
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
using ::testing::IsEmpty;
using testing::Discard;
using testing::StoredDiscard;

// `count` inbound attempts from the host to distinct local ports from
// `firstPort`, one a second from `newestAgo` back, each from its own source
// port.
std::vector<StoredDiscard> Attempts(std::int32_t protocol, std::int32_t firstPort, int count,
                                    std::int64_t newestAgo = 1) {
  std::vector<StoredDiscard> rows;
  for (int i = 0; i < count; ++i) {
    rows.push_back(Discard().Ago(newestAgo + i).Ports(protocol, firstPort + i, 40000 + i).Flags(4));
  }
  return rows;
}

class DiscardAnalysisTest : public testing::DiscardStoreTest {
 protected:
  void SetUp() override {
    DiscardStoreTest::SetUp();
    db_.ConfigureDiscardAnalysis(settings_, PredefinedSensitiveServices());
  }
  // The (category, severity, detail) of every event, by id.
  std::string Events() { return Sql("SELECT category, severity, detail FROM localSecurityEvents ORDER BY id;"); }
  void Analyze() { db_.RunDiscardAnalysis({}); }

  SecurityDetectionSettings settings_;
};

TEST_F(DiscardAnalysisTest, OnlyInboundLocalOrSharedSpaceTrafficCounts) {
  struct Case {
    const char* name;
    std::function<void(StoredDiscard&)> change;
    bool detected;
  };
  const std::vector<Case> cases = {
      {"local network", [](StoredDiscard&) {}, true},
      {"loopback", [](StoredDiscard& d) { d.Flags(6); }, false},
      {"outbound", [](StoredDiscard& d) { d.Outbound(); }, false},
      {"internet", [](StoredDiscard& d) { d.InZone(1).From("08080808"); }, false},
      {"internet from 100.64.0.0/10", [](StoredDiscard& d) { d.InZone(1).From("64400005"); }, true},
      {"internet just past 100.127.255.255", [](StoredDiscard& d) { d.InZone(1).From("64800000"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM discardEvents; DELETE FROM localSecurityEvents;");
    std::vector<StoredDiscard> rows = Attempts(6, 1000, 6);
    for (StoredDiscard& row : rows) c.change(row);
    InsertDiscards(rows);
    Analyze();
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM localSecurityEvents;"), c.detected ? "1\n" : "0\n");
  }
}

TEST_F(DiscardAnalysisTest, PortScanSeveritiesAndTextsFollowTheirWindows) {
  struct Case {
    const char* name;
    std::vector<StoredDiscard> rows;
    std::string event;
  };
  std::vector<StoredDiscard> scan = Attempts(6, 1000, 10, 1);  // within 30 s
  for (StoredDiscard& row : Attempts(6, 2000, 5, 40)) scan.push_back(row);  // 40..44 s ago
  const std::vector<Case> cases = {
      {"six TCP ports within 30 s", Attempts(6, 1000, 6),
       "portScan|55|TCP port probe from 192.168.1.20: 6 distinct blocked ports (1000-1005) within 30s\n"},
      {"fifteen TCP ports within 60 s", scan,
       "portScan|70|TCP port scan from 192.168.1.20: 15 distinct blocked ports (1000-2004) within 60s\n"},
      {"twenty-five UDP ports within 90 s", Attempts(17, 2000, 25),
       "portScan|60|UDP port scan from 192.168.1.20: 25 distinct blocked ports (2000-2024) within 90s\n"},
      {"five TCP ports", Attempts(6, 1000, 5), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM discardEvents; DELETE FROM localSecurityEvents;");
    InsertDiscards(c.rows);
    Analyze();
    EXPECT_EQ(Events(), c.event);
  }
}

TEST_F(DiscardAnalysisTest, TheEventCarriesItsNewestCountedTime) {
  InsertDiscards(Attempts(6, 1000, 6, 5));
  Analyze();
  EXPECT_EQ(Sql("SELECT subjectKey, lastSeen, evidenceTime, interfaceIndex, hex(ipAddr) FROM localSecurityEvents;"),
            "protocol:tcp|" + std::to_string(kNow - 5) + "|" + std::to_string(FileTimeAgo(5)) + "|7|C0A80114\n");
  EXPECT_THAT(db_.TakeSecurityEventNotices(), ::testing::SizeIs(1));
}

TEST_F(DiscardAnalysisTest, TrafficThatNoiseRulesMatchIsSuppressed) {
  NoisePattern rule;
  rule.source = "user";
  rule.label = "test sender";
  rule.protocol = 17;
  rule.remotePortMin = 40000;
  rule.remotePortMax = 40100;
  db_.InsertNoisePattern(rule);
  InsertDiscards(Attempts(17, 2000, 25));
  Analyze();
  EXPECT_EQ(Events(), "");
  EXPECT_THAT(LogLinesWith("suppressed"),
              ElementsAre("[info] portScan UDP candidate from 192.168.1.20 suppressed as background traffic: probe=0 "
                          "scan=0 udp=0 raw=25/25/25 excludedPackets=25"));
}

// The send of a flow whose late reply the event is, `secondsBefore` it.
ReplyEvidenceSnapshot SendBefore(std::int64_t eventFileTime, std::int64_t secondsBefore, std::uint16_t localPort,
                                 std::uint16_t remotePort) {
  QUILL_REPLY_EVIDENCE_RECORD send{};
  send.lastSendTime = static_cast<std::uint64_t>(eventFileTime - secondsBefore * 10'000'000);
  send.flowId = 99;
  send.ipVersion = 4;
  send.protocol = 6;
  send.interfaceIndex = 7;
  send.compartmentId = 1;
  send.localPort = localPort;
  send.remotePort = remotePort;
  const std::uint8_t local[] = {192, 168, 1, 5};
  const std::uint8_t remote[] = {192, 168, 1, 20};
  std::memcpy(send.localAddress, local, 4);
  std::memcpy(send.remoteAddress, remote, 4);
  return ReplyEvidenceSnapshot{5, 0, {send}};
}

TEST_F(DiscardAnalysisTest, AReplyWithin60SecondsOfASendIsExcludedAndRemembered) {
  struct Case {
    std::int64_t secondsBefore;
    std::string events;
    std::string evidence;
  };
  const std::vector<Case> cases = {
      {60, "", "1|99|5\n"},
      {61, "portScan|55|TCP port probe from 192.168.1.20: 6 distinct blocked ports (1000-1005) within 30s\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondsBefore);
    Sql("DELETE FROM discardReplyEvidence; DELETE FROM discardEvents; DELETE FROM localSecurityEvents; "
        "DELETE FROM sqlite_sequence;");
    InsertDiscards(Attempts(6, 1000, 6));
    const ReplyEvidenceSnapshot snapshot = SendBefore(FileTimeAgo(1), c.secondsBefore, 1000, 40000);
    db_.RunDiscardAnalysis([&] { return snapshot; });
    EXPECT_EQ(Events(), c.events);
    EXPECT_EQ(Sql("SELECT version, flowId, driverSession FROM discardReplyEvidence;"), c.evidence);
  }
  // A later pass excludes the stored reply even without fresh evidence.
  Sql("DELETE FROM discardReplyEvidence; DELETE FROM discardEvents; DELETE FROM localSecurityEvents; "
        "DELETE FROM sqlite_sequence;");
  InsertDiscards(Attempts(6, 1000, 6));
  db_.RunDiscardAnalysis([&] { return SendBefore(FileTimeAgo(1), 60, 1000, 40000); });
  db_.RunDiscardAnalysis([] { return ReplyEvidenceSnapshot{}; });
  EXPECT_EQ(Events(), "");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM discardReplyEvidence;"), "1\n");
}

TEST_F(DiscardAnalysisTest, WatchedServicesNeedAttemptsByTheirLevel) {
  struct Case {
    const char* name;
    std::vector<StoredDiscard> rows;
    std::string events;
  };
  const auto attemptsOn = [](std::int32_t port, int count) {
    std::vector<StoredDiscard> rows;
    for (int i = 0; i < count; ++i) rows.push_back(Discard().Ago(1 + i).Ports(6, port, 41000 + i).Flags(4));
    return rows;
  };
  const std::vector<Case> cases = {
      {"one packet to SSH", attemptsOn(22, 1),
       "sensitivePortProbe|65|Windows blocked 1 connection attempts to SSH (TCP port 22) from 192.168.1.20 within "
       "5 min\n"},
      {"two SMB attempts", attemptsOn(445, 2), ""},
      {"three SMB attempts", attemptsOn(445, 3),
       "sensitivePortProbe|30|Windows blocked 3 connection attempts to SMB (TCP port 445) from 192.168.1.20 within "
       "5 min\n"},
      {"twenty-four SMB attempts", attemptsOn(445, 24),
       "sensitivePortProbe|65|Windows blocked 24 connection attempts to SMB (TCP port 445) from 192.168.1.20 "
       "within 5 min\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM discardEvents; DELETE FROM localSecurityEvents;");
    InsertDiscards(c.rows);
    Analyze();
    EXPECT_EQ(Events(), c.events);
  }
}

TEST_F(DiscardAnalysisTest, ASweepOfWatchedServicesListsItsPortsInOrder) {
  InsertDiscards({Discard().Ago(3).Ports(6, 1433, 41000).Flags(4), Discard().Ago(2).Ports(6, 135, 41001).Flags(4),
                  Discard().Ago(1).Ports(6, 445, 41002).Flags(4)});
  Analyze();
  EXPECT_EQ(Events(),
            "sensitivePortProbe|65|Windows blocked connection attempts to 3 different watched TCP services (ports "
            "135, 445, 1433) from 192.168.1.20 within 5 min\n");
  EXPECT_EQ(Sql("SELECT subjectKey, evidenceWindowSeconds, evidenceRecordCount, evidenceAttemptCount, "
                "evidenceRemoteCount FROM localSecurityEvents;"),
            "protocol:tcp:sweep|300|3|3|1\n");
}

TEST_F(DiscardAnalysisTest, AWindowThatIsNotWholeMinutesIsWrittenInSeconds) {
  settings_.sensitivePortWindowSeconds = 90;
  db_.ConfigureDiscardAnalysis(settings_, PredefinedSensitiveServices());
  InsertDiscards({Discard().Ports(6, 22, 41000).Flags(4)});
  Analyze();
  EXPECT_THAT(Events(), HasSubstr("within 90 s\n"));
}

TEST_F(DiscardAnalysisTest, AnAddressSharedByTwoLiveDevicesNamesNoDevice) {
  const std::string devices =
      "INSERT INTO localDevices(id, firstSeen, lastSeen, confidenceScore) VALUES(1, 1, 1, 1), (2, 1, 1, 1);"
      "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
      "interfaceIndex, addressFamily, ipAddr) VALUES(1, 1, 5, 'arp', 'r', 1, 0, 4, x'c0a80114')";
  Sql(devices + ", (2, 1, 6, 'arp', 'r', 1, 0, 4, x'c0a80114');");
  InsertDiscards(Attempts(6, 1000, 6));
  Analyze();
  EXPECT_EQ(Sql("SELECT deviceId IS NULL FROM localSecurityEvents;"), "1\n");

  Sql("DELETE FROM localSecurityEvents; DELETE FROM localDeviceAddresses; DELETE FROM localDevices;");
  Sql(devices + ";");
  Analyze();
  EXPECT_EQ(Sql("SELECT deviceId FROM localSecurityEvents;"), "1\n");
}

TEST_F(DiscardAnalysisTest, ASettingsChangeWhileEvidenceIsFetchedEndsThePass) {
  InsertDiscards(Attempts(6, 1000, 6));
  db_.RunDiscardAnalysis([&] {
    SecurityDetectionSettings changed = settings_;
    changed.tcpProbeDistinctPorts = 7;
    db_.ConfigureDiscardAnalysis(changed, PredefinedSensitiveServices());
    return ReplyEvidenceSnapshot{};
  });
  EXPECT_EQ(Events(), "");
  Analyze();  // the next pass uses the new threshold
  EXPECT_EQ(Events(), "");
}

TEST_F(DiscardAnalysisTest, AFailingEvidenceFetchIsLoggedAndThePassGoesOn) {
  InsertDiscards(Attempts(6, 1000, 6));
  db_.RunDiscardAnalysis([]() -> ReplyEvidenceSnapshot { throw std::runtime_error("device closed"); });
  EXPECT_THAT(Events(), HasSubstr("portScan|55|"));
  EXPECT_THAT(LogLinesWith("Reply evidence"),
              ElementsAre("[warning] Reply evidence unavailable; analysis retains unmatched traffic: device closed"));
}

TEST_F(DiscardAnalysisTest, InvalidSettingsAreRefusedAndChangeNothing) {
  SecurityDetectionSettings bad = settings_;
  bad.tcpProbeDistinctPorts = 1;
  EXPECT_THROW(db_.ConfigureDiscardAnalysis(bad, PredefinedSensitiveServices()), std::invalid_argument);
  EXPECT_THROW(db_.ConfigureDiscardAnalysis(settings_, {}), std::invalid_argument);
  InsertDiscards(Attempts(6, 1000, 6));
  Analyze();
  EXPECT_THAT(Events(), HasSubstr("portScan|55|"));
}

TEST_F(DiscardAnalysisTest, AnalysisRaisesOnADamagedTableAndLeavesNoEvent) {
  InsertDiscards(Attempts(6, 1000, 200));
  CorruptTable("discardEvents");
  EXPECT_THAT(testing::ErrorOf([&] { Analyze(); }), HasSubstr("Failed to"));
  EXPECT_EQ(Events(), "");
}

}  // namespace
}  // namespace quill
