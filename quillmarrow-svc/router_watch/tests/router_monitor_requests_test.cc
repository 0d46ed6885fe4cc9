// The "router." requests: readiness, parameters, the operations, and the
// status document's live members.
#include "router_watch/tests/router_monitor_fixture.h"

#include "platform/network_change.h"
#include "platform/text.h"
#include "platform/windows_runtime.h"
#include "platform/wmi.h"

namespace quill::testing {
namespace {

constexpr const char* kMethods[] = {"router.status",  "router.configure", "router.mac_notifications",
                                    "router.accept",  "router.check",     "router.forget",
                                    "router.detection"};

class RouterRequestsTest : public RouterMonitorTest {
 protected:
  std::string Settings() { return platform::Utf16ToUtf8(RouterSettingsToJson(db_.GetRouterSettings()).Stringify()); }
};

TEST_F(RouterRequestsTest, EveryRequestBeforeTheStartIsNotReady) {
  for (const char* method : kMethods) {
    SCOPED_TRACE(method);
    EXPECT_EQ(ErrorOf(method, "{}"), kRouterNotReadyText);
  }
  EXPECT_EQ(ErrorOf("router.nothing", "not json"), kRouterNotReadyText);
}

TEST_F(RouterRequestsTest, TheStatusOfEmptyParametersHasTheStoredAndTheLiveMembers) {
  EnableMonitoring({{"ssh", 22}, {"tls", 443}});
  Start();
  const nlohmann::json status = Status("");
  for (const char* member : {"settings", "rememberedRouters", "keys", "disabledTypes", "history", "nextOffset",
                             "routers", "endpoints", "pending", "queueCapacity", "unconfirmed", "eligible",
                             "stabilizing", "suspended", "limitation"}) {
    EXPECT_TRUE(status.contains(member)) << member;
  }
  EXPECT_EQ(status["nextOffset"], -1);
  EXPECT_EQ(status["queueCapacity"], 64);
  EXPECT_EQ(status["eligible"], 2);
  EXPECT_EQ(status["unconfirmed"], 0);
  EXPECT_EQ(status["stabilizing"], true);
  EXPECT_EQ(status["suspended"], false);
  EXPECT_EQ(status["limitation"], "");
  ASSERT_EQ(status["routers"].size(), 1u);
  EXPECT_EQ(status["routers"][0], nlohmann::json::parse(
                                      R"({"mac":"aa:bb:cc:00:11:22","deviceName":"","deviceId":0,"addresses":["192.168.7.1"]})"));
  ASSERT_EQ(status["endpoints"].size(), 2u);
  const nlohmann::json& ssh = status["endpoints"][0];
  EXPECT_EQ(ssh["key"], "aa:bb:cc:00:11:22|4|192.168.7.1|global|ssh|22");
  EXPECT_EQ(status["endpoints"][1]["protocol"], "tls");
  EXPECT_EQ(ssh["last"]["outcome"], "notChecked");
  EXPECT_EQ(ssh["availability"], "");
  EXPECT_EQ(ssh["active"], true);
  AdvanceTo(kRouterHoldOffMs + kRouterWaitMs);
  EXPECT_TRUE(Eventually([&] { return Status()["stabilizing"] == false; }));
}

struct BadRequest {
  const char* name;
  const char* method;
  std::string parameters;
  std::string error;
};

TEST_F(RouterRequestsTest, BadInputGetsItsTextSavesNothingAndSendsNoChange) {
  const std::string tooLong = "{\"offset\":0" + std::string(524289 - 12, ' ') + "}";
  ASSERT_EQ(tooLong.size(), 524289u);
  const BadRequest cases[] = {
      {"fraction", "router.status", R"({"offset":1.5})", "Invalid router numeric value."},
      {"2^53", "router.status", R"({"offset":9007199254740992})", "Invalid router numeric value."},
      {"huge key id", "router.status", R"({"keyId":1e300})", "Invalid router numeric value."},
      {"negative 2^53", "router.accept", R"({"revision":-9007199254740992})", "Invalid router numeric value."},
      {"offset as text", "router.status", R"({"offset":"1"})", "JSON value has another type"},
      {"too long", "router.status", tooLong, "Router JSON exceeds its size limit."},
      {"not an object", "router.check", "[]", "JSON value is not an object"},
      {"not JSON", "router.check", "{", ""},
      {"upper case", "router.STATUS", "{}", "Unknown router monitoring operation."},
      {"capital", "Router.status", "{}", "Unknown router monitoring operation."},
      {"unknown", "router.reboot", "{}", "Unknown router monitoring operation."},
      {"prefix alone", "router.", "{}", "Unknown router monitoring operation."},
      {"no settings", "router.configure", "{}", "JSON member not found"},
      {"settings as array", "router.configure", R"({"settings":[]})", "JSON value has another type"},
      {"settings without ports", "router.configure", R"({"settings":{"enabled":true}})", "JSON member not found"},
      {"port 0", "router.configure", R"({"settings":{"enabled":true,"ports":[{"protocol":"ssh","port":0}]}})",
       "Choose SSH or TLS and a port from 1 to 65535."},
      {"enabled as text", "router.mac_notifications", R"({"enabled":"yes","mac":"aa:bb:cc:00:11:22"})",
       "JSON value has another type"},
      {"mac as number", "router.forget", R"({"mac":5})", "JSON value has another type"},
      {"unknown gateway", "router.mac_notifications", R"({"enabled":true,"mac":"aa:bb:cc:00:11:99"})",
       "This gateway is no longer remembered. Refresh its details."},
      {"gone key", "router.accept", R"({"revision":0,"fingerprint":"SHA256:x","keyId":7})",
       "Router key no longer exists."},
      {"unknown category", "router.detection", R"({"enabled":false,"category":"RouterSshEnabled"})",
       "Unknown router detection type."},
  };
  Start();
  const std::string settings = Settings();
  for (const BadRequest& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = ErrorOf(c.method, c.parameters);
    if (c.error.empty()) {
      EXPECT_NE(error, "ok");
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(Settings(), settings);
    EXPECT_EQ(Status()["disabledTypes"], nlohmann::json::array());
  }
}

TEST_F(RouterRequestsTest, EachOperationSavesAndThenSendsOneChange) {
  Start();
  struct Operation {
    const char* method;
    const char* parameters;
  };
  const Operation operations[] = {
      {"router.check", ""},
      {"router.detection", R"({"enabled":false,"category":"routerSshEnabled"})"},
      {"router.mac_notifications", R"({"enabled":false,"mac":"aa:bb:cc:00:11:22"})"},
      {"router.configure", R"({"settings":{"enabled":true,"ports":[{"protocol":"tls","port":8443}]}})"},
  };
  int expected = 0;
  for (const Operation& o : operations) {
    SCOPED_TRACE(o.method);
    EXPECT_EQ(monitor_->HandleRequest(o.method, o.parameters), R"({"success":true})");
    EXPECT_EQ(changes_, ++expected);
  }
  const nlohmann::json status = Status();
  EXPECT_EQ(status["disabledTypes"], nlohmann::json::array({"routerSshEnabled"}));
  EXPECT_EQ(status["rememberedRouters"][0]["notifyMacChanges"], false);
  EXPECT_EQ(status["settings"]["ports"][0]["port"], 8443);
  // The new ports are applied at once, and the change settles first.
  ASSERT_TRUE(Eventually([&] { return Status()["eligible"] == 1; }));
  EXPECT_EQ(Status()["endpoints"][0]["port"], 8443);
  EXPECT_EQ(Status()["stabilizing"], true);
}

TEST_F(RouterRequestsTest, ConfiguringMonitoringOffLeavesTheRoutersWithoutEndpoints) {
  EnableMonitoring();
  Start();
  ASSERT_EQ(Status()["eligible"], 1);
  monitor_->HandleRequest("router.configure", R"({"settings":{"enabled":false,"ports":[{"protocol":"ssh","port":22}]}})");
  ASSERT_TRUE(Eventually([&] { return Status()["eligible"] == 0; }));
  const nlohmann::json status = Status();
  EXPECT_EQ(status["routers"].size(), 1u);
  EXPECT_TRUE(status["endpoints"].empty());
  AdvanceTo(2 * kRouterHoldOffMs);
  EXPECT_TRUE(Stays([&] { return probe_.Calls() == 0; }));
}

TEST_F(RouterRequestsTest, ForgetTellsTheStorageWhetherTheMacIsACurrentGateway) {
  GatewayRouter former;
  former.mac = "aa:bb:cc:00:11:99";
  former.addresses = {"192.168.7.99"};
  former.reachable = true;
  db_.UpsertRouterDevices({former});
  Start();
  const auto remembered = [&] {
    std::set<std::string> macs;
    const nlohmann::json status = Status();
    for (const auto& router : status["rememberedRouters"]) macs.insert(router["mac"]);
    return macs;
  };
  ASSERT_EQ(remembered(), (std::set<std::string>{"aa:bb:cc:00:11:22", "aa:bb:cc:00:11:99"}));
  // A current gateway keeps its remembered row; a former one loses it.
  monitor_->HandleRequest("router.forget", R"({"mac":"aa:bb:cc:00:11:22"})");
  EXPECT_EQ(remembered(), (std::set<std::string>{"aa:bb:cc:00:11:22", "aa:bb:cc:00:11:99"}));
  monitor_->HandleRequest("router.forget", R"({"mac":"aa:bb:cc:00:11:99"})");
  EXPECT_EQ(remembered(), std::set<std::string>{"aa:bb:cc:00:11:22"});
  EXPECT_EQ(changes_, 2);
}

TEST_F(RouterRequestsTest, CheckMakesEveryEndpointDueButWaitsOutSettlingAndSuspension) {
  EnableMonitoring();
  Start();
  AdvanceTo(kRouterHoldOffMs);
  ASSERT_TRUE(Eventually([&] { return recorder_.Calls() == 1; }));
  // Due again in about five minutes; the check makes it due now.
  monitor_->HandleRequest("router.check", "");
  EXPECT_TRUE(Eventually([&] { return recorder_.Calls() == 2; }));

  monitor_->SetSuspended(true);
  monitor_->HandleRequest("router.check", "");
  Advance(2 * kRouterHoldOffMs);
  EXPECT_TRUE(Stays([&] { return probe_.Calls() == 2; }));
  monitor_->SetSuspended(false);
  ASSERT_TRUE(Eventually([&] { return Status()["stabilizing"] == true; }));
  monitor_->HandleRequest("router.check", "");
  Advance(kRouterHoldOffMs - 1);
  EXPECT_TRUE(Stays([&] { return probe_.Calls() == 2; })) << "still settling";
  Advance(kRouterWaitMs);
  EXPECT_TRUE(Eventually([&] { return recorder_.Calls() == 3; }));
}

struct LimitationCase {
  const char* name;
  bool failRegistration;
  bool failTopology;
  bool failSave;
  std::string_view limitation;
};

TEST_F(RouterRequestsTest, TheLimitationIsTheFirstThatAppliesAndMissingNotificationsWinOverAll) {
  const LimitationCase cases[] = {
      {"nothing", false, false, false, ""},
      {"unsaved", false, false, true, kRouterUnsavedText},
      {"topology error over unsaved", false, true, true, "Windows routes are unavailable."},
      {"notifications over topology error", true, true, false, kRouterNotificationsMissingText},
      {"notifications alone", true, false, false, kRouterNotificationsMissingText},
  };
  EnableMonitoring();
  for (const LimitationCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    monitor_ = MakeMonitor();
    recorder_.Fail(c.failSave);
    if (c.failRegistration) {
      platform::FailNextNetworkChangeRegistration(platform::NetworkChangeKind::Interface,
                                                  platform::ERROR_NOT_ENOUGH_MEMORY);
    }
    const std::size_t recorded = recorder_.Calls();
    Start();
    if (c.failSave) {
      Advance(kRouterHoldOffMs);
      ASSERT_TRUE(Eventually([&] { return recorder_.Calls() == recorded + 1 && Status()["pending"] == 0; }));
    }
    if (c.failTopology) {
      routes_.FailNext(platform::ERROR_NOT_ENOUGH_MEMORY);
      Advance(kRouterRefreshMs);
      ASSERT_TRUE(Eventually([&] { return Status()["routers"].empty(); }));
    }
    EXPECT_EQ(Status()["limitation"], c.limitation);
  }
}

TEST_F(RouterRequestsTest, AThreadInTheOtherApartmentIsServedInIt) {
  Start();
  std::string reply;
  std::thread([&] {
    ASSERT_EQ(platform::CoInitializeEx(platform::ComApartment::SingleThreaded), platform::S_OK);
    reply = monitor_->HandleRequest("router.status", "{}");
    EXPECT_EQ(platform::CoInitializeEx(platform::ComApartment::SingleThreaded), platform::S_FALSE)
        << "the request left the thread's apartment as it was";
    platform::CoUninitialize();
    platform::CoUninitialize();
  }).join();
  EXPECT_TRUE(nlohmann::json::parse(reply).contains("endpoints"));
}

}  // namespace
}  // namespace quill::testing
