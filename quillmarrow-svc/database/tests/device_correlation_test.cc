// Device correlation against real database files: which device an
// observation joins, the interface-0 rules, hidden conflict evidence and
// its bounds, the rotating host-name rule, and batches that fail whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/local_device_batch_sql.h"
#include "database/tests/device_test_support.h"

namespace quill {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::kUuidA;
using testing::kUuidB;
using ::testing::StartsWith;

class DeviceCorrelationTest : public testing::DeviceStoreTest {
 protected:
  // A live device without hardware address or name at 192.168.1.`host` on
  // interface 7, online now.
  void AddAnonymousDevice(int id, int host) {
    const std::string ip = "x'c0a801" + HexByte(host) + "'";
    Sql("INSERT INTO localDevices(id, firstSeen, lastSeen, confidenceScore, lastOnlineTime, bestIpAddr) VALUES(" +
        std::to_string(id) + ", " + Now() + ", " + Now() + ", 1, " + Now() + ", " + ip + ");" +
        "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
        "interfaceIndex, addressFamily, ipAddr) VALUES(" +
        std::to_string(id) + ", " + Now() + ", " + Now() + ", 'arp', 'r', 1, 7, 4, " + ip + ");");
  }
  static std::string Now(std::int64_t offset = 0) { return std::to_string(kNow + offset); }
  static std::vector<int> Hosts(const std::vector<LocalDeviceDetection>& detections) {
    std::vector<int> hosts;
    for (const LocalDeviceDetection& d : detections) hosts.push_back(d.ipAddr[3]);
    return hosts;
  }
  // What a wide sweep reports for an open port: no interface, no hardware
  // address, one service and its name.
  static LocalDeviceDetection OpenPortFound(int host, int port, const std::string& name) {
    LocalDeviceDetection d = Seen(host, 0, 0);
    d.source = "tcpConnect";
    d.reason = "activeEnrichment";
    d.protocol = 6;
    d.remotePort = static_cast<std::uint32_t>(port);
    d.discoveredByProbe = true;
    d.services.push_back({"tcpConnect", "tcp", port, name, "open", "", 45});
    return WithFact(d, "tcpConnect", "serviceName", name);
  }
};

TEST_F(DeviceCorrelationTest, AnAddressOnlyObservationIsDroppedOnlyWhenOneMeaningfulDeviceOwnsIt) {
  Store({SeenWithMac(10, 1, -10), SeenWithMac(11, 2, -10), SeenWithMac(11, 3, -10), SeenWithMac(20, 4, -10),
         SeenWithMac(21, 5, -10, 0), SeenWithMac(22, 6, -10)});
  AddAnonymousDevice(100, 12);
  const std::string before = Sql("SELECT lastSeen FROM localDevices WHERE bestIpAddr = x'c0a8010a';");
  struct Case {
    const char* name;
    LocalDeviceDetection seen;
    bool returned;
  };
  const std::vector<Case> cases = {
      {"one device with a hardware address", Seen(10), false},
      {"two devices share the address", Seen(11), true},
      {"the only device says nothing about itself", Seen(12), true},
      {"nobody is there", Seen(13), true},
      {"an observation on interface 0 matches rows on every interface", Seen(20, 0, 0), false},
      {"a row on interface 0 matches observations on every interface", Seen(21, 0, 9), false},
      {"another interface is another network", Seen(22, 0, 9), true},
      // An open port names nothing: it neither makes a device nor touches one.
      {"an open port a sweep found at the device's address", OpenPortFound(10, 80, "http"), false},
      {"an open port a sweep found where nobody is known", OpenPortFound(13, 22, "ssh"), true},
  };
  std::vector<LocalDeviceDetection> batch;
  std::vector<int> expected;
  for (const Case& c : cases) {
    batch.push_back(c.seen);
    if (c.returned) expected.push_back(c.seen.ipAddr[3]);
  }
  const std::int64_t detections = Count("localDeviceDetections");
  EXPECT_EQ(Hosts(Store(batch)), expected);
  EXPECT_EQ(Count("localDeviceDetections"), detections);
  EXPECT_EQ(Count("localDeviceServices"), 0);
  EXPECT_EQ(Count("localDeviceMetadata", "key = 'serviceName'"), 0);
  EXPECT_EQ(Sql("SELECT lastSeen FROM localDevices WHERE bestIpAddr = x'c0a8010a';"), before);
}

TEST_F(DeviceCorrelationTest, AHardwareAddressNamesADeviceOnlyOnAKnownInterface) {
  for (std::uint32_t interfaceIndex : {0u, 7u}) {
    const int host = 30 + static_cast<int>(interfaceIndex);
    Store({SeenWithMac(host, 7, -20, interfaceIndex, false)});
    Store({SeenWithMac(host, 7, -10, interfaceIndex, false)});
    EXPECT_EQ(Count("localDevices", "bestIpAddr = x'c0a801" + HexByte(host) + "'"), interfaceIndex == 0 ? 2 : 1)
        << "interface " << interfaceIndex;
  }
}

TEST_F(DeviceCorrelationTest, ASharedUdnJoinsTheFirstDeviceAndTakesTheNewHardwareAddress) {
  LocalDeviceDetection first = SeenWithMac(40, 1, 0, 7, false);
  LocalDeviceDetection second = SeenWithMac(40, 2, 1, 7, false);
  Store({WithUdn(first, kUuidA), WithUdn(second, kUuidA)});
  EXPECT_EQ(Devices(), "1|live\n");
  EXPECT_EQ(Sql("SELECT hex(bestMacAddr) FROM localDevices;"), "020000000002\n");
  EXPECT_EQ(Count("localDeviceIdentifiers", "deviceId = 1"), 3);  // the UDN and both hardware addresses
}

TEST_F(DeviceCorrelationTest, AnIdentifierOfTwoDevicesIsKeptAsOneHiddenConflictBucket) {
  AddAnonymousDevice(1, 44);
  AddAnonymousDevice(2, 44);
  Sql("INSERT INTO localDeviceIdentifiers(deviceId, sourceProtocol, identifierKey, identifierValue, firstSeen, "
      "lastSeen, confidence, isPrimary) SELECT id, 'ssdp', 'udn', 'uuid:" +
      std::string(kUuidA) + "', 1, 1, 50, 1 FROM localDevices;");
  LocalDeviceDetection seen = SeenWithMac(45, 1, 0, 7, false);
  WithUdn(seen, kUuidA);
  Store({seen});
  seen.detectionTime += 5;
  Store({seen});
  EXPECT_EQ(Devices(), "1|live\n2|live\n3|correlationConflict\n");
  EXPECT_EQ(Count("localDeviceDetections", "deviceId = 3"), 2);
  EXPECT_EQ(Sql("SELECT lastOnlineTime FROM localDevices WHERE id = 3;"), "0\n");
  EXPECT_THAT(Sql("SELECT identifierValue FROM localDeviceIdentifiers WHERE sourceProtocol = 'correlation';"),
              StartsWith("v1|1:7|1:4|8:c0a8012d|12:020000000001|3:mac|12:macInterface|"));
  EXPECT_EQ(db_.ListLocalDevices(kNow, 10).size(), 2u);
  EXPECT_EQ(LogLinesWith("as hidden conflict evidence").size(), 2u);
}

// The owner of a confirmed binding and a device that an identifier names
// disagree: the identifier's device joins the owner only when it appeared
// before the owner's confirmation.
TEST_F(DeviceCorrelationTest, AnIdentifierAgainstTheConfirmedOwnerMergesOrConflictsByTime) {
  struct Case {
    const char* name;
    int host;
    const char* uuid;
    std::int64_t identifierAt;
    std::int64_t confirmedAt;
    bool merged;
  };
  const std::vector<Case> cases = {
      {"owner confirmed before the identifier appeared", 50, kUuidA, -50, -100, false},
      {"owner confirmed after the identifier appeared", 51, kUuidB, -100, -50, true},
  };
  for (const Case& c : cases) {
    LocalDeviceDetection named = Seen(c.host, c.identifierAt);
    WithUdn(named, c.uuid);
    const LocalDeviceDetection owner = SeenWithMac(c.host, c.host, c.confirmedAt);
    if (c.identifierAt < c.confirmedAt) {
      Store({named});
      Store({owner});
    } else {
      Store({owner});
      Store({named});
    }
    const std::string ownerId =
        Sql("SELECT id FROM localDevices WHERE bestMacAddr IS NOT NULL AND bestIpAddr = "
            "x'c0a801" +
            HexByte(c.host) + "';");
    const std::string namedId =
        Sql("SELECT deviceId FROM localDeviceIdentifiers WHERE identifierValue = 'uuid:" + std::string(c.uuid) + "';");
    LocalDeviceDetection again = Seen(c.host);
    Store({WithUdn(again, c.uuid)});
    const std::int64_t buckets = Count("localDevices", "status = 'correlationConflict'");
    if (c.merged) {
      EXPECT_EQ(Count("localDevices", "id = " + namedId), 0) << c.name;
      EXPECT_EQ(Sql("SELECT deviceId FROM localDeviceIdentifiers WHERE identifierValue = 'uuid:" + std::string(c.uuid) +
                    "';"),
                ownerId)
          << c.name;
      EXPECT_EQ(Count("localDeviceDetections", "deviceId = " + ownerId), 3) << c.name;
    } else {
      EXPECT_EQ(Count("localDevices", "id = " + namedId + " AND status = 'live'"), 1) << c.name;
      EXPECT_EQ(buckets, 1) << c.name;
    }
  }
}

TEST_F(DeviceCorrelationTest, OnlyTheTwoNewestRotatingHostNamesRemain) {
  const std::vector<std::string> names = {"printer.local", "11111111-2222-3333-4444-555555555555.local",
                                          "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.local.",
                                          "99999999-8888-7777-6666-555555555555.local"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    LocalDeviceDetection seen = SeenWithMac(60, 1, static_cast<std::int64_t>(i) - 10, 7, false);
    Store({WithFact(seen, "mdns", "hostname", names[i])});
  }
  EXPECT_EQ(Sql("SELECT value FROM localDeviceMetadata ORDER BY createdTime;"),
            "printer.local\naaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee.local.\n99999999-8888-7777-6666-555555555555.local\n");
}

TEST_F(DeviceCorrelationTest, ConflictBucketsKeepTheir32NewestObservationsAndThe256NewestBuckets) {
  AddAnonymousDevice(1, 44);
  AddAnonymousDevice(2, 44);
  Sql("INSERT INTO localDeviceIdentifiers(deviceId, sourceProtocol, identifierKey, identifierValue, firstSeen, "
      "lastSeen, confidence, isPrimary) SELECT id, 'ssdp', 'udn', 'uuid:" +
      std::string(kUuidA) + "', 1, 1, 50, 1 FROM localDevices;");
  LocalDeviceDetection seen = SeenWithMac(45, 1, -1, 7, false);
  WithUdn(seen, kUuidA);
  Store({seen});  // bucket 3
  const std::string detection =
      "INSERT INTO localDeviceDetections(deviceId, detectionTime, source, reason, evidenceLevel, addressFamily, "
      "ipAddr, protocol, direction, localPort, remotePort, drvFlowId, drvAppIndex) ";
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
      "INSERT INTO localDevices(id, firstSeen, lastSeen, confidenceScore, status, lastOnlineTime) "
      "SELECT 1000 + i, 1, " +
      Now(-1000) + " - i, 1, 'correlationConflict', 0 FROM n;" + detection +
      "SELECT id, lastSeen, 's', 'r', 1, 4, x'c0a80101', 0, 0, 0, 0, 0, 0 FROM localDevices WHERE id > 1000;" +
      "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, addressFamily, "
      "ipAddr) SELECT id, 1, lastSeen, 's', 'r', 1, 4, x'c0a80101' FROM localDevices WHERE id > 1000;" +
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) " + detection + "SELECT 3, " +
      Now(-500) + " - i, 's', 'r', 1, 4, x'c0a8012d', 0, 0, 0, 0, 0, 0 FROM n;" +
      "INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, detail, deviceId) VALUES('newDevice', "
      "20, 1, 1, 'old', 1299), ('newDevice', 20, 1, 1, 'kept', 1001);");
  seen.detectionTime = kNow;
  Store({seen});  // touches bucket 3: 300 buckets in all
  EXPECT_EQ(Count("localDevices", "status = 'correlationConflict'"), 256);
  EXPECT_EQ(Count("localDevices", "id BETWEEN 1256 AND 1299"), 0);
  EXPECT_EQ(Count("localDevices", "id = 1255"), 1);
  EXPECT_EQ(Count("localDeviceDetections", "deviceId BETWEEN 1256 AND 1299"), 0);
  EXPECT_EQ(Count("localDeviceAddresses", "deviceId BETWEEN 1256 AND 1299"), 0);
  EXPECT_EQ(Sql("SELECT detail, coalesce(deviceId, 'none') FROM localSecurityEvents ORDER BY id;"),
            "old|none\nkept|1001\n");
  EXPECT_EQ(Count("localDeviceDetections", "deviceId = 3"), 32);
  EXPECT_EQ(Count("localDeviceDetections", "deviceId = 3 AND detectionTime = " + Now()), 1);
}

// A trigger stands in for a disk that fails half-way: the merge the batch
// already made is undone with everything else.
TEST_F(DeviceCorrelationTest, AFailureInTheMiddleOfABatchLeavesNothingOfIt) {
  LocalDeviceDetection named = Seen(51, -100);
  Store({WithUdn(named, kUuidB)});
  Store({SeenWithMac(51, 51, -50)});
  Sql("CREATE TRIGGER failService BEFORE INSERT ON localDeviceServices WHEN NEW.port = 666 "
      "BEGIN SELECT RAISE(ABORT, 'disk gave up'); END;");
  const std::string devices = Devices();
  const std::string rows =
      Sql("SELECT (SELECT COUNT(*) FROM localDeviceDetections), (SELECT COUNT(*) FROM "
          "localDeviceIdentifiers), (SELECT COUNT(*) FROM localDeviceAddresses);");
  LocalDeviceDetection merging = Seen(51);
  WithUdn(merging, kUuidB);
  LocalDeviceDetection failing = SeenWithMac(52, 9, 1);
  failing.services.push_back({"probe", "tcp", 666, "", "open", "", 10});
  EXPECT_THAT(testing::ErrorOf([&] { Store({merging, failing}); }), HasSubstr("Failed to insert local-device service"));
  EXPECT_EQ(Devices(), devices);
  EXPECT_EQ(Sql("SELECT (SELECT COUNT(*) FROM localDeviceDetections), (SELECT COUNT(*) FROM "
                "localDeviceIdentifiers), (SELECT COUNT(*) FROM localDeviceAddresses);"),
            rows);
}

TEST_F(DeviceCorrelationTest, AnEmptyBatchAClosedDatabaseOrOnlyBareAddressesTouchNothing) {
  EXPECT_TRUE(Store({}).empty());
  db_.Close();
  EXPECT_TRUE(Store({SeenWithMac(1, 1), Seen(2)}).empty());
  db_.Open();
  EXPECT_EQ(Hosts(Store({Seen(2)})), std::vector<int>{2});  // address-only: no end-of-batch work either
  EXPECT_EQ(Count("localDevices"), 0);
  EXPECT_EQ(Count("schemaMeta", "key = 'localSecurityBaseline'"), 0);
}

TEST_F(DeviceCorrelationTest, ABatchOnADamagedTableRaises) {
  Store({SeenWithMac(1, 1)});
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO localDevices(firstSeen, lastSeen, confidenceScore, bestName) SELECT 1, i, 1, 'device' FROM n;");
  CorruptTable("localDevices");
  EXPECT_THAT(testing::ErrorOf([&] { Store({SeenWithMac(1, 1, 5)}); }), HasSubstr("Failed to"));
}

// The confirmed-owner lookup runs for each address-only observation: it
// starts from the bindings of that address, so that a flood of new senders
// does not walk every stored device once per sender.
TEST_F(DeviceCorrelationTest, TheConfirmedOwnerLookupStartsFromTheAddressBindings) {
  const std::string plan = Sql(std::string("EXPLAIN QUERY PLAN ") + kConfirmedAddressLookupSql);
  EXPECT_THAT(plan, HasSubstr("SEARCH b USING INDEX idx_local_bindings_address")) << plan;
  EXPECT_THAT(plan, Not(HasSubstr("SCAN d"))) << plan;
}

}  // namespace
}  // namespace quill
