#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "app_db_fixture.h"
#include "platform/error.h"
#include "platform/json_object.h"
#include "platform/text.h"
#include "router/router_json.h"

namespace quill {
namespace {

using ::testing::HasSubstr;

class RouterStorageTest : public AppDbTest {
 protected:
  void SetUp() override { db_.Open(); }

  // The error text of a call, or "ok".
  static std::string ErrorOf(const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& error) {
      return error.what();
    }
    return "ok";
  }

  static GatewayRouter Router(const std::string& mac, bool reachable = true) {
    GatewayRouter router;
    router.mac = mac;
    router.addresses = {"192.168.7.1", "fe80::1"};
    router.deviceName = "gateway";
    router.reachable = reachable;
    return router;
  }

  void InsertKeys(int count, const std::string& mac = "aa:bb:cc:00:11:22") {
    std::string sql = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(count) +
                      ") INSERT INTO routerKeys(mac, protocol, port, keyType, fingerprint, lastObserved, revision, "
                      "firstSeen, lastSeen, address) SELECT '" +
                      mac + "', 'ssh', i, 'ssh-ed25519', 'SHA256:a', 'SHA256:a', 0, 1, 1, '192.168.7.1' FROM n;";
    Sql(sql);
  }

  void InsertRouters(int count) {
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
        ") INSERT INTO routerDevices(mac, firstSeen, lastSeen, notifyMacChanges) "
        "SELECT printf('00:00:00:00:00:%02x', i), 1, 1, 1 FROM n;");
  }

  platform::JsonObject Status(std::int64_t keyId = 0, std::int64_t offset = 0) {
    return ParseRouterJson(db_.GetRouterStatusJson(keyId, offset));
  }
};

TEST_F(RouterStorageTest, NewRoutersTakeTheDefaultFromTheMacAndKeepTheUsersChoice) {
  db_.UpsertRouterDevices({Router("0e:11:22:33:44:55"), Router("00:11:22:33:44:55"), Router("02:00:00:00:00:09", false),
                           Router("x")});
  EXPECT_EQ(Sql("SELECT mac, notifyMacChanges, deviceName, addressesJson FROM routerDevices ORDER BY mac;"),
            "00:11:22:33:44:55|1|gateway|[\"192.168.7.1\",\"fe80::1\"]\n"
            "0e:11:22:33:44:55|0|gateway|[\"192.168.7.1\",\"fe80::1\"]\n");
  db_.SetRouterMacNotifications("0e:11:22:33:44:55", true);
  db_.SetRouterMacNotifications("00:11:22:33:44:55", false);
  GatewayRouter renamed = Router("0e:11:22:33:44:55");
  renamed.deviceName = "renamed";
  renamed.addresses = {"10.0.0.1"};
  db_.UpsertRouterDevices({renamed, Router("00:11:22:33:44:55")});
  EXPECT_EQ(Sql("SELECT mac, notifyMacChanges, deviceName, addressesJson FROM routerDevices ORDER BY mac;"),
            "00:11:22:33:44:55|0|gateway|[\"192.168.7.1\",\"fe80::1\"]\n"
            "0e:11:22:33:44:55|1|renamed|[\"10.0.0.1\"]\n");
}

TEST_F(RouterStorageTest, MacNotificationsOfAForgottenRouterFail) {
  EXPECT_EQ(ErrorOf([&] { db_.SetRouterMacNotifications("00:11:22:33:44:55", true); }),
            "This gateway is no longer remembered. Refresh its details.");
}

TEST_F(RouterStorageTest, UnrememberedRoutersNotifyWhenGloballyAdministered) {
  const std::uint8_t local[] = {0x02, 0, 0, 0, 0, 1};
  const std::uint8_t global[] = {0x00, 0, 0, 0, 0, 1};
  EXPECT_FALSE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, local, 6));
  EXPECT_TRUE(AppDbTestPeer::IsRouterMacNotifyEnabled(db_, global, 6));
}

TEST_F(RouterStorageTest, StatusPagesHoldThirtyTwoKeysAndRouters) {
  const struct {
    const char* name;
    int keys;
    int routers;
    std::int64_t offset;
    std::size_t shownKeys;
    std::int64_t nextOffset;
  } cases[] = {
      {"33 keys", 33, 0, 0, 32, 32},
      {"32 keys and 32 routers", 32, 32, 0, 32, -1},
      {"33 routers", 1, 33, 0, 1, 32},
      {"second page", 33, 33, 32, 1, -1},
      {"last offset", 33, 0, 16384, 0, -1},
  };
  for (const auto& c : cases) {
    Sql("DELETE FROM routerKeys; DELETE FROM routerDevices;");
    InsertKeys(c.keys);
    InsertRouters(c.routers);
    const platform::JsonObject status = Status(0, c.offset);
    EXPECT_EQ(status.GetNamedArray(u"keys").Size(), c.shownKeys) << c.name;
    EXPECT_EQ(ReadRouterInteger(status, u"nextOffset"), c.nextOffset) << c.name;
  }
  for (std::int64_t offset : {std::int64_t{16385}, std::int64_t{-1}}) {
    EXPECT_EQ(ErrorOf([&] { db_.GetRouterStatusJson(0, offset); }), "Invalid router key page.");
  }
}

TEST_F(RouterStorageTest, StatusOfAnEmptyStoreCarriesTheDefaultSettings) {
  EXPECT_EQ(db_.GetRouterStatusJson(0, 0),
            "{\"settings\":{\"enabled\":false,\"ports\":[{\"protocol\":\"ssh\",\"port\":22},{\"protocol\":\"tls\","
            "\"port\":443}]},\"rememberedRouters\":[],\"keys\":[],\"disabledTypes\":[],\"history\":[],"
            "\"nextOffset\":-1}");
}

TEST_F(RouterStorageTest, RememberedRoutersNameOnlyTheLiveDeviceWithTheirMac) {
  Sql("INSERT INTO localDevices(id, status, bestMacAddr, firstSeen, lastSeen, confidenceScore) VALUES "
      "(5, 'live', X'AABBCC001122', 1, 1, 1), (6, 'live', X'000000000001', 1, 1, 1);");
  Sql("INSERT INTO routerDevices(mac, deviceId, addressesJson, firstSeen, lastSeen, notifyMacChanges) VALUES "
      "('aa:bb:cc:00:11:22', 5, '[\"192.168.7.1\"]', 3, 4, 0), ('aa:bb:cc:00:11:23', 6, '[]', 3, 4, 1);");
  const platform::JsonArray routers = Status().GetNamedArray(u"rememberedRouters");
  ASSERT_EQ(routers.Size(), 2u);
  EXPECT_EQ(routers.GetAt(0).Stringify(),
            u"{\"mac\":\"aa:bb:cc:00:11:22\",\"deviceId\":5,\"deviceName\":\"\",\"addresses\":[\"192.168.7.1\"],"
            u"\"firstSeen\":3,\"lastSeen\":4,\"notifyMacChanges\":false}");
  EXPECT_EQ(ReadRouterInteger(routers.GetAt(1).GetObject(), u"deviceId"), 0);
}

TEST_F(RouterStorageTest, HistoryComesOnlyOnTheFirstPageNewestFirst) {
  InsertKeys(1);
  Sql("INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES "
      "(1, 10, '{\"n\":1}'), (1, 30, '{\"n\":3}'), (1, 30, '{\"n\":4}'), (1, 20, '{\"n\":2}'), (2, 40, '{\"n\":9}');");
  EXPECT_EQ(Status(1, 0).GetNamedArray(u"history").Stringify(), u"[{\"n\":4},{\"n\":3},{\"n\":2},{\"n\":1}]");
  EXPECT_EQ(Status(1, 32).GetNamedArray(u"history").Size(), 0u);
  EXPECT_EQ(Status(0, 0).GetNamedArray(u"history").Size(), 0u);
}

TEST_F(RouterStorageTest, AcceptingNeedsTheCurrentRevisionAndAnUnconfirmedFingerprint) {
  Sql("INSERT INTO routerKeys(id, mac, protocol, port, keyType, fingerprint, lastObserved, revision, firstSeen, "
      "lastSeen, address) VALUES (7, 'aa:bb:cc:00:11:22', 'ssh', 22, 'ssh-ed25519', 'SHA256:old', 'SHA256:new', 3, "
      "1, 2, '192.168.7.1');");
  const std::string refused = "Router key changed or is not confirmed; refresh before accepting it.";
  EXPECT_EQ(ErrorOf([&] { db_.AcceptRouterKey(7, "SHA256:new", 2); }), refused);
  EXPECT_EQ(ErrorOf([&] { db_.AcceptRouterKey(7, "SHA256:old", 3); }), refused);
  EXPECT_EQ(ErrorOf([&] { db_.AcceptRouterKey(7, "", 3); }), refused);
  EXPECT_EQ(ErrorOf([&] { db_.AcceptRouterKey(8, "SHA256:new", 3); }), "Router key no longer exists.");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM routerKeyHistory;"), "0\n");
  db_.AcceptRouterKey(7, "SHA256:new", 3);
  EXPECT_EQ(Sql("SELECT fingerprint, revision FROM routerKeys;"), "SHA256:new|4\n");
  const platform::JsonObject evidence = ParseRouterJson(Sql("SELECT evidenceJson FROM routerKeyHistory;"));
  EXPECT_EQ(ReadRouterString(evidence, u"action"), "accepted");
  EXPECT_EQ(ReadRouterString(evidence, u"previousFingerprint"), "SHA256:old");
  EXPECT_EQ(ReadRouterString(evidence, u"fingerprint"), "SHA256:new");
  EXPECT_EQ(ReadRouterInteger(evidence, u"revision"), 4);
  EXPECT_GT(ReadRouterInteger(evidence, u"decisionAt"), 0);
  EXPECT_EQ(ErrorOf([&] { db_.AcceptRouterKey(7, "SHA256:new", 4); }), refused);
}

TEST_F(RouterStorageTest, ForgettingACurrentGatewayWithAnUnreviewedChangeDeletesNothing) {
  InsertKeys(1, "aa:bb:cc:00:11:22");
  Sql("UPDATE routerKeys SET lastObserved = 'SHA256:b';"
      "INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES (1, 1, '{}');");
  db_.UpsertRouterDevices({Router("aa:bb:cc:00:11:22")});
  EXPECT_EQ(ErrorOf([&] { db_.ForgetRouter("aa:bb:cc:00:11:22", true); }),
            "Review the observed key change before forgetting this router.");
  EXPECT_EQ(Sql("SELECT (SELECT COUNT(*) FROM routerKeys), (SELECT COUNT(*) FROM routerKeyHistory), "
                "(SELECT COUNT(*) FROM routerDevices);"),
            "1|1|1\n");
}

TEST_F(RouterStorageTest, ForgettingKeepsTheRowOfACurrentGatewayOnly) {
  InsertKeys(2, "aa:bb:cc:00:11:22");
  InsertKeys(1, "aa:bb:cc:00:11:33");
  Sql("INSERT INTO routerKeyHistory(keyId, observedAt, evidenceJson) VALUES (1, 1, '{}'), (2, 1, '{}'), (3, 1, '{}');");
  db_.UpsertRouterDevices({Router("aa:bb:cc:00:11:22"), Router("aa:bb:cc:00:11:33")});
  db_.ForgetRouter("aa:bb:cc:00:11:22", true);
  EXPECT_EQ(Sql("SELECT mac FROM routerKeys; SELECT keyId FROM routerKeyHistory; SELECT mac FROM routerDevices;"),
            "aa:bb:cc:00:11:33\n3\naa:bb:cc:00:11:22\naa:bb:cc:00:11:33\n");
  db_.ForgetRouter("aa:bb:cc:00:11:33", false);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM routerKeys; SELECT COUNT(*) FROM routerKeyHistory; SELECT mac FROM routerDevices;"),
            "0\n0\naa:bb:cc:00:11:22\n");
}

TEST_F(RouterStorageTest, DetectionSwitchesTakeTheSixCategoriesExactly) {
  db_.SetRouterDetectionEnabled("routerSshKeyObserved", false);
  db_.SetRouterDetectionEnabled("routerTlsKeyObserved", false);
  db_.SetRouterDetectionEnabled("routerTlsKeyObserved", true);
  EXPECT_EQ(Status().GetNamedArray(u"disabledTypes").Stringify(), u"[\"routerSshKeyObserved\"]");
  for (const char* category : {"RouterSshKeyObserved", "routersshkeyobserved", "", "routerSshKeyObserved "}) {
    EXPECT_EQ(ErrorOf([&] { db_.SetRouterDetectionEnabled(category, false); }), "Unknown router detection type.")
        << category;
  }
}

TEST_F(RouterStorageTest, SettingsRoundTripAndStoredTextIsChecked) {
  EXPECT_EQ(db_.GetRouterSettings().ports.size(), 2u);
  RouterSettings settings;
  settings.enabled = true;
  settings.ports = {{"tls", 8443}};
  db_.SaveRouterSettings(settings);
  db_.SaveRouterSettings(settings);
  EXPECT_EQ(Sql("SELECT settingsJson FROM routerSettings;"),
            "{\"enabled\":true,\"ports\":[{\"protocol\":\"tls\",\"port\":8443}]}\n");
  const RouterSettings back = db_.GetRouterSettings();
  EXPECT_TRUE(back.enabled);
  EXPECT_EQ(back.ports, settings.ports);

  Sql("UPDATE routerSettings SET settingsJson = '{\"ports\":';");
  EXPECT_THROW(db_.GetRouterSettings(), platform::HresultError);
  Sql("UPDATE routerSettings SET settingsJson = '{\"ports\":[],\"x\":\"' || hex(zeroblob(262140)) || '\"}';");
  EXPECT_EQ(ErrorOf([&] { db_.GetRouterSettings(); }), "Router JSON exceeds its size limit.");
  EXPECT_EQ(ErrorOf([&] { db_.GetRouterStatusJson(0, 0); }), "Router JSON exceeds its size limit.");
}

TEST_F(RouterStorageTest, StoredSettingsAreReportedAsStored) {
  Sql("INSERT INTO routerSettings(id, settingsJson) VALUES (1, '{\"enabled\":true,\"ports\":[],\"extra\":1}');");
  EXPECT_EQ(Status().GetNamedObject(u"settings").Stringify(), u"{\"enabled\":true,\"ports\":[],\"extra\":1}");
}

TEST_F(RouterStorageTest, FailuresCarryTheStorageTexts) {
  Sql("DROP TABLE routerKeyHistory;");
  InsertKeys(1);
  Sql("UPDATE routerKeys SET lastObserved = 'SHA256:b';");
  EXPECT_THAT(ErrorOf([&] { db_.AcceptRouterKey(1, "SHA256:b", 0); }),
              HasSubstr("Router storage: no such table: routerKeyHistory"));
  EXPECT_EQ(Sql("SELECT fingerprint, revision FROM routerKeys;"), "SHA256:a|0\n");
  db_.Close();
  EXPECT_EQ(ErrorOf([&] { db_.ListRouterKeys(); }), "Router storage is unavailable.");
  EXPECT_EQ(ErrorOf([&] { db_.UpsertRouterDevices({}); }), "Router storage is unavailable.");
}

}  // namespace
}  // namespace quill
