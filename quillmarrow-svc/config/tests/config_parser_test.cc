// The lenient reader: legacy keys, quoting, sections and the rule grammar.
#include <gtest/gtest.h>

#include "config/service_config.h"
#include "config/tests/config_test_support.h"

namespace quill {
namespace {

using testing::WithLine;

ServiceConfig Parse(std::string_view text) { return ServiceConfig::Parse(text); }

std::string Defaults() { return ServiceConfig::Serialize(ServiceConfig()); }

TEST(ConfigParserTest, ValuesThatDoNotReadTakeTheFieldDefault) {
  EXPECT_EQ(Parse("statsUpdateIntervalMinutes: 10 # ten\n").statsUpdateIntervalMinutes, 5);
  EXPECT_EQ(Parse("statsUpdateIntervalMinutes:10\n").statsUpdateIntervalMinutes, 10);
  EXPECT_TRUE(Parse("appFirewallEnabled: yes\n").appFirewallEnabled);
  EXPECT_FALSE(Parse("emergencyTrafficStopEnabled: yes\n").emergencyTrafficStopEnabled);
  EXPECT_FALSE(Parse("emergencyTrafficStopEnabled: True\n").emergencyTrafficStopEnabled);
  EXPECT_TRUE(Parse("emergencyTrafficStopEnabled: true\n").emergencyTrafficStopEnabled);
  EXPECT_EQ(Parse("discardChatterRetentionHours: x\n").discardChatterRetentionHours, -1);
  EXPECT_EQ(Parse("securityTcpScanWindowSeconds: \"61\"\n").securityDetection.tcpScanWindowSeconds,
            60);
}

TEST(ConfigParserTest, LastOccurrenceWinsAndIndentationDoesNotMatter) {
  const ServiceConfig config = Parse(
      "cnnChartIntervalMinutes: 7\n"
      "\t  cnnChartIntervalMinutes: 9\n"
      "# cnnChartIntervalMinutes: 11\n");
  EXPECT_EQ(config.cnnChartIntervalMinutes, 9);
}

TEST(ConfigParserTest, TextChoicesAreUnquotedAndReduced) {
  EXPECT_EQ(Parse("firewallAutoAllowSigned: yes\n").firewallAutoAllowSigned, "none");
  EXPECT_EQ(Parse("firewallAutoAllowSigned: \"microsoft\"\n").firewallAutoAllowSigned, "microsoft");
  EXPECT_EQ(Parse("firewallDefaultAllowDuration: 2h\n").firewallDefaultAllowDuration, "always");
  EXPECT_EQ(Parse("firewallDefaultAllowDuration: 15m\n").firewallDefaultAllowDuration, "15m");
}

TEST(ConfigParserTest, LegacyKeys) {
  const ServiceConfig config = Parse(
      "statsEnabled: false\n"
      "statsUpdateInterval: 15\n"
      "cnnRetentionDelay: 90\n"
      "localNetworkQuotaBytes: 1000\n"
      "internetQuotaBytes: nonsense\n"
      "internetQuotaResetDayOfMonth: 12\n");
  EXPECT_FALSE(config.cnnStatsEnabled);
  EXPECT_EQ(config.statsUpdateIntervalMinutes, 15);
  EXPECT_EQ(config.cnnRetentionDelaySeconds, 90);
  const QuotaZoneSettings& local = config.topQuotas.localNetwork;
  for (std::uint64_t bytes : {local.hourlyQuotaBytes, local.dailyQuotaBytes, local.weeklyQuotaBytes,
                              local.monthlyQuotaBytes, local.manualQuotaBytes}) {
    EXPECT_EQ(bytes, 1000u);
  }
  EXPECT_EQ(config.topQuotas.internet.hourlyQuotaBytes, QuotaZoneSettings::kDefaultQuotaBytes);
  EXPECT_EQ(config.topQuotas.internet.monthlyResetDayOfMonth, 12);
}

TEST(ConfigParserTest, LegacyResetDaySelectsMonthly) {
  const ServiceConfig config = Parse(
      "topQuotas:\n  localNetwork:\n    activeResetType: daily\n"
      "localNetworkQuotaResetDayOfMonth: x\n");
  EXPECT_EQ(config.topQuotas.localNetwork.activeResetType, 4);
  EXPECT_EQ(config.topQuotas.localNetwork.monthlyResetDayOfMonth, 1);
}

TEST(ConfigParserTest, LegacyStatsEnabledYieldsToTheCurrentKeyAnywhere) {
  EXPECT_TRUE(Parse("statsEnabled: false\n# cnnStatsEnabled: maybe\n").cnnStatsEnabled);
  EXPECT_FALSE(Parse("cnnStatsEnabled: false\nstatsEnabled: true\n").cnnStatsEnabled);
  EXPECT_TRUE(Parse("statsEnabled: maybe\n").cnnStatsEnabled);
}

TEST(ConfigParserTest, QuotaSection) {
  const ServiceConfig config = Parse(
      "topQuotas:\n"
      "  internet:\n"
      "    activeResetType: weekly\n"
      "    weeklyQuotaBytes: 5\n"
      "    weeklyResetWeekday: 9\n"
      "  localNetwork:\n"
      "    activeResetType: fortnightly\n"
      "    dailyQuotaBytes: -5\n"
      "    monthlyResetDayOfMonth: x\n"
      "    weeklyResetWeekday: 3\n"
      "cnnRetentionDelaySeconds: 61\n"
      "    weeklyQuotaBytes: 7\n");  // after the section: not a quota line
  const QuotaZoneSettings& internet = config.topQuotas.internet;
  EXPECT_EQ(internet.activeResetType, 3);
  EXPECT_EQ(internet.weeklyQuotaBytes, 5u);
  EXPECT_EQ(internet.weeklyResetWeekday, 9);  // repaired by the load, not here
  const QuotaZoneSettings& local = config.topQuotas.localNetwork;
  EXPECT_EQ(local.activeResetType, 4);
  EXPECT_EQ(local.dailyQuotaBytes, QuotaZoneSettings::kDefaultQuotaBytes);
  EXPECT_EQ(local.monthlyResetDayOfMonth, 1);
  EXPECT_EQ(local.weeklyResetWeekday, 3);
  EXPECT_EQ(local.weeklyQuotaBytes, QuotaZoneSettings::kDefaultQuotaBytes);
  EXPECT_EQ(config.cnnRetentionDelaySeconds, 61);
}

TEST(ConfigParserTest, ZoneFieldsNeedASelectedZone) {
  const ServiceConfig config = Parse(
      "topQuotas:\n"
      "    weeklyResetWeekday: 3\n"
      "  internet:\n"
      "    weeklyResetWeekday: 4\n");
  EXPECT_EQ(config.topQuotas.localNetwork.weeklyResetWeekday, 1);
  EXPECT_EQ(config.topQuotas.internet.weeklyResetWeekday, 1);  // the section had ended
}

TEST(ConfigParserTest, ServiceListWithoutHeaderKeepsTheDefaults) {
  const ServiceConfig config = Parse("  - name: \"Echo\"\n    port: 7\n");
  EXPECT_EQ(config.securitySensitiveServices, PredefinedSensitiveServices());
}

TEST(ConfigParserTest, ServiceEntriesAreReadAsGivenValidOrNot) {
  const ServiceConfig config = Parse(
      "securitySensitiveServices:\n"
      "    name: \"before any dash\"\n"
      "  - name: \"A\"\n"
      "    protocol: \"udp\"\n"
      "    port: 53\n"
      "    level: \"high\"\n"
      "    other: 1\n"
      "  -\n"
      "    protocol: icmp\n"
      "    port: 70000\n"
      "    enabled: yes\n"
      "    level: urgent\n"
      "    predefined: maybe\n"
      "\t- name: B\n"
      "cnnChartIntervalMinutes: 6\n"
      "    port: 99\n");
  ASSERT_EQ(config.securitySensitiveServices.size(), 3u);
  EXPECT_EQ(config.securitySensitiveServices[0],
            (SensitiveService{"A", kProtocolUdp, 53, true, kSensitiveLevelHigh, false}));
  EXPECT_EQ(config.securitySensitiveServices[1], (SensitiveService{"", 0, 0, false, -1, false}));
  EXPECT_EQ(config.securitySensitiveServices[2],
            (SensitiveService{"B", kProtocolTcp, 0, true, kSensitiveLevelNormal, false}));
  EXPECT_EQ(config.cnnChartIntervalMinutes, 6);
}

TEST(ConfigParserTest, SecondServiceHeaderDiscardsEarlierEntries) {
  const ServiceConfig config = Parse(
      "securitySensitiveServices:\n"
      "  - name: \"First\"\n"
      "    port: 1\n"
      "securitySensitiveServices:\n"
      "  - name: \"Second\"\n"
      "    port: 2\n");
  ASSERT_EQ(config.securitySensitiveServices.size(), 1u);
  EXPECT_EQ(config.securitySensitiveServices[0].name, "Second");
}

TEST(ConfigParserTest, QuotedValues) {
  const ServiceConfig config = Parse(
      "securitySensitiveServices:\n"
      "  - name: \"q\\\"b\\\\n\\n\\x\\\"\n"
      "  - name: \"ends in \\\"\n"
      "  - name: \"\n"
      "  - name: plain \"x\"\n");
  const auto& services = config.securitySensitiveServices;
  ASSERT_EQ(services.size(), 4u);
  EXPECT_EQ(services[0].name, "q\"b\\n\nx\\");
  EXPECT_EQ(services[1].name, "ends in \\");
  EXPECT_EQ(services[2].name, "\"");
  EXPECT_EQ(services[3].name, "plain \"x\"");
}

TEST(ConfigParserTest, NulBytesAreRemovedFromTexts) {
  using namespace std::string_literals;
  const ServiceConfig config = Parse(
      "firewallAutoAllowSigned: micro\0soft\n"
      "securitySensitiveServices:\n"
      "  - name: \"N\0UL\"\n"
      "- appPath: C:\\a\0b.exe\n"
      "  decision: allow\n"s);
  EXPECT_EQ(config.firewallAutoAllowSigned, "microsoft");
  EXPECT_EQ(config.securitySensitiveServices.at(0).name, "NUL");
  ASSERT_EQ(config.firewallRules.size(), 1u);
  EXPECT_EQ(config.firewallRules[0].appPath, u"C:\\ab.exe");
}

TEST(ConfigParserTest, PortListRepair) {
  EXPECT_EQ(
      Parse("tryHardDiscoveryTcpPorts: 80, 22,80 ,0,70000, x,443,22\n").tryHardDiscoveryTcpPorts,
      (std::vector<std::uint16_t>{80, 22, 443}));
  EXPECT_EQ(Parse("tryHardDiscoveryTcpPorts: 0,70000,-1\n").tryHardDiscoveryTcpPorts,
            DefaultTryHardDiscoveryTcpPorts());
  EXPECT_EQ(Parse("tryHardDiscoveryTcpPorts:\n").tryHardDiscoveryTcpPorts,
            DefaultTryHardDiscoveryTcpPorts());
  EXPECT_EQ(Parse("tryHardDiscoveryTcpPorts: 65535,1\n").tryHardDiscoveryTcpPorts,
            (std::vector<std::uint16_t>{65535, 1}));
}

TEST(ConfigParserTest, RuleGrammar) {
  const ServiceConfig config = Parse(
      "appPath: C:\\before\\dash.exe\n"
      "- decision: allow\n"
      "  appPath: \"C:\\\\Program Files\\\\a.exe\"\n"
      "appFirewallEnabled: false\n"  // a setting line inside a rule block
      "-\n"
      "  fwActionIn: block\n"
      "  fwActionOut: permit\n"
      "  containerKind: 2\n"
      "  serviceSid: S-1-5-80-9\n"
      "  serviceName: Dnscache\n"
      "  appPath: C:\\Windows\\svchost.exe\n"
      "  -\n"
      "    containerKind: 1\n"
      "    packageSid: S-1-15-2-1\n"
      "    appPath: C:\\pkg.exe\n"
      "    fwActionOut: ask\n"
      "    service: Old\n"
      "    service: New\n");
  EXPECT_FALSE(config.appFirewallEnabled);
  ASSERT_EQ(config.firewallRules.size(), 3u);
  const FirewallRule& first = config.firewallRules[0];
  EXPECT_EQ(first.appPath, u"C:\\Program Files\\a.exe");
  EXPECT_EQ(first.fwActionIn, kFwActionAllow);
  EXPECT_EQ(first.fwActionOut, kFwActionAllow);
  EXPECT_EQ(first.containerKind, kContainerKindApp);
  const FirewallRule& second = config.firewallRules[1];
  EXPECT_EQ(second.fwActionIn, kFwActionDeny);
  EXPECT_EQ(second.fwActionOut, kFwActionAllow);
  EXPECT_EQ(second.containerKind, kContainerKindService);
  EXPECT_EQ(second.serviceName, u"Dnscache");
  EXPECT_EQ(second.serviceSid, u"S-1-5-80-9");
  const FirewallRule& third = config.firewallRules[2];
  EXPECT_EQ(third.containerKind, kContainerKindPackage);
  EXPECT_EQ(third.serviceName, u"New");
  EXPECT_EQ(third.fwActionIn, kFwActionNone);
  EXPECT_EQ(third.appId, 0);
}

TEST(ConfigParserTest, DecisionRuleIsWrittenBackInTheCurrentForm) {
  const ServiceConfig config =
      Parse("firewallRules:\n  -\n    decision: allow\n    appPath: C:\\a.exe\n");
  EXPECT_TRUE(ServiceConfig::Serialize(config).ends_with(
      "firewallRules:\n  -\n    fwActionIn: allow\n    fwActionOut: allow\n"
      "    containerKind: app\n    appPath: C:\\a.exe\n"));
}

TEST(ConfigParserTest, InvalidRulesAreDropped) {
  const ServiceConfig config = Parse(
      "- appPath: C:\\svc.exe\n  containerKind: service\n  fwActionIn: allow\n"
      "- appPath: C:\\none.exe\n  fwActionIn: maybe\n  fwActionOut: \"deny\"\n"
      "- appPath: C:\\out.exe\n  fwActionOut: deny\n"
      "- appPath: C:\\kind.exe\n  containerKind: 3\n  fwActionIn: allow\n"
      "- fwActionIn: allow\n");
  ASSERT_EQ(config.firewallRules.size(), 2u);
  EXPECT_EQ(config.firewallRules[0].appPath, u"C:\\out.exe");
  EXPECT_EQ(config.firewallRules[1].appPath, u"C:\\kind.exe");  // an unknown kind reads as app
  EXPECT_EQ(config.firewallRules[1].containerKind, kContainerKindApp);
}

TEST(ConfigParserTest, RulesHeaderDropsTheRuleInProgress) {
  const ServiceConfig config = Parse("- appPath: C:\\a.exe\n  decision: deny\nfirewallRules:\n");
  EXPECT_TRUE(config.firewallRules.empty());
}

TEST(ConfigParserTest, InvalidUtf8InARulePathDropsTheRule) {
  const ServiceConfig config = Parse("- appPath: C:\\\xFF.exe\n  decision: deny\n");
  EXPECT_TRUE(config.firewallRules.empty());
}

TEST(ConfigParserTest, ATextWrongInEveryLineGivesTheDefaults) {
  const ServiceConfig config = Parse(
      "appFirewallEnabled: 1\n"
      "emergencyTrafficStopEnabled: on\n"
      "statsUpdateIntervalMinutes: five\n"
      "topQuotas: {}\n"
      "discardEventMaxRows: 1e6\n"
      "tryHardDiscoveryTcpPorts: none\n"
      "firewallDefaultAllowDuration: forever\n"
      "- appPath:\n"
      "  decision: allow\n"
      "garbage\n"
      "AppFirewallEnabled: false\n"
      "\x01\x02\xFF\xFE\n");
  EXPECT_EQ(config, ServiceConfig());
}

TEST(ConfigParserTest, RemovingALineOfTheDefaultsKeepsTheDefault) {
  const ServiceConfig config = Parse(WithLine(Defaults(), "tryHardDiscoveryIcmpEnabled", ""));
  EXPECT_EQ(config, ServiceConfig());
}

}  // namespace
}  // namespace quill
