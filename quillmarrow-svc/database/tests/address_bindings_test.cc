// Address bindings and the local-network events: the baseline, the
// candidate timing (3 s stays staged, 10 s switches), IP conflict
// severities, stale candidates, hardware-address fan-out, and observations
// that must leave the bindings alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/tests/device_test_support.h"

namespace quill {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

class AddressBindingsTest : public testing::DeviceStoreTest {
 protected:
  // Arms the baseline with a batch of its own, far from the tests' hosts.
  void Arm() { Store({SeenWithMac(250, 250, -3000)}); }
  // "hex(macAddr)|changeCount|hex(candidateMacAddr)" of the binding of host.
  std::string Binding(int host) {
    return Sql(
        "SELECT hex(macAddr), changeCount, coalesce(hex(candidateMacAddr), '') FROM localAddressBindings "
        "WHERE ipAddr = x'c0a801" +
        HexByte(host) + "';");
  }
  std::string Events(const std::string& category) {
    return Sql("SELECT severity, coalesce(subjectKey, ''), detail FROM localSecurityEvents WHERE category = '" +
               category + "' ORDER BY id;");
  }
  static LocalDeviceDetection Gateway(int host, int mac, std::int64_t at, bool universal = false) {
    LocalDeviceDetection d = SeenWithMac(host, mac, at);
    d.isGateway = true;
    if (universal) d.macAddr[0] = 0x00;
    return d;
  }
};

TEST_F(AddressBindingsTest, TheFirstBatchArmsTheBaselineAndLaterNewDevicesRaiseAnEvent) {
  Store({SeenWithMac(10, 1), SeenWithMac(11, 2)});
  EXPECT_EQ(Count("localAddressBindings"), 2);
  EXPECT_EQ(Count("localSecurityEvents"), 0);
  EXPECT_EQ(Count("schemaMeta", "key = 'localSecurityBaseline'"), 1);
  Store({SeenWithMac(12, 3, 5)});
  EXPECT_EQ(Events("newDevice"), "20||new device 192.168.1.12 (020000000003) appeared on the local network\n");
}

TEST_F(AddressBindingsTest, AGatewayCandidateSwitchesOnlyWhenSeenAgainFiveSecondsLater) {
  struct Case {
    const char* name;
    int host;
    bool universal;  // globally unique hardware addresses: no rotation note
  };
  for (const Case& c : {Case{"locally administered", 1, false}, Case{"universal", 2, true}}) {
    Store({Gateway(c.host, 0x10, -100, c.universal)});  // X trusted (arms the baseline the first time)
    Store({Gateway(c.host, 0x20, 0, c.universal)});     // Y staged at t
    const std::string x = c.universal ? "000000000010" : "020000000010";
    const std::string y = c.universal ? "000000000020" : "020000000020";
    EXPECT_EQ(Binding(c.host), x + "|0|" + y + "\n") << c.name;
    Store({Gateway(c.host, 0x20, 3, c.universal)});
    EXPECT_EQ(Binding(c.host), x + "|0|" + y + "\n") << c.name;
    EXPECT_EQ(Count("localSecurityEvents", "category = 'gatewayMacChange'"), c.host - 1) << c.name;
    Store({Gateway(c.host, 0x20, 10, c.universal)});
    EXPECT_EQ(Binding(c.host), y + "|1|\n") << c.name;
    const std::string event =
        Sql("SELECT severity, subjectKey, detail FROM localSecurityEvents WHERE category = "
            "'gatewayMacChange' AND ipAddr = x'c0a801" +
            HexByte(c.host) + "';");
    EXPECT_THAT(event, HasSubstr("35|gatewayMacChangeNotice|gateway 192.168.1." + std::to_string(c.host) +
                                 " changed from " + x + " to " + y + " after two confirmed observations (if7)"))
        << c.name;
    if (c.universal) {
      EXPECT_THAT(event, Not(HasSubstr("locally administered"))) << c.name;
    } else {
      EXPECT_THAT(event, EndsWith(". Both addresses are locally administered. This may be expected address rotation\n"))
          << c.name;
    }
  }
}

TEST_F(AddressBindingsTest, TheTrustedAddressConfirmedAfterACandidateIsAnAddressConflict) {
  Arm();
  struct Case {
    const char* name;
    int host;
    bool gateway;
    bool candidateRouter;
    std::int32_t severity;
    const char* suffix;
  };
  const std::vector<Case> cases = {
      {"a plain host", 20, false, false, 65, ""},
      {"a router claim", 21, false, true, 75, "; 020000000002 advertised as a router"},
      {"the gateway", 22, true, false, 85, ""},
  };
  for (const Case& c : cases) {
    LocalDeviceDetection x = SeenWithMac(c.host, 1, -100);
    x.isGateway = c.gateway;
    LocalDeviceDetection y = SeenWithMac(c.host, 2, 0);
    y.isRouter = c.candidateRouter;
    Store({x});
    Store({y});
    x.detectionTime = kNow + 10;
    Store({x});
    EXPECT_EQ(Binding(c.host), "020000000001|0|\n") << c.name;
    const std::string event =
        Sql("SELECT severity, subjectKey, hex(macAddr), hex(priorMacAddr), detail FROM "
            "localSecurityEvents WHERE category = 'ipAddressConflict' AND ipAddr = x'c0a801" +
            HexByte(c.host) + "';");
    EXPECT_EQ(event, std::to_string(c.severity) + "|020000000001|020000000002|020000000001|020000000002|192.168.1." +
                         std::to_string(c.host) +
                         " was confirmed at both 020000000001 and 020000000002 within 180 seconds on interface 7" +
                         c.suffix + "\n")
        << c.name;
  }
}

TEST_F(AddressBindingsTest, ACandidateOlderThan180SecondsIsStagedAfresh) {
  Store({SeenWithMac(30, 1, -100)});
  Store({SeenWithMac(30, 2, 0)});
  Store({SeenWithMac(30, 2, 200)});
  EXPECT_EQ(Binding(30), "020000000001|0|020000000002\n");
  EXPECT_EQ(Sql("SELECT candidateFirstSeen - " + std::to_string(kNow) +
                " FROM localAddressBindings WHERE ipAddr = "
                "x'c0a8011e';"),
            "200\n");
}

TEST_F(AddressBindingsTest, AHardwareAddressOnFourAddressesIsAFanOut) {
  Arm();
  struct Case {
    int mac;
    int firstHost;
    int hosts;
    bool gateway;
    const char* expected;  // severity and detail, or nothing
  };
  const std::vector<Case> cases = {
      {0x21, 10, 4, false, "70|MAC 020000000021 is bound to 4 IPv4 addresses\n"},
      {0x22, 20, 3, false, ""},
      {0x23, 30, 4, true, "90|MAC 020000000023 is bound to 4 IPv4 addresses including the gateway\n"},
  };
  for (const Case& c : cases) {
    std::vector<LocalDeviceDetection> batch;
    for (int i = 0; i < c.hosts; ++i) {
      batch.push_back(SeenWithMac(c.firstHost + i, c.mac, i));
      batch.back().isGateway = c.gateway && i == 0;
    }
    Store(batch);
    EXPECT_EQ(Sql("SELECT severity, detail FROM localSecurityEvents WHERE category = 'macFanout' AND macAddr = "
                  "x'0200000000" +
                  HexByte(c.mac) + "';"),
              c.expected)
        << c.mac;
  }
}

TEST_F(AddressBindingsTest, ObservationsThatConfirmNothingLeaveTheBindingsAlone) {
  struct Case {
    const char* name;
    LocalDeviceDetection seen;
  };
  LocalDeviceDetection multicast = SeenWithMac(40, 1);
  multicast.macAddr[0] = 0x01;
  LocalDeviceDetection shortMac = SeenWithMac(41, 1);
  shortMac.macLength = 5;
  for (const Case& c : {Case{"a multicast hardware address", multicast}, Case{"five bytes", shortMac},
                        Case{"no confirmation", SeenWithMac(42, 1, 0, 7, false)}}) {
    Store({c.seen});
    EXPECT_EQ(Count("localAddressBindings", "ipAddr = x'c0a801" + HexByte(c.seen.ipAddr[3]) + "'"), 0) << c.name;
  }
  Store({SeenWithMac(43, 1, 0)});
  Store({SeenWithMac(43, 2, -5)});  // older than the last confirmation
  EXPECT_EQ(Binding(43), "020000000001|0|\n");
}

}  // namespace
}  // namespace quill
