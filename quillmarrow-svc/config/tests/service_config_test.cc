// The record's defaults, the quota corrections and the rule test.
#include "config/service_config.h"

#include <gtest/gtest.h>

namespace quill {
namespace {

TEST(ServiceConfigTest, DefaultsOfTheLists) {
  const ServiceConfig config;
  EXPECT_EQ(config.securitySensitiveServices, PredefinedSensitiveServices());
  EXPECT_EQ(config.tryHardDiscoveryTcpPorts,
            (std::vector<std::uint16_t>{22, 80, 139, 443, 445, 3389, 5000, 5357, 8008, 8009, 8080,
                                        8443}));
  EXPECT_TRUE(config.firewallRules.empty());
  EXPECT_EQ(config.topQuotas.localNetwork, QuotaZoneSettings());
  EXPECT_EQ(config.topQuotas.internet.monthlyQuotaBytes, 21474836480u);
}

TEST(QuotaZoneSettingsTest, NormalizeCorrectsEachField) {
  QuotaZoneSettings zone;
  zone.activeResetType = 9;
  zone.hourlyQuotaBytes = 0;
  zone.manualQuotaBytes = 0;
  zone.dailyQuotaBytes = 1;
  zone.weeklyResetWeekday = 8;
  zone.monthlyResetDayOfMonth = 32;
  zone.hourlyResetDay = 3;
  zone.dailyResetDay = -1;
  zone.manualResetDay = 5;
  zone.Normalize();
  QuotaZoneSettings expected;
  expected.dailyQuotaBytes = 1;
  EXPECT_EQ(zone, expected);

  zone.activeResetType = 0;
  zone.weeklyResetWeekday = 0;
  zone.monthlyResetDayOfMonth = 0;
  zone.Normalize();
  EXPECT_EQ(zone, expected);

  zone.activeResetType = 5;
  zone.weeklyResetWeekday = 7;
  zone.monthlyResetDayOfMonth = 31;
  zone.Normalize();
  EXPECT_EQ(zone.activeResetType, 5);
  EXPECT_EQ(zone.weeklyResetWeekday, 7);
  EXPECT_EQ(zone.monthlyResetDayOfMonth, 31);
}

FirewallRule Rule(std::int32_t in, std::int32_t out, std::int32_t kind = kContainerKindApp) {
  FirewallRule rule;
  rule.appPath = u"C:\\a.exe";
  rule.fwActionIn = in;
  rule.fwActionOut = out;
  rule.containerKind = kind;
  return rule;
}

TEST(FirewallRuleTest, IsValid) {
  EXPECT_TRUE(Rule(0, kFwActionDeny).IsValid());
  EXPECT_TRUE(Rule(kFwActionAsk, 4).IsValid());
  EXPECT_FALSE(Rule(0, 0).IsValid());
  EXPECT_FALSE(Rule(4, -1).IsValid());
  EXPECT_FALSE(Rule(1, 1, 3).IsValid());
  EXPECT_FALSE(Rule(1, 1, -1).IsValid());
  FirewallRule noPath = Rule(1, 1);
  noPath.appPath.clear();
  EXPECT_FALSE(noPath.IsValid());
  FirewallRule service = Rule(1, 1, kContainerKindService);
  EXPECT_FALSE(service.IsValid());
  service.packageSid = u"S-1-15-2-1";
  EXPECT_FALSE(service.IsValid());
  service.serviceSid = u"S-1-5-80-1";
  EXPECT_TRUE(service.IsValid());
  FirewallRule package = Rule(1, 1, kContainerKindPackage);
  EXPECT_FALSE(package.IsValid());
  package.packageSid = u"S-1-15-2-1";
  EXPECT_TRUE(package.IsValid());
}

}  // namespace
}  // namespace quill
