// Writes configuration files as the service writes them, each with the
// record's fields as JSON beside it, so that an independent YAML reader can
// check that every file means what the record holds.
// Usage: quillsvc_config_yaml_samples <folder> <count>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "config/config_values.h"
#include "config/service_config.h"
#include "config/tests/random_config.h"
#include "common/text_conversion.h"

namespace quill {
namespace {

using nlohmann::ordered_json;

const char* ResetTypeName(std::int32_t type) {
  static const char* const kNames[] = {"hourly", "daily", "weekly", "monthly", "manual"};
  return kNames[type - 1];
}

ordered_json Zone(const QuotaZoneSettings& zone) {
  return {{"activeResetType", ResetTypeName(zone.activeResetType)},
          {"hourlyQuotaBytes", zone.hourlyQuotaBytes},
          {"dailyQuotaBytes", zone.dailyQuotaBytes},
          {"weeklyQuotaBytes", zone.weeklyQuotaBytes},
          {"weeklyResetWeekday", zone.weeklyResetWeekday},
          {"monthlyQuotaBytes", zone.monthlyQuotaBytes},
          {"monthlyResetDayOfMonth", zone.monthlyResetDayOfMonth},
          {"manualQuotaBytes", zone.manualQuotaBytes}};
}

ordered_json Services(const std::vector<SensitiveService>& services) {
  ordered_json list = ordered_json::array();
  for (const SensitiveService& s : services) {
    list.push_back({{"name", s.name},
                    {"protocol", s.protocol == kProtocolTcp ? "tcp" : "udp"},
                    {"port", s.port},
                    {"enabled", s.enabled},
                    {"level", s.level == kSensitiveLevelHigh ? "high" : "normal"},
                    {"predefined", s.predefined}});
  }
  return list;
}

ordered_json Rules(const std::vector<FirewallRule>& rules) {
  static const char* const kActions[] = {"", "allow", "deny", "ask"};
  static const char* const kKinds[] = {"app", "package", "service"};
  ordered_json list = ordered_json::array();
  for (const FirewallRule& r : rules) {
    ordered_json rule = ordered_json::object();
    if (r.fwActionIn != 0) rule["fwActionIn"] = kActions[r.fwActionIn];
    if (r.fwActionOut != 0) rule["fwActionOut"] = kActions[r.fwActionOut];
    rule["containerKind"] = kKinds[r.containerKind];
    rule["appPath"] = WideToUtf8(r.appPath);
    if (!r.packageSid.empty()) rule["packageSid"] = WideToUtf8(r.packageSid);
    if (!r.serviceName.empty()) rule["service"] = WideToUtf8(r.serviceName);
    if (!r.serviceSid.empty()) rule["serviceSid"] = WideToUtf8(r.serviceSid);
    list.push_back(std::move(rule));
  }
  return list;
}

ordered_json Fields(const ServiceConfig& c) {
  const SecurityDetectionSettings& d = c.securityDetection;
  ordered_json j;
  j["appFirewallEnabled"] = c.appFirewallEnabled;
  j["emergencyTrafficStopEnabled"] = c.emergencyTrafficStopEnabled;
  j["cnnStatsEnabled"] = c.cnnStatsEnabled;
  j["statsUpdateIntervalMinutes"] = c.statsUpdateIntervalMinutes;
  j["topQuotas"] = {{"localNetwork", Zone(c.topQuotas.localNetwork)},
                    {"internet", Zone(c.topQuotas.internet)}};
  j["cnnRetentionDelaySeconds"] = c.cnnRetentionDelaySeconds;
  j["discardTelemetryEnabled"] = c.discardTelemetryEnabled;
  j["discardEventQueueCapacity"] = c.discardEventQueueCapacity;
  j["discardEventBatchMaxCount"] = c.discardEventBatchMaxCount;
  j["discardEventRetentionHours"] = c.discardEventRetentionHours;
  j["discardChatterRetentionHours"] = c.discardChatterRetentionHours;
  j["discardEventMaxRows"] = c.discardEventMaxRows;
  j["securityEventRetentionDays"] = c.securityEventRetentionDays;
  j["securityEventMaxRows"] = c.securityEventMaxRows;
  j["securityTcpProbeDistinctPorts"] = d.tcpProbeDistinctPorts;
  j["securityTcpProbeWindowSeconds"] = d.tcpProbeWindowSeconds;
  j["securityTcpScanDistinctPorts"] = d.tcpScanDistinctPorts;
  j["securityTcpScanWindowSeconds"] = d.tcpScanWindowSeconds;
  j["securityUdpScanDistinctPorts"] = d.udpScanDistinctPorts;
  j["securityUdpScanWindowSeconds"] = d.udpScanWindowSeconds;
  j["securitySensitiveTcpDistinctPorts"] = d.sensitiveTcpDistinctPorts;
  j["securitySensitiveTcpAttempts"] = d.sensitiveTcpAttempts;
  j["securitySensitiveUdpAttempts"] = d.sensitiveUdpAttempts;
  j["securitySensitivePortWindowSeconds"] = d.sensitivePortWindowSeconds;
  j["securityPortScanDetectionEnabled"] = d.portScanDetectionEnabled;
  j["securitySensitiveServiceDetectionEnabled"] = d.sensitiveServiceDetectionEnabled;
  j["securitySensitiveServices"] = Services(c.securitySensitiveServices);
  j["topChartsEnabled"] = c.topChartsEnabled;
  j["appChartsEnabled"] = c.appChartsEnabled;
  j["instChartsEnabled"] = c.instChartsEnabled;
  j["cnnChartsEnabled"] = c.cnnChartsEnabled;
  j["topChartIntervalMinutes"] = c.topChartIntervalMinutes;
  j["appChartIntervalMinutes"] = c.appChartIntervalMinutes;
  j["instChartIntervalMinutes"] = c.instChartIntervalMinutes;
  j["cnnChartIntervalMinutes"] = c.cnnChartIntervalMinutes;
  j["activeDiscoveryEnabled"] = c.activeDiscoveryEnabled;
  j["passiveDiscoveryEnabled"] = c.passiveDiscoveryEnabled;
  j["localDeviceRefreshMinIntervalMs"] = c.localDeviceRefreshMinIntervalMs;
  j["activeDiscoveryProbeTimeoutMs"] = c.activeDiscoveryProbeTimeoutMs;
  j["activeDiscoverySmbConnectTimeoutMs"] = c.activeDiscoverySmbConnectTimeoutMs;
  j["activeDiscoveryScanIntervalSeconds"] = c.activeDiscoveryScanIntervalSeconds;
  j["activeDiscoveryMaxAddressProbesPerRefresh"] = c.activeDiscoveryMaxAddressProbesPerRefresh;
  j["activeDiscoveryFallbackAddressProbesPerRefresh"] =
      c.activeDiscoveryFallbackAddressProbesPerRefresh;
  j["ipMetadataEnabled"] = c.ipMetadataEnabled;
  j["dnsCachePollingEnabled"] = c.dnsCachePollingEnabled;
  j["dnsCachePollingIntervalSeconds"] = c.dnsCachePollingIntervalSeconds;
  j["reverseDnsEnabled"] = c.reverseDnsEnabled;
  j["reverseDnsMaxLookupsPerMinute"] = c.reverseDnsMaxLookupsPerMinute;
  j["dnsClientEtwEnabled"] = c.dnsClientEtwEnabled;
  j["browserConnectorEnabled"] = c.browserConnectorEnabled;
  j["firewallAutoAllowSigned"] = c.firewallAutoAllowSigned;
  j["firewallAutoAllowWhenClientClosed"] = c.firewallAutoAllowWhenClientClosed;
  j["firewallDefaultAllowDuration"] = c.firewallDefaultAllowDuration;
  j["localDeviceDiscoveryQueueMaxDepth"] = c.localDeviceDiscoveryQueueMaxDepth;
  j["tryHardDiscoveryMaxHosts"] = c.tryHardDiscoveryMaxHosts;
  j["tryHardDiscoveryProbeTimeoutMs"] = c.tryHardDiscoveryProbeTimeoutMs;
  j["tryHardDiscoveryOverallTimeoutSeconds"] = c.tryHardDiscoveryOverallTimeoutSeconds;
  j["tryHardDiscoveryParallelism"] = c.tryHardDiscoveryParallelism;
  j["tryHardDiscoveryTcpPorts"] = c.tryHardDiscoveryTcpPorts;
  j["tryHardDiscoveryIcmpEnabled"] = c.tryHardDiscoveryIcmpEnabled;
  j["firewallRules"] = Rules(c.firewallRules);
  return j;
}

bool WriteSample(const std::string& folder, int index, const ServiceConfig& config) {
  const std::string base = folder + "/sample" + std::to_string(index);
  std::ofstream yaml(base + ".yaml", std::ios::binary);
  yaml << "\xEF\xBB\xBF" << ServiceConfig::Serialize(config);
  std::ofstream json(base + ".json", std::ios::binary);
  json << Fields(config).dump(1);
  return yaml.good() && json.good();
}

}  // namespace
}  // namespace quill

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: quillsvc_config_yaml_samples <folder> <count>\n";
    return 2;
  }
  const std::string folder = argv[1];
  const int count = std::stoi(argv[2]);
  std::mt19937 random(4242);
  bool ok = quill::WriteSample(folder, 0, quill::ServiceConfig());
  for (int i = 1; i < count; ++i) {
    ok = ok && quill::WriteSample(folder, i, quill::testing::RandomValidConfig(random));
  }
  return ok ? 0 : 1;
}
