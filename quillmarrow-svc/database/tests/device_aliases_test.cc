// Alias reconciliation on exact evidence only: provisional devices that
// share their protocol name, provisional devices whose names a device with
// a confirmed hardware address holds (within the window or through the
// address embedded in its host name), and what a merge moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/tests/device_test_support.h"

namespace quill {
namespace {

struct StoredFact {
  std::string source;
  std::string key;
  std::string value;
};

class DeviceAliasesTest : public testing::DeviceStoreTest {
 protected:
  // Device `id` at 192.168.1.`host` on interface 7, observed `ago` seconds
  // before kNow; with a hardware address (12 hex digits) it has confirmed
  // its binding. Its address row has id 10 * id; its facts are stored there.
  void AddDevice(int id, int host, std::int64_t ago, const std::vector<StoredFact>& facts, const std::string& mac = "",
                 const std::string& runId = "NULL") {
    const std::string ip = "x'c0a801" + HexByte(host) + "'";
    const std::string macValue = mac.empty() ? "NULL" : "x'" + mac + "'";
    const std::string at = std::to_string(kNow - ago);
    const std::string sid = std::to_string(id);
    std::string sql =
        "INSERT INTO localDevices(id, firstSeen, lastSeen, confidenceScore, lastOnlineTime, bestIpAddr, bestMacAddr) "
        "VALUES(" +
        sid + ", " + at + ", " + at + ", 10, " + at + ", " + ip + ", " + macValue +
        ");"
        "INSERT INTO localDeviceAddresses(id, deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
        "interfaceIndex, addressFamily, ipAddr, macAddr) VALUES(" +
        std::to_string(10 * id) + ", " + sid + ", " + at + ", " + at + ", 'arp', 'r', 10, 7, 4, " + ip + ", " +
        macValue +
        ");"
        "INSERT INTO localDeviceDetections(deviceId, runId, detectionTime, source, reason, evidenceLevel, "
        "interfaceIndex, addressFamily, ipAddr, macAddr, protocol, direction, localPort, remotePort, drvFlowId, "
        "drvAppIndex, confirmsAddressBinding) VALUES(" +
        sid + ", " + runId + ", " + at + ", 'arp', 'r', 10, 7, 4, " + ip + ", " + macValue + ", 0, 0, 0, 0, 0, 0, " +
        (mac.empty() ? "0" : "1") + ");";
    for (const StoredFact& f : facts) {
      sql +=
          "INSERT INTO localDeviceMetadata(deviceId, addressId, source, key, value, evidenceLevel, createdTime) "
          "VALUES(" +
          sid + ", " + std::to_string(10 * id) + ", '" + f.source + "', '" + f.key + "', '" + f.value + "', 10, " + at +
          ");";
    }
    Sql(sql);
  }
  std::string Ids() { return Sql("SELECT group_concat(id, ',') FROM (SELECT id FROM localDevices ORDER BY id);"); }
};

const StoredFact kPrinter{"nbns", "netbiosName", "PRINTER"};

TEST_F(DeviceAliasesTest, ProvisionalDevicesSharingTheirNameAtOneAddressMergeIntoTheLowerId) {
  Sql("INSERT INTO localDiscoveryRuns(id, mode, reason, status, queuedTime) VALUES(1, 'm', 'r', 'running', 1);");
  AddDevice(1, 20, 100, {kPrinter});
  AddDevice(2, 20, 50, {kPrinter, {"mdns", "hostname", "printer.local"}});
  AddDevice(3, 30, 100, {kPrinter, {"ssdp", "modelName", "A"}});
  AddDevice(4, 30, 50, {kPrinter, {"ssdp", "modelName", "B"}});
  AddDevice(5, 40, 100, {kPrinter});
  AddDevice(6, 40, 50, {kPrinter}, "", "1");  // seen by a run that is still going
  Sql("INSERT INTO localSecurityEvents(category, severity, firstSeen, lastSeen, detail, deviceId) "
      "VALUES('newDevice', 20, 1, 1, 'seen', 2);");
  const LocalDevicePruneStats stats = db_.PruneLocalDevices({});
  EXPECT_EQ(Ids(), "1,3,4,5,6\n");
  EXPECT_EQ(stats.merged, 1);
  EXPECT_EQ(stats.detectionsMoved, 1);
  EXPECT_EQ(stats.addressesMoved, 1);
  EXPECT_EQ(stats.securityEventsMoved, 1);
  EXPECT_EQ(Sql("SELECT deviceId FROM localSecurityEvents;"), "1\n");
  EXPECT_EQ(Count("localDeviceDetections", "deviceId = 1"), 2);
  // The host name that pointed at device 2's address row points at device 1's.
  EXPECT_EQ(Sql("SELECT deviceId, addressId FROM localDeviceMetadata WHERE key = 'hostname';"), "1|10\n");
  EXPECT_EQ(Count("localDeviceMetadata", "deviceId = 1 AND key = 'netbiosName'"), 1);
}

TEST_F(DeviceAliasesTest, ABatchMergesProvisionalAliasesOnlyWhenItObservedOneOfThem) {
  AddDevice(7, 50, 1000, {kPrinter});
  AddDevice(8, 50, 900, {kPrinter});
  LocalDeviceDetection other = SeenWithMac(60, 1);
  Store({WithFact(other, "mdns", "hostname", "other.local")});
  EXPECT_EQ(Count("localDevices", "id IN (7, 8)"), 2);
  Sql("INSERT INTO localDeviceDetections(deviceId, detectionTime, source, reason, evidenceLevel, interfaceIndex, "
      "addressFamily, ipAddr, protocol, direction, localPort, remotePort, drvFlowId, drvAppIndex) VALUES(8, " +
      std::to_string(kNow + 5) + ", 'arp', 'r', 10, 7, 4, x'c0a80132', 0, 0, 0, 0, 0, 0);");
  other.detectionTime = kNow + 5;
  Store({other});
  EXPECT_EQ(Count("localDevices", "id IN (7, 8)"), 1);
  EXPECT_EQ(LogLinesWith("Reconciled 1 exact local-device alias(es)").size(), 1u);
}

TEST_F(DeviceAliasesTest, AHostNameThatCarriesTheOwnersHardwareAddressProvesTheAlias) {
  struct Case {
    const char* name;
    int host;
    const char* mac;
    const char* hostName;
    bool merged;
  };
  const std::vector<Case> cases = {
      {"the address as a whole token", 70, "a1b2c3d4e5f6", "printer-a1b2c3d4e5f6.local", true},
      {"another hex digit right before it", 71, "0a1b2c3d4e5f", "printer-f0a1b2c3d4e5f.local", false},
  };
  int id = 20;
  for (const Case& c : cases) {
    AddDevice(id, c.host, 5000, {{"mdns", "hostname", c.hostName}});
    AddDevice(id + 1, c.host, 100, {{"mdns", "hostname", c.hostName}}, c.mac);
    id += 2;
  }
  db_.PruneLocalDevices({});
  id = 20;
  for (const Case& c : cases) {
    EXPECT_EQ(Count("localDevices", "id = " + std::to_string(id)), c.merged ? 0 : 1) << c.name;
    id += 2;
  }
  EXPECT_EQ(Sql("SELECT deviceId, addressId FROM localDeviceMetadata WHERE value = 'printer-a1b2c3d4e5f6.local';"),
            "21|210\n");
}

TEST_F(DeviceAliasesTest, TwoProvisionalDevicesThatDisagreeAboutTheirNetbiosNameStayApart) {
  AddDevice(24, 80, 60, {{"mdns", "hostname", "nas.local"}, {"nbns", "netbiosName", "NAS1"}});
  AddDevice(25, 80, 50, {{"mdns", "hostname", "nas.local"}, {"nbns", "netbiosName", "NAS2"}});
  AddDevice(26, 80, 40,
            {{"mdns", "hostname", "nas.local"}, {"nbns", "netbiosName", "NAS1"}, {"nbns", "netbiosName", "NAS2"}},
            "001122334455");
  AddDevice(27, 81, 60, {{"mdns", "hostname", "tv.local"}});
  AddDevice(28, 81, 40, {{"mdns", "hostname", "tv.local"}}, "001122334466");
  const LocalDevicePruneStats stats = db_.PruneLocalDevices({});
  EXPECT_EQ(Ids(), "24,25,26,28\n");  // the window proves 27 an alias of 28
  EXPECT_EQ(stats.merged, 1);
}

}  // namespace
}  // namespace quill
