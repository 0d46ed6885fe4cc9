// The compose job's candidates and mark, and the prune's categories: bare
// endpoints, this computer's own addresses, anonymous devices unseen for 30
// days, and the identifiers of finished runs. Readers raise on a damaged
// table rather than hand the job a short list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/tests/device_test_support.h"
#include "database/tests/sqlite_cli.h"

namespace quill {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DeviceComposePruneTest : public testing::DeviceStoreTest {
 protected:
  // A live, stale device; `mac` (12 hex digits) also becomes its best one.
  void AddDevice(int id, std::int64_t lastSeen = kNow, const std::string& mac = "",
                 const std::string& status = "live") {
    Sql("INSERT INTO localDevices(id, firstSeen, lastSeen, confidenceScore, status, bestMacAddr) VALUES(" +
        std::to_string(id) + ", 1, " + std::to_string(lastSeen) + ", 1, '" + status + "', " +
        (mac.empty() ? "NULL" : "x'" + mac + "'") + ");");
  }
  // An address row of the device at 192.168.1.`host`.
  void AddAddress(int id, int host, int interfaceIndex, int seen, const std::string& mac = "") {
    Sql("INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
        "interfaceIndex, addressFamily, ipAddr, macAddr) VALUES(" +
        std::to_string(id) + ", 1, " + std::to_string(seen) + ", 'arp', 'r', 1, " + std::to_string(interfaceIndex) +
        ", 4, x'c0a801" + HexByte(host) + "', " + (mac.empty() ? "NULL" : "x'" + mac + "'") + ");");
  }
  void AddFact(int id, const std::string& source, const std::string& key, const std::string& value) {
    Sql("INSERT INTO localDeviceMetadata(deviceId, source, key, value, evidenceLevel, createdTime) VALUES(" +
        std::to_string(id) + ", '" + source + "', '" + key + "', '" + value + "', 1, 1);");
  }
  std::vector<LocalDeviceDetection> Compose(std::int32_t limit = 100, bool staleOnly = false) {
    return db_.GetComposeCandidates(staleOnly, limit, deviceIds_);
  }
  static std::string Where(const LocalDeviceDetection& d) {
    return std::to_string(d.ipAddr[3]) + "@" + std::to_string(d.interfaceIndex);
  }
  std::vector<std::int64_t> deviceIds_;
};

TEST_F(DeviceComposePruneTest, AnInterfaceZeroRowFoldsIntoTheOneRealInterfaceOfItsAddress) {
  AddDevice(1);
  AddDevice(2);
  AddAddress(1, 70, 7, 10);
  AddAddress(2, 70, 0, 20, "001122334455");
  AddAddress(1, 71, 7, 10);
  AddAddress(1, 71, 8, 10);
  AddAddress(2, 71, 0, 10);
  std::vector<std::string> where;
  for (const LocalDeviceDetection& d : Compose()) where.push_back(Where(d));
  std::sort(where.begin(), where.end());
  EXPECT_THAT(where, ElementsAre("70@7", "71@0", "71@7", "71@8"));
  EXPECT_THAT(deviceIds_, ElementsAre(1, 2));
  const LocalDeviceDetection folded = Compose(1).at(0);  // the newest row first
  EXPECT_EQ(Where(folded), "70@7");
  EXPECT_TRUE(folded.hasMac);
  EXPECT_EQ(folded.source, "compose");
  EXPECT_EQ(folded.evidenceLevel, 40);
  EXPECT_FALSE(folded.online);
  EXPECT_THAT(deviceIds_, ElementsAre(1, 2));
}

TEST_F(DeviceComposePruneTest, DevicesSharingAnAddressGiveOneCandidateFromTheRowWithAHardwareAddress) {
  AddDevice(1, kNow);
  AddDevice(2, kNow - 100);
  AddAddress(1, 72, 7, 50);
  AddAddress(2, 72, 7, 10, "00aabbccddee");
  const std::vector<LocalDeviceDetection> candidates = Compose();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].macAddr[1], 0xaa);
  EXPECT_EQ(candidates[0].detectionTime, kNow - 100);
  EXPECT_THAT(deviceIds_, ElementsAre(1, 2));
}

TEST_F(DeviceComposePruneTest, TheCandidateLimitIsClampedAndStaleDevicesComeFirst) {
  AddDevice(1);
  Sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4199) "
      "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
      "interfaceIndex, addressFamily, ipAddr) SELECT 1, 1, i, 'arp', 'r', 1, 7, 4, "
      "CAST(printf('%04d', i) AS BLOB) FROM n;");
  EXPECT_EQ(Compose(0).size(), 1u);
  EXPECT_EQ(Compose(5000).size(), 4096u);
  AddDevice(2);
  AddAddress(2, 80, 7, 1);
  Sql("UPDATE localDevices SET descriptiveStale = 0 WHERE id = 1;");
  EXPECT_EQ(Where(Compose(1).at(0)), "80@7");
  EXPECT_EQ(Compose(10, true).size(), 1u);
}

TEST_F(DeviceComposePruneTest, TheMarkClearsOnlyListedDevicesThatOwnTheAddress) {
  AddDevice(1);
  AddDevice(2);
  AddDevice(3);
  AddAddress(1, 90, 0, 1);
  AddAddress(2, 90, 7, 1);
  AddAddress(3, 91, 7, 1);
  LocalDeviceDetection at = Seen(90);
  db_.MarkDevicesComposed({at}, kNow, {1, 3});
  EXPECT_EQ(Sql("SELECT id, descriptiveStale, descriptiveComposedAt - " + std::to_string(kNow) +
                " FROM localDevices ORDER BY id;"),
            "1|0|0\n2|1|-" + std::to_string(kNow) + "\n3|1|-" + std::to_string(kNow) + "\n");
  db_.MarkDevicesComposed({}, kNow, {2});
  db_.MarkDevicesComposed({at}, kNow, {});
  EXPECT_EQ(Count("localDevices", "descriptiveStale = 0"), 1);
}

TEST_F(DeviceComposePruneTest, CandidatesAreCompleteWhileAnotherProgramHoldsTheWriteLockAndRaiseOnDamage) {
  AddDevice(1);
  Sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 399) "
      "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
      "interfaceIndex, addressFamily, ipAddr) SELECT 1, 1, i, 'arp', 'r', 1, 7, 4, "
      "CAST(printf('%04d', i) AS BLOB) FROM n;");
  AddAddress(1, 1, 7, 1);
  Sql("UPDATE localDeviceAddresses SET ipAddr = zeroblob(40), macAddr = zeroblob(64) WHERE ipAddr = x'c0a80101';");
  {
    testing::SqliteLockHolder lock(DbHostPath());
    const std::vector<LocalDeviceDetection> candidates = Compose(1000);
    EXPECT_EQ(candidates.size(), 401u);  // an oversized address is cut, not refused
    EXPECT_EQ(std::count_if(candidates.begin(), candidates.end(),
                            [](const LocalDeviceDetection& d) { return d.macLength == 32; }),
              1);
  }
  CorruptTable("localDeviceAddresses");
  EXPECT_THAT(testing::ErrorOf([&] { Compose(1000); }), HasSubstr("Failed to read device compose candidates"));
  EXPECT_TRUE(deviceIds_.empty());
}

TEST_F(DeviceComposePruneTest, ThePruneRemovesDevicesThatSayNothingAboutThemselves) {
  struct Case {
    const char* name;
    int id;
    const char* status;
    std::int64_t lastSeen;
    const char* fact;  // source, a host name
    const char* mac;
    bool removed;
  };
  constexpr std::int64_t kDay = 86400;
  const std::vector<Case> cases = {
      {"a bare endpoint named only by reverse DNS", 1, "live", kNow, "reverseDns", "", true},
      {"the same with an mDNS host name", 2, "live", kNow, "mdns", "", false},
      {"a device with a hardware address", 3, "live", kNow, "", "001122334455", false},
      {"an anonymous device unseen for 31 days", 4, "correlationConflict", kNow - 31 * kDay, "", "", true},
      {"an anonymous device unseen for 29 days", 5, "correlationConflict", kNow - 29 * kDay, "", "", false},
  };
  for (const Case& c : cases) {
    AddDevice(c.id, c.lastSeen, c.mac, c.status);
    if (*c.fact != '\0') AddFact(c.id, c.fact, "hostname", "host.example");
    AddAddress(c.id, 10 + c.id, 7, 1);
  }
  Sql("INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, detail, deviceId) "
      "VALUES('newDevice', 20, 1, 1, 'bare', 1);"
      "INSERT INTO localDiscoveryRuns(id, mode, reason, status, queuedTime) VALUES(1, 'm', 'r', 'completed', 1), "
      "(2, 'm', 'r', 'running', 1);"
      "INSERT INTO localDeviceIdentifiers(deviceId, runId, sourceProtocol, identifierKey, identifierValue, firstSeen, "
      "lastSeen, confidence) VALUES(3, 1, 'run', 'address', 'a', 1, 1, 1), (3, 2, 'run', 'address', 'b', 1, 1, 1), "
      "(3, NULL, 'run', 'address', 'c', 1, 1, 1);");
  const LocalDevicePruneStats stats = db_.PruneLocalDevices({});
  for (const Case& c : cases) {
    EXPECT_EQ(Count("localDevices", "id = " + std::to_string(c.id)), c.removed ? 0 : 1) << c.name;
  }
  EXPECT_EQ(stats.deleted, 2);
  EXPECT_EQ(stats.securityEventsMoved, 1);
  EXPECT_EQ(stats.rowsDeleted, 2 + 1 + 2);  // two address rows, one fact, two run identifiers
  EXPECT_EQ(Sql("SELECT identifierValue FROM localDeviceIdentifiers;"), "b\n");
  EXPECT_EQ(Sql("SELECT coalesce(deviceId, 'none') FROM localSecurityEvents;"), "none\n");
  EXPECT_EQ(LogLinesWith("Local devices pruned; merged=0 deleted=2 detectionsMoved=0 detectionsDeleted=0 "
                         "addressesMoved=0 rowsDeleted=5 securityEventsMoved=1")
                .size(),
            1u);
}

TEST_F(DeviceComposePruneTest, ADeviceShowingOnlyThisComputersAddressIsRemovedWhenTheAddressIsGiven) {
  AddDevice(1);
  AddFact(1, "nbns", "netbiosName", "THIS-PC");
  AddAddress(1, 5, 7, 1);
  AddDevice(2);
  AddFact(2, "nbns", "netbiosName", "OTHER-PC");
  AddAddress(2, 5, 7, 1);
  AddAddress(2, 6, 7, 1);
  AddDevice(3);  // its row holds the own address with a stray byte
  AddFact(3, "nbns", "netbiosName", "ODD-PC");
  Sql("INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
      "interfaceIndex, addressFamily, ipAddr) VALUES(3, 1, 1, 'arp', 'r', 1, 7, 4, x'c0a8010500');");
  db_.PruneLocalDevices({});
  EXPECT_EQ(Count("localDevices"), 3);
  OwnDeviceAddress own{7, 4, {192, 168, 1, 5}};
  db_.PruneLocalDevices({own});
  EXPECT_EQ(Devices(), "2|live\n3|live\n");
}

TEST_F(DeviceComposePruneTest, AFailedPruneLeavesEverything) {
  AddDevice(1);
  AddAddress(1, 5, 7, 1);
  Sql("CREATE TRIGGER failPrune BEFORE DELETE ON localDevices BEGIN SELECT RAISE(ABORT, 'disk gave up'); END;");
  EXPECT_THAT(testing::ErrorOf([&] { db_.PruneLocalDevices({}); }), HasSubstr("Failed to delete pruned device"));
  EXPECT_EQ(Count("localDeviceAddresses"), 1);
  EXPECT_TRUE(LogLinesWith("Local devices pruned").empty());
}

}  // namespace
}  // namespace quill
