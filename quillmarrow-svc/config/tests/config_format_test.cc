// The written layout and the round trip through the reader.
#include <gtest/gtest.h>

#include <random>

#include "config/config_values.h"
#include "config/service_config.h"
#include "config/tests/config_test_support.h"
#include "config/tests/random_config.h"

namespace quill {
namespace {

using testing::RandomValidConfig;
using testing::ReadTestData;

TEST(ConfigFormatTest, DefaultsMatchTheFixtureByteForByte) {
  const std::string fixture = ReadTestData("default_config.yaml");
  ASSERT_FALSE(fixture.empty());
  EXPECT_EQ(ServiceConfig::Serialize(ServiceConfig()), fixture);
}

TEST(ConfigFormatTest, DefaultsRoundTrip) {
  const ServiceConfig defaults;
  EXPECT_EQ(ServiceConfig::Parse(ServiceConfig::Serialize(defaults)), defaults);
  EXPECT_EQ(ServiceConfig::Parse(""), defaults);
}

TEST(ConfigFormatTest, RandomValidRecordsRoundTrip) {
  std::mt19937 random(20261215);
  for (int i = 0; i < 300; ++i) {
    const ServiceConfig config = RandomValidConfig(random, i % 50 == 0 ? 128 : 12);
    const std::string text = ServiceConfig::Serialize(config);
    ASSERT_EQ(ServiceConfig::Parse(text), config) << "record " << i << ":\n" << text;
  }
}

TEST(ConfigFormatTest, CrLfLineEndsReadTheSame) {
  std::mt19937 random(7);
  const ServiceConfig config = RandomValidConfig(random);
  std::string text = ServiceConfig::Serialize(config);
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(ServiceConfig::Parse(crlf), config);
}

TEST(ConfigFormatTest, WriterReducesUnknownValuesToTheirFirstText) {
  ServiceConfig config;
  config.firewallAutoAllowSigned = "yes";
  config.firewallDefaultAllowDuration = "2h";
  config.topQuotas.internet.activeResetType = 0;
  config.tryHardDiscoveryTcpPorts.clear();
  const std::string text = ServiceConfig::Serialize(config);
  EXPECT_NE(text.find("\nfirewallAutoAllowSigned: none\n"), std::string::npos);
  EXPECT_NE(text.find("\nfirewallDefaultAllowDuration: always\n"), std::string::npos);
  EXPECT_NE(text.find("  internet:\n    activeResetType: monthly\n"), std::string::npos);
  EXPECT_NE(text.find("\ntryHardDiscoveryTcpPorts: 22,80,139,443,445,3389,5000,5357,8008,8009,"
                      "8080,8443\n"),
            std::string::npos);
}

TEST(ConfigFormatTest, RulesAreWrittenOnlyWhenValidWithOptionalLinesLeftOut) {
  ServiceConfig config;
  FirewallRule out;
  out.appPath = u"C:\\Tools\\a.exe";
  out.fwActionOut = kFwActionDeny;
  FirewallRule invalid;  // no path
  invalid.fwActionIn = kFwActionAllow;
  FirewallRule service;
  service.appPath = u"C:\\Windows\\svchost.exe";
  service.fwActionIn = kFwActionAsk;
  service.fwActionOut = kFwActionAllow;
  service.containerKind = kContainerKindService;
  service.serviceSid = u"S-1-5-80-1";
  service.serviceName = u"Dnscache";
  config.firewallRules = {out, invalid, service};
  const std::string text = ServiceConfig::Serialize(config);
  EXPECT_TRUE(
      text.ends_with("firewallRules:\n"
                     "  -\n"
                     "    fwActionOut: deny\n"
                     "    containerKind: app\n"
                     "    appPath: C:\\Tools\\a.exe\n"
                     "  -\n"
                     "    fwActionIn: ask\n"
                     "    fwActionOut: allow\n"
                     "    containerKind: service\n"
                     "    appPath: C:\\Windows\\svchost.exe\n"
                     "    service: Dnscache\n"
                     "    serviceSid: S-1-5-80-1\n"))
      << text;
}

TEST(ConfigFormatTest, ServiceNamesAreQuotedWithEscapes) {
  ServiceConfig config;
  SensitiveService custom;
  custom.name = "a\"b\\c\td";
  custom.protocol = kProtocolUdp;
  custom.port = 53;
  custom.level = kSensitiveLevelHigh;
  custom.enabled = false;
  config.securitySensitiveServices.push_back(custom);
  const std::string text = ServiceConfig::Serialize(config);
  EXPECT_NE(text.find("  - name: \"a\\\"b\\\\c\\td\"\n"
                      "    protocol: udp\n"
                      "    port: 53\n"
                      "    enabled: false\n"
                      "    level: high\n"
                      "    predefined: false\n"
                      "topChartsEnabled:"),
            std::string::npos)
      << text;
  EXPECT_EQ(ServiceConfig::Parse(text).securitySensitiveServices.back(), custom);
}

TEST(ConfigFormatTest, EmptyServiceListWritesOnlyTheHeader) {
  ServiceConfig config;
  config.securitySensitiveServices.clear();
  const std::string text = ServiceConfig::Serialize(config);
  EXPECT_NE(text.find("securitySensitiveServiceDetectionEnabled: true\n"
                      "securitySensitiveServices:\n"
                      "topChartsEnabled: true\n"),
            std::string::npos);
  EXPECT_TRUE(ServiceConfig::Parse(text).securitySensitiveServices.empty());
}

}  // namespace
}  // namespace quill
