// The range repairs of a load, on the text alone.
#include "config/config_repair.h"

#include <gtest/gtest.h>

#include "config/tests/config_test_support.h"

namespace quill {
namespace {

using testing::WithLine;

// The defaults' text with some lines replaced, repaired as a load would.
RepairedConfig Repair(std::initializer_list<std::pair<std::string_view, std::string>> lines) {
  std::string text = ServiceConfig::Serialize(ServiceConfig());
  for (const auto& [key, value] : lines)
    text = WithLine(text, key, std::string(key) + ": " + value);
  return RepairLoadedConfig(text, true);
}

TEST(ConfigRepairTest, StatsIntervalMustBeAMultipleOfFiveInRange) {
  for (const char* bad : {"7", "0", "1445", "-5"}) {
    const RepairedConfig r = Repair({{"statsUpdateIntervalMinutes", bad}});
    EXPECT_EQ(r.config.statsUpdateIntervalMinutes, 5) << bad;
    EXPECT_TRUE(r.rewrite) << bad;
  }
  for (int good : {1440, 10, 5}) {
    const RepairedConfig r = Repair({{"statsUpdateIntervalMinutes", std::to_string(good)}});
    EXPECT_EQ(r.config.statsUpdateIntervalMinutes, good);
    EXPECT_FALSE(r.rewrite) << good;
  }
}

TEST(ConfigRepairTest, ChatterRetentionIsCappedByTheFinalRetention) {
  struct Case {
    std::string chatter;
    std::string retention;
    std::int32_t expected;
    bool rewrite;
  };
  const Case cases[] = {
      {"-1", "48", -1, false}, {"0", "48", 0, false},
      {"100", "48", 48, true}, {"800", "48", -1, true},
      {"-2", "48", -1, true},  {"100", "0", 48, true},  // retention repaired first
      {"48", "48", 48, false},
  };
  for (const Case& c : cases) {
    const RepairedConfig r = Repair(
        {{"discardChatterRetentionHours", c.chatter}, {"discardEventRetentionHours", c.retention}});
    EXPECT_EQ(r.config.discardChatterRetentionHours, c.expected) << c.chatter << "/" << c.retention;
    EXPECT_EQ(r.rewrite, c.rewrite) << c.chatter << "/" << c.retention;
  }
}

TEST(ConfigRepairTest, FallbackProbesFollowTheFinalMaximum) {
  struct Case {
    std::string fallback;
    std::string max;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"0", "8", 4}, {"10", "8", 4}, {"5", "3", 3}, {"3", "3", 3}, {"9", "99", 4}};
  for (const Case& c : cases) {
    const RepairedConfig r = Repair({{"activeDiscoveryFallbackAddressProbesPerRefresh", c.fallback},
                                     {"activeDiscoveryMaxAddressProbesPerRefresh", c.max}});
    EXPECT_EQ(r.config.activeDiscoveryFallbackAddressProbesPerRefresh, c.expected) << c.fallback;
  }
}

TEST(ConfigRepairTest, EveryRangeFallsBackToItsDefault) {
  struct Case {
    std::string_view key;
    std::int32_t ServiceConfig::*field;
    std::int32_t below;
    std::int32_t above;
  };
  using C = ServiceConfig;
  const Case cases[] = {
      {"cnnRetentionDelaySeconds", &C::cnnRetentionDelaySeconds, 0, 86401},
      {"discardEventQueueCapacity", &C::discardEventQueueCapacity, 127, 4097},
      {"discardEventBatchMaxCount", &C::discardEventBatchMaxCount, 15, 1025},
      {"discardEventRetentionHours", &C::discardEventRetentionHours, 0, 721},
      {"discardEventMaxRows", &C::discardEventMaxRows, 9999, 2000001},
      {"securityEventRetentionDays", &C::securityEventRetentionDays, 0, 3651},
      {"securityEventMaxRows", &C::securityEventMaxRows, 499, 200001},
      {"topChartIntervalMinutes", &C::topChartIntervalMinutes, 0, 61},
      {"appChartIntervalMinutes", &C::appChartIntervalMinutes, 0, 61},
      {"instChartIntervalMinutes", &C::instChartIntervalMinutes, 0, 61},
      {"cnnChartIntervalMinutes", &C::cnnChartIntervalMinutes, 0, 21},
      {"localDeviceRefreshMinIntervalMs", &C::localDeviceRefreshMinIntervalMs, 249, 60001},
      {"activeDiscoveryProbeTimeoutMs", &C::activeDiscoveryProbeTimeoutMs, 99, 5001},
      {"activeDiscoverySmbConnectTimeoutMs", &C::activeDiscoverySmbConnectTimeoutMs, 99, 5001},
      {"activeDiscoveryScanIntervalSeconds", &C::activeDiscoveryScanIntervalSeconds, 29, 3601},
      {"activeDiscoveryMaxAddressProbesPerRefresh", &C::activeDiscoveryMaxAddressProbesPerRefresh,
       0, 65},
      {"dnsCachePollingIntervalSeconds", &C::dnsCachePollingIntervalSeconds, 9, 3601},
      {"reverseDnsMaxLookupsPerMinute", &C::reverseDnsMaxLookupsPerMinute, 0, 601},
      {"localDeviceDiscoveryQueueMaxDepth", &C::localDeviceDiscoveryQueueMaxDepth, 0, 257},
      {"tryHardDiscoveryMaxHosts", &C::tryHardDiscoveryMaxHosts, 0, 4097},
      {"tryHardDiscoveryProbeTimeoutMs", &C::tryHardDiscoveryProbeTimeoutMs, 99, 10001},
      {"tryHardDiscoveryOverallTimeoutSeconds", &C::tryHardDiscoveryOverallTimeoutSeconds, 4, 3601},
      {"tryHardDiscoveryParallelism", &C::tryHardDiscoveryParallelism, 0, 257},
  };
  const ServiceConfig defaults;
  for (const Case& c : cases) {
    for (std::int32_t bad : {c.below, c.above}) {
      const RepairedConfig r = Repair({{c.key, std::to_string(bad)}});
      EXPECT_EQ(r.config.*c.field, defaults.*c.field) << c.key << " " << bad;
      EXPECT_TRUE(r.rewrite) << c.key << " " << bad;
    }
    for (std::int32_t good : {c.below + 1, c.above - 1}) {
      const RepairedConfig r = Repair({{c.key, std::to_string(good)}});
      EXPECT_EQ(r.config.*c.field, good) << c.key << " " << good;
    }
  }
}

TEST(ConfigRepairTest, NonBooleanValueLooksAtTheFirstLineOfTheKeyOnly) {
  EXPECT_TRUE(HasNonBooleanValue("a: 1\n  appFirewallEnabled: yes\nappFirewallEnabled: true\n",
                                 "appFirewallEnabled:"));
  EXPECT_FALSE(HasNonBooleanValue("\tappFirewallEnabled:false\r\nappFirewallEnabled: x\n",
                                  "appFirewallEnabled:"));
  EXPECT_TRUE(HasNonBooleanValue("appFirewallEnabled:\n", "appFirewallEnabled:"));
  EXPECT_FALSE(HasNonBooleanValue("# appFirewallEnabled: x\nx appFirewallEnabled: y\n",
                                  "appFirewallEnabled:"));
  EXPECT_TRUE(HasNonBooleanValue("    enabled: True", "enabled:"));
  EXPECT_FALSE(HasNonBooleanValue("", "enabled:"));
}

}  // namespace
}  // namespace quill
