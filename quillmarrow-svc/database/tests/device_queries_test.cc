// The device readers: the display-name precedence, the 601 s "not online"
// rule, list clamps, the detail's lists, the address-binding lookup's
// interface rules, and readers that raise on a damaged table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "database/device_display_name.h"
#include "database/tests/store_test_support.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

DeviceFact Fact(std::string source, std::string key, std::string value, bool fromBest = true,
                std::int32_t evidence = 1, std::int64_t created = 1) {
  return {std::move(source), std::move(key), std::move(value), evidence, created, fromBest};
}

TEST(DeviceTextsTest, TheDisplayNameFollowsItsPrecedence) {
  struct Case {
    const char* name;
    std::string bestName;
    std::string bestModel;
    std::vector<DeviceFact> facts;
    std::string displayName;
  };
  const std::vector<Case> cases = {
      {"own name first", "Den TV", "X1", {Fact("mdns", "hostname", "tv")}, "Den TV"},
      {"a NetBIOS name before a host name", "", "",
       {Fact("mdns", "hostname", "tv-host", true, 9), Fact("netbios", "netbiosName", "DENTV")}, "DENTV"},
      {"a model fact of the best address before bestModel", "", "Model X",
       {Fact("ssdp", "modelName", "Bravia")}, "Bravia"},
      {"bestModel before a friendly name", "", "Model X", {Fact("ssdp", "friendlyName", "Living room")}, "Model X"},
      {"a UUID model is not shown", "", "0f8fad5b-d9cb-469f-a165-70867728950e",
       {Fact("ssdp", "friendlyName", "Living room")}, "Living room"},
      {"the mDNS instance label", "", "", {Fact("mdns", "service", "Office Printer._ipp._tcp.local")},
       "Office Printer"},
      {"best-address facts before others", "", "",
       {Fact("mdns", "hostname", "other-address", false, 9), Fact("ssdp", "friendlyName", "best-address")},
       "best-address"},
      {"any address when the best has none", "", "", {Fact("mdns", "hostname", "  far-host  ", false)}, "far-host"},
      {"values unfit to show", "", "",
       {Fact("mdns", "hostname", "0f8fad5b-d9cb-469f-a165-70867728950e.local."), Fact("x", "hostname", "uuid:1"),
        Fact("x", "hostname", "_airplay"), Fact("x", "hostname", "10.0.0.5"), Fact("x", "hostname", "http://a")},
       ""},
      {"higher evidence, then newer", "", "",
       {Fact("a", "hostname", "old", true, 5, 1), Fact("b", "hostname", "new", true, 5, 2),
        Fact("c", "hostname", "weak", true, 1, 9)},
       "new"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComposeDeviceDisplayName(c.bestName, c.bestModel, c.facts), c.displayName) << c.name;
  }
  EXPECT_EQ(ComposeDeviceManufacturer("", {Fact("ssdp", "manufacturer", "Sony", false)}), "Sony");
  EXPECT_EQ(ComposeDeviceModel("", {Fact("ssdp", "model", "A", false), Fact("ssdp", "modelName", "B", false)}), "B");
}

class DeviceQueriesTest : public testing::StoreTest {
 protected:
  // A live device last online `onlineAgo` seconds before kNow.
  void AddDevice(int id, std::int64_t onlineAgo, const std::string& status = "live") {
    Sql("INSERT INTO localDevices(id, firstSeen, lastSeen, confidenceScore, status, lastOnlineTime, bestIpAddr, "
        "descriptiveStale) VALUES(" +
        std::to_string(id) + ", " + std::to_string(kNow - 100) + ", " + std::to_string(kNow - id) + ", 5, '" + status +
        "', " + std::to_string(kNow - onlineAgo) + ", x'c0a80114', " + (id % 2 == 0 ? "0" : "1") + ");");
  }
  void AddBinding(int interfaceIndex, const std::string& mac, std::int64_t confirmed) {
    Sql("INSERT INTO localAddressBindings(interfaceIndex, addressFamily, ipAddr, macAddr, isGateway, firstSeen, "
        "lastSeen, lastConfirmedTime) VALUES(" +
        std::to_string(interfaceIndex) + ", 4, x'c0a80101', x'" + mac + "', 1, 1, 2, " + std::to_string(confirmed) +
        ");");
  }
  static constexpr std::uint8_t kGateway[4] = {192, 168, 1, 1};
};

TEST_F(DeviceQueriesTest, ADeviceLastOnline601SecondsAgoIsNotOnline) {
  AddDevice(1, 600);
  AddDevice(2, 601);
  AddDevice(3, 0, "correlationConflict");
  const std::vector<LocalDeviceRecord> devices = db_.ListLocalDevices(kNow, 10);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(devices[0].isOnline);
  EXPECT_FALSE(devices[1].isOnline);
  const LocalDeviceCounts counts = db_.GetLocalDeviceCounts(kNow, kNow - 86400);
  EXPECT_EQ(counts.totalCount, 2);
  EXPECT_EQ(counts.onlineCount, 1);
  EXPECT_EQ(counts.newCount, 2);
  EXPECT_EQ(counts.staleDescriptiveCount, 1);
}

TEST_F(DeviceQueriesTest, TheListLimitIsClamped) {
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2001) "
      "INSERT INTO localDevices(firstSeen, lastSeen, confidenceScore) SELECT 1, i, 1 FROM n;");
  EXPECT_EQ(db_.ListLocalDevices(kNow, 0).size(), 1u);
  EXPECT_EQ(db_.ListLocalDevices(kNow, 5000).size(), 2000u);
}

TEST_F(DeviceQueriesTest, TheListCountsAddressesServicesAndGatewayBindings) {
  AddDevice(1, 0);
  Sql("UPDATE localDevices SET bestIpAddr = x'c0a80101', bestName = 'Router' WHERE id = 1;"
      "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, interfaceIndex, "
      "addressFamily, ipAddr) VALUES(1, 1, 2, 'arp', 'r', 1, 7, 4, x'c0a80101'), (1, 1, 3, 'arp', 'r', 1, 9, 4, "
      "x'c0a80101'), (1, 1, 4, 'nd', 'r', 1, 7, 6, x'fe800000000000000000000000000001');"
      "INSERT INTO localDeviceServices(deviceId, firstSeen, lastSeen, source, transport, port, state, "
      "evidenceLevel, addressFamily, ipAddr) VALUES(1, 1, 2, 'probe', 'tcp', 80, 'open', 1, 4, x'c0a80101'), "
      "(1, 1, 2, 'probe', 'tcp', 443, 'open', 1, 4, x'c0a80101');");
  AddBinding(7, "001122334455", kNow);
  const LocalDeviceRecord device = db_.ListLocalDevices(kNow, 10).at(0);
  EXPECT_EQ(device.displayName, "Router");
  EXPECT_EQ(device.ipCount, 2);
  EXPECT_EQ(device.serviceCount, 2);
  EXPECT_TRUE(device.isGateway);
  EXPECT_FALSE(device.isRouter);

  const std::optional<LocalDeviceDetail> detail = db_.GetLocalDeviceDetail(1, kNow);
  ASSERT_TRUE(detail.has_value());
  ASSERT_EQ(detail->addresses.size(), 2u);
  EXPECT_EQ(detail->addresses[0].addressFamily, 6);
  EXPECT_EQ(detail->addresses[1].firstSeen, 1);
  EXPECT_EQ(detail->addresses[1].lastSeen, 3);
  EXPECT_EQ(detail->services.size(), 2u);
  EXPECT_FALSE(db_.GetLocalDeviceDetail(0, kNow).has_value());
  EXPECT_FALSE(db_.GetLocalDeviceDetail(99, kNow).has_value());
}

TEST_F(DeviceQueriesTest, TheBindingLookupTellsInterfacesApart) {
  AddBinding(0, "001122334455", kNow - 10);
  AddBinding(7, "00aabbccddee", kNow - 20);
  AddBinding(9, "000000000099", 0);  // staged, not confirmed
  bool ambiguous = false;
  std::optional<AddressBinding> binding = db_.LookupAddressBinding(7, 4, kGateway, 4, ambiguous);
  ASSERT_TRUE(binding.has_value());
  EXPECT_FALSE(ambiguous);
  EXPECT_EQ(binding->macAddr[1], 0xaa);
  EXPECT_EQ(binding->macLength, 6u);
  EXPECT_FALSE(db_.LookupAddressBinding(0, 4, kGateway, 4, ambiguous).has_value());
  EXPECT_TRUE(ambiguous);
  EXPECT_FALSE(db_.LookupAddressBinding(0, 4, kGateway, 0, ambiguous).has_value());
  EXPECT_FALSE(ambiguous);
  binding = db_.LookupAddressBinding(5, 4, kGateway, 4, ambiguous);  // only the interface-0 row matches
  ASSERT_TRUE(binding.has_value());
  EXPECT_EQ(binding->macAddr[1], 0x11);
}

TEST_F(DeviceQueriesTest, TheNewestRunReadsBack) {
  EXPECT_FALSE(db_.GetLatestLocalDiscoveryRun().has_value());
  LocalDiscoveryRun run;
  run.mode = "tryHard";
  run.reason = "user";
  run.maxHosts = 254;
  db_.InsertLocalDiscoveryRun(run);
  run.mode = "refresh";
  db_.InsertLocalDiscoveryRun(run);
  const std::optional<LocalDiscoveryRun> latest = db_.GetLatestLocalDiscoveryRun();
  ASSERT_TRUE(latest.has_value());
  EXPECT_EQ(latest->id, 2);
  EXPECT_EQ(latest->mode, "refresh");
  EXPECT_EQ(latest->maxHosts, 254);
  EXPECT_EQ(latest->startAddress, "");
}

// Device `id` at 192.168.1.20 on the interface, last seen there `seen`.
std::string AddressRow(int id, int interfaceIndex, int seen, const std::string& mac = "NULL") {
  return "INSERT INTO localDeviceAddresses(deviceId, firstSeen, lastSeen, source, reason, evidenceLevel, "
         "interfaceIndex, addressFamily, ipAddr, macAddr) VALUES(" +
         std::to_string(id) + ", 1, " + std::to_string(seen) + ", 'arp', 'r', 1, " + std::to_string(interfaceIndex) +
         ", 4, x'c0a80114', " + mac + ");";
}

constexpr std::uint8_t kHost[4] = {192, 168, 1, 20};

TEST_F(DeviceQueriesTest, AnAddressTwoDevicesShareNamesNoSingleDevice) {
  AddDevice(1, 0);
  AddDevice(2, 0);
  Sql("UPDATE localDevices SET bestName = 'Device ' || id;" + AddressRow(1, 7, 5) + AddressRow(2, 7, 9));
  EXPECT_FALSE(db_.LookupDeviceRef(4, kHost, 4, 7, nullptr, 0).has_value());
  IpAddressKey key;
  key.addressFamily = 4;
  std::copy(std::begin(kHost), std::end(kHost), key.address.begin());
  EXPECT_EQ(db_.LookupDeviceRefs({key, key}).at(key).displayName, "Device 2");  // the newest row
  Sql("UPDATE localDevices SET bestMacAddr = x'001122334455' WHERE id = 1;");
  EXPECT_EQ(db_.LookupDeviceRefs({key}).at(key).deviceId, 1);  // the one with a hardware address
  IpAddressKey unknown = key;
  unknown.address[3] = 99;
  EXPECT_FALSE(db_.LookupDeviceRefs({unknown}).contains(unknown));
}

TEST_F(DeviceQueriesTest, TheExactInterfaceTellsTwoDevicesApart) {
  AddDevice(1, 0);
  AddDevice(2, 0);
  Sql(AddressRow(1, 5, 5) + AddressRow(2, 0, 9));
  EXPECT_EQ(db_.LookupDeviceRef(4, kHost, 4, 5, nullptr, 0)->deviceId, 1);
  EXPECT_FALSE(db_.LookupDeviceRef(4, kHost, 4, 0, nullptr, 0).has_value());
}

TEST_F(DeviceQueriesTest, AGivenHardwareAddressMustBeTheDevicesOwn) {
  AddDevice(1, 0);
  Sql("UPDATE localDevices SET bestMacAddr = x'00aabbccddee';" + AddressRow(1, 7, 5, "x'001122334455'"));
  const std::uint8_t mac[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  EXPECT_FALSE(db_.LookupDeviceRef(4, kHost, 4, 7, mac, 6).has_value());
  Sql("UPDATE localDevices SET bestMacAddr = x'001122334455';");
  EXPECT_EQ(db_.LookupDeviceRef(4, kHost, 4, 7, mac, 6)->deviceId, 1);
}

TEST_F(DeviceQueriesTest, AProbeSourceTakesOnlyAHardwareAddressThatNeverChanged) {
  AddDevice(1, 0);
  Sql(AddressRow(1, 7, 5));
  Sql("INSERT INTO localAddressBindings(interfaceIndex, addressFamily, ipAddr, macAddr, firstSeen, lastSeen, "
      "changeCount, lastConfirmedTime) VALUES(7, 4, x'c0a80114', x'001122334455', 1, 2, 1, 5), "
      "(7, 4, x'c0a80115', x'001122334466', 1, 2, 0, 5);");
  ProbeSource changed;
  changed.interfaceIndex = 7;
  changed.addressFamily = 4;
  std::copy(std::begin(kHost), std::end(kHost), changed.address.begin());
  changed.addressLength = 4;
  changed.wantsDevice = true;
  ProbeSource stable = changed;
  stable.address[3] = 21;
  stable.wantsDevice = false;
  ProbeSource bad = changed;
  bad.addressLength = 17;
  const std::vector<ProbeSourceRef> refs = db_.LookupProbeSourceRefs({changed, stable, bad});
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].macLength, 0u);
  ASSERT_TRUE(refs[0].device.has_value());  // found without a hardware address
  EXPECT_EQ(refs[0].device->deviceId, 1);
  EXPECT_EQ(refs[1].macLength, 6u);
  EXPECT_EQ(refs[1].macAddr[5], 0x66);
  EXPECT_FALSE(refs[1].device.has_value());
  EXPECT_EQ(refs[2].macLength, 0u);
  EXPECT_FALSE(refs[2].device.has_value());
}

TEST_F(DeviceQueriesTest, AnApplicationIsFoundByItsPathInAnyLetterCase) {
  Register(u"C:\\Tools\\Tool.exe");
  Sql("UPDATE appMetadata SET displayName = 'Tool', iconToken = 'icon:1';");
  const std::optional<AppRef> ref = db_.LookupAppRef("c:\\tools\\TOOL.EXE");
  ASSERT_TRUE(ref.has_value());
  EXPECT_EQ(ref->displayName, "Tool");
  EXPECT_EQ(ref->iconToken, "icon:1");
  EXPECT_FALSE(db_.LookupAppRef("").has_value());
  EXPECT_FALSE(db_.LookupAppRef("C:\\Other.exe").has_value());
}

TEST_F(DeviceQueriesTest, ListingAndCountingRaiseOnADamagedTable) {
  Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
      "INSERT INTO localDevices(firstSeen, lastSeen, confidenceScore, bestName) SELECT 1, i, 1, 'device' FROM n;");
  CorruptTable("localDevices");
  EXPECT_THAT(testing::ErrorOf([&] { db_.ListLocalDevices(kNow, 100); }), HasSubstr("local-device list"));
  EXPECT_THAT(testing::ErrorOf([&] { db_.GetLocalDeviceCounts(kNow, kNow); }), HasSubstr("local-device counts"));
}

}  // namespace
}  // namespace quill
