// The settings requests: their texts and ranges, the write pattern with a
// failed save, and the connection-history switch with a failed driver push.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "config/sensitive_service.h"
#include "platform/fault_injection.h"
#include "requests/security_replies.h"
#include "requests/tests/browser_settings_fixture.h"

namespace quill::testing {
namespace {

using ::testing::HasSubstr;
namespace p = quill::platform;

struct Refusal {
  const char* method;
  std::string json;
  const char* message;
};

std::string Detection(const std::string& firstValue = "6", const std::string& policies = {}) {
  return R"({"tcpProbeDistinctPorts":)" + firstValue +
         R"(,"tcpProbeWindowSeconds":30,"tcpScanDistinctPorts":15,"tcpScanWindowSeconds":60,)"
         R"("udpScanDistinctPorts":25,"udpScanWindowSeconds":90,"sensitiveTcpDistinctPorts":3,"sensitiveTcpAttempts":3,)"
         R"("sensitiveUdpAttempts":25,"sensitivePortWindowSeconds":300,"portScanDetectionEnabled":true,)"
         R"("sensitiveServiceDetectionEnabled":true,"servicePolicies":)" +
         (policies.empty() ? SensitiveServicesToJson(PredefinedSensitiveServices()) : policies) + "}";
}

TEST_F(BrowserSettingsTest, RefusedValuesNameTheirRule) {
  Start();
  const std::string predefined = SensitiveServicesToJson(PredefinedSensitiveServices());
  std::string capitalTcp = predefined;
  capitalTcp.replace(capitalTcp.find("\"tcp\""), 5, "\"TCP\"");
  const Refusal refusals[] = {
      {"settings.set_discard_storage", R"({"retentionHours":0,"chatterRetentionHours":-1,"maxRows":10000})",
       "retentionHours must be between 1 and 720."},
      {"settings.set_discard_storage", R"({"retentionHours":721,"chatterRetentionHours":-1,"maxRows":10000})",
       "retentionHours must be between 1 and 720."},
      {"settings.set_discard_storage", R"({"retentionHours":10,"chatterRetentionHours":-2,"maxRows":10000})",
       "chatterRetentionHours must be -1 or between 0 and retentionHours."},
      {"settings.set_discard_storage", R"({"retentionHours":10,"chatterRetentionHours":11,"maxRows":10000})",
       "chatterRetentionHours must be -1 or between 0 and retentionHours."},
      {"settings.set_discard_storage", R"({"retentionHours":10,"chatterRetentionHours":1,"maxRows":9999})",
       "maxRows must be between 10000 and 2000000."},
      {"settings.set_discard_storage", R"({"retentionHours":10,"chatterRetentionHours":1,"maxRows":4294967296})",
       "maxRows is required and must be an integer."},
      {"settings.set_security_detection", Detection("2"), "tcpProbeDistinctPorts must be between 3 and 1000."},
      {"settings.set_security_detection", Detection("true"),
       "tcpProbeDistinctPorts is required and must be an integer."},
      {"settings.set_security_detection", Detection("6", "{}"), "servicePolicies is required and must be an array."},
      {"settings.set_security_detection",
       Detection("6", R"([{"name":"x","protocol":"tcp","port":0,"enabled":true,)"
                      R"("level":"normal","predefined":false}])"),
       "Every service policy requires a valid name, protocol, port, enabled state, level, and predefined state."},
      {"settings.set_security_detection", Detection("6", capitalTcp),
       "Each sensitive service must use TCP or UDP and a port from 1 to 65535."},
      {"settings.set_passive_discovery", "{}", "passiveDiscoveryEnabled is required."},
      {"settings.set_statistics", R"({"connectionHistoryEnabled":1})",
       "connectionHistoryEnabled is required and must be a boolean."},
      {"settings.set_dns_metadata", R"({"dnsCachePollingEnabled":true})",
       "dnsCachePollingEnabled and reverseDnsEnabled are required and must be booleans."},
      {"settings.set_browser_connector_enabled", "{}", "browserConnectorEnabled is required."},
  };
  const std::string before = SavedConfigText();
  for (const Refusal& r : refusals) {
    EXPECT_EQ(Call(r.method, r.json), std::make_pair(false, std::string(r.message))) << r.json;
  }
  EXPECT_EQ(SavedConfigText(), before);
  EXPECT_TRUE(pipe_->Take("state.changed").empty());
}

TEST_F(BrowserSettingsTest, AcceptedValuesAreSavedRepliedAndAnnouncedOnce) {
  Start();
  const std::string storage = R"({"retentionHours":720,"chatterRetentionHours":-1,"maxRows":2000000})";
  const std::string stored =
      R"({"retentionHours":720,"chatterRetentionHours":-1,"maxRows":2000000,)"
      R"("limits":{"retentionHours":{"min":1,"max":720},"maxRows":{"min":10000,"max":2000000}}})";
  EXPECT_EQ(Call("settings.set_discard_storage", storage), std::make_pair(true, stored));
  EXPECT_EQ(Call("settings.set_discard_storage", storage), std::make_pair(true, stored));
  EXPECT_EQ(Call("settings.get_discard_storage", "{}"), std::make_pair(true, stored));
  EXPECT_EQ(pipe_->Take("state.changed").size(), 1u);

  // A policy name with a leading space is trimmed before it is checked.
  std::string policies = SensitiveServicesToJson(PredefinedSensitiveServices());
  policies.insert(policies.size() - 1, R"(,{"name":" Game ","protocol":"udp","port":27015,"enabled":true,)"
                                       R"("level":"high","predefined":false})");
  const auto [ok, reply] = Call("settings.set_security_detection", Detection("6", policies));
  ASSERT_TRUE(ok) << reply;
  EXPECT_THAT(reply, HasSubstr(R"("preset":"medium")"));
  EXPECT_THAT(reply, HasSubstr(R"({"name":"Game","protocol":"udp","port":27015,"enabled":true,"level":"high")"));
  EXPECT_THAT(Call("settings.get_security_detection", "{}").second, HasSubstr(R"("name":"Game")"));

  EXPECT_EQ(Call("settings.set_dns_metadata", R"({"dnsCachePollingEnabled":false,"reverseDnsEnabled":true})"),
            std::make_pair(true, std::string(R"({"dnsCachePollingEnabled":false,"reverseDnsEnabled":true})")));
  EXPECT_THAT(SavedConfigText(), HasSubstr("dnsCachePollingEnabled: false"));
  EXPECT_EQ(pipe_->Take("state.changed").size(), 2u);

  // The passive switch with its current value saves but announces nothing.
  EXPECT_EQ(Call("settings.set_passive_discovery", R"({"passiveDiscoveryEnabled":true})").first, true);
  EXPECT_TRUE(pipe_->Take("state.changed").empty());
  EXPECT_EQ(discovery_->applied.load(), 1);  // the start-up's
}

TEST_F(BrowserSettingsTest, AFailedSaveLeavesTheRunningSwitchesAndTheListenerAlone) {
  Start();
  {
    p::ScopedFault refused(p::fault::kFileRename, p::ERROR_ACCESS_DENIED, kConfigFile);
    EXPECT_FALSE(Call("settings.set_passive_discovery", R"({"passiveDiscoveryEnabled":false})").first);
    EXPECT_FALSE(Call("settings.set_browser_connector_enabled", R"({"browserConnectorEnabled":true})").first);
  }
  EXPECT_EQ(Call("settings.get_passive_discovery", "{}").second, R"({"passiveDiscoveryEnabled":true})");
  EXPECT_THAT(Call("settings.get_browser_connector_enabled", "{}").second,
              HasSubstr(R"("browserConnectorEnabled":false,"browserConnectorStatus":"disabled")"));
  EXPECT_EQ(discovery_->applied.load(), 1);
  EXPECT_TRUE(pipe_->Take("state.changed").empty());
  EXPECT_THAT(LogText(), HasSubstr("Failed to handle UI settings request"));

  EXPECT_TRUE(Call("settings.set_passive_discovery", R"({"passiveDiscoveryEnabled":false})").first);
  EXPECT_EQ(discovery_->applied.load(), 2);
}

TEST_F(BrowserSettingsTest, TheConnectionHistorySwitchFlushesPushesAndRestoresAfterAFailedPush) {
  Start();
  EXPECT_EQ(Call("settings.set_statistics", R"({"connectionHistoryEnabled":true})"),
            std::make_pair(true, std::string(R"({"connectionHistoryEnabled":true})")));
  EXPECT_TRUE(statistics_->switches.empty());
  const std::size_t pushesBefore = device_.CallsOf(IOCTL_QUILL_SET_CONFIG).size();

  device_.On(IOCTL_QUILL_SET_CONFIG, [](const ScriptedCall&) {
    return ScriptedAnswer{p::STATUS_INVALID_PARAMETER, 0, {}};
  });
  EXPECT_FALSE(Call("settings.set_statistics", R"({"connectionHistoryEnabled":false})").first);
  EXPECT_EQ(Call("settings.get_statistics", "{}").second, R"({"connectionHistoryEnabled":true})");
  EXPECT_THAT(SavedConfigText(), HasSubstr("cnnStatsEnabled: true"));
  EXPECT_TRUE(pipe_->Take("state.changed").empty());

  device_.On(IOCTL_QUILL_SET_CONFIG, [](const ScriptedCall&) { return ScriptedAnswer{}; });
  EXPECT_TRUE(Call("settings.set_statistics", R"({"connectionHistoryEnabled":false})").first);
  EXPECT_EQ(statistics_->switches, (std::vector<bool>{false, false}));
  EXPECT_EQ(device_.CallsOf(IOCTL_QUILL_SET_CONFIG).size(), pushesBefore + 2);
  EXPECT_THAT(SavedConfigText(), HasSubstr("cnnStatsEnabled: false"));
  EXPECT_EQ(pipe_->Take("state.changed").size(), 2u);  // settings, then stats
}

}  // namespace
}  // namespace quill::testing
