// The writer of quillsvc-config.yaml. The layout is fixed line for line (see
// config_format.md): no comments, no blank lines, LF line ends.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <iterator>

#include "config/config_values.h"
#include "config/service_config.h"
#include "common/text_conversion.h"

namespace quill {

namespace {

class LineWriter {
 public:
  template <typename Value>
  void Line(std::string_view key, const Value& value) {
    fmt::format_to(std::back_inserter(text_), "{}: {}\n", key, value);
  }
  void Bool(std::string_view key, bool value) { Line(key, value ? "true" : "false"); }
  void Header(std::string_view key) { fmt::format_to(std::back_inserter(text_), "{}:\n", key); }
  void Raw(std::string_view line) { fmt::format_to(std::back_inserter(text_), "{}\n", line); }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

void WriteQuotaZoneSettings(LineWriter& out, std::string_view zone,
                            const QuotaZoneSettings& settings) {
  out.Header(fmt::format("  {}", zone));
  out.Line("    activeResetType", QuotaResetTypeText(settings.activeResetType));
  out.Line("    hourlyQuotaBytes", settings.hourlyQuotaBytes);
  out.Line("    dailyQuotaBytes", settings.dailyQuotaBytes);
  out.Line("    weeklyQuotaBytes", settings.weeklyQuotaBytes);
  out.Line("    weeklyResetWeekday", settings.weeklyResetWeekday);
  out.Line("    monthlyQuotaBytes", settings.monthlyQuotaBytes);
  out.Line("    monthlyResetDayOfMonth", settings.monthlyResetDayOfMonth);
  out.Line("    manualQuotaBytes", settings.manualQuotaBytes);
}

void WriteSecurityDetection(LineWriter& out, const SecurityDetectionSettings& settings) {
  out.Line("securityTcpProbeDistinctPorts", settings.tcpProbeDistinctPorts);
  out.Line("securityTcpProbeWindowSeconds", settings.tcpProbeWindowSeconds);
  out.Line("securityTcpScanDistinctPorts", settings.tcpScanDistinctPorts);
  out.Line("securityTcpScanWindowSeconds", settings.tcpScanWindowSeconds);
  out.Line("securityUdpScanDistinctPorts", settings.udpScanDistinctPorts);
  out.Line("securityUdpScanWindowSeconds", settings.udpScanWindowSeconds);
  out.Line("securitySensitiveTcpDistinctPorts", settings.sensitiveTcpDistinctPorts);
  out.Line("securitySensitiveTcpAttempts", settings.sensitiveTcpAttempts);
  out.Line("securitySensitiveUdpAttempts", settings.sensitiveUdpAttempts);
  out.Line("securitySensitivePortWindowSeconds", settings.sensitivePortWindowSeconds);
  out.Bool("securityPortScanDetectionEnabled", settings.portScanDetectionEnabled);
  out.Bool("securitySensitiveServiceDetectionEnabled", settings.sensitiveServiceDetectionEnabled);
}

void WriteSensitiveServices(LineWriter& out, const std::vector<SensitiveService>& services) {
  out.Header("securitySensitiveServices");
  for (const SensitiveService& service : services) {
    out.Line("  - name", QuoteConfigValue(service.name));
    out.Line("    protocol", ProtocolText(service.protocol));
    out.Line("    port", service.port);
    out.Bool("    enabled", service.enabled);
    out.Line("    level", SensitiveLevelText(service.level));
    out.Bool("    predefined", service.predefined);
  }
}

std::string PortListText(const std::vector<std::uint16_t>& ports) {
  return fmt::format("{}",
                     fmt::join(ports.empty() ? DefaultTryHardDiscoveryTcpPorts() : ports, ","));
}

void WriteOptional(LineWriter& out, std::string_view key, std::string_view value) {
  if (!value.empty()) out.Line(key, value);
}

void WriteFirewallRules(LineWriter& out, const std::vector<FirewallRule>& rules) {
  out.Header("firewallRules");
  for (const FirewallRule& rule : rules) {
    if (!rule.IsValid()) continue;
    out.Raw("  -");
    WriteOptional(out, "    fwActionIn", FirewallActionText(rule.fwActionIn));
    WriteOptional(out, "    fwActionOut", FirewallActionText(rule.fwActionOut));
    out.Line("    containerKind", ContainerKindText(rule.containerKind));
    out.Line("    appPath", WideToUtf8(rule.appPath));
    WriteOptional(out, "    packageSid", WideToUtf8(rule.packageSid));
    WriteOptional(out, "    service", WideToUtf8(rule.serviceName));
    WriteOptional(out, "    serviceSid", WideToUtf8(rule.serviceSid));
  }
}

}  // namespace

std::string ServiceConfig::Serialize(const ServiceConfig& config) {
  LineWriter out;
  out.Bool("appFirewallEnabled", config.appFirewallEnabled);
  out.Bool("emergencyTrafficStopEnabled", config.emergencyTrafficStopEnabled);
  out.Bool("cnnStatsEnabled", config.cnnStatsEnabled);
  out.Line("statsUpdateIntervalMinutes", config.statsUpdateIntervalMinutes);
  out.Header("topQuotas");
  WriteQuotaZoneSettings(out, "localNetwork", config.topQuotas.localNetwork);
  WriteQuotaZoneSettings(out, "internet", config.topQuotas.internet);
  out.Line("cnnRetentionDelaySeconds", config.cnnRetentionDelaySeconds);
  out.Bool("discardTelemetryEnabled", config.discardTelemetryEnabled);
  out.Line("discardEventQueueCapacity", config.discardEventQueueCapacity);
  out.Line("discardEventBatchMaxCount", config.discardEventBatchMaxCount);
  out.Line("discardEventRetentionHours", config.discardEventRetentionHours);
  out.Line("discardChatterRetentionHours", config.discardChatterRetentionHours);
  out.Line("discardEventMaxRows", config.discardEventMaxRows);
  out.Line("securityEventRetentionDays", config.securityEventRetentionDays);
  out.Line("securityEventMaxRows", config.securityEventMaxRows);
  WriteSecurityDetection(out, config.securityDetection);
  WriteSensitiveServices(out, config.securitySensitiveServices);
  out.Bool("topChartsEnabled", config.topChartsEnabled);
  out.Bool("appChartsEnabled", config.appChartsEnabled);
  out.Bool("instChartsEnabled", config.instChartsEnabled);
  out.Bool("cnnChartsEnabled", config.cnnChartsEnabled);
  out.Line("topChartIntervalMinutes", config.topChartIntervalMinutes);
  out.Line("appChartIntervalMinutes", config.appChartIntervalMinutes);
  out.Line("instChartIntervalMinutes", config.instChartIntervalMinutes);
  out.Line("cnnChartIntervalMinutes", config.cnnChartIntervalMinutes);
  out.Bool("activeDiscoveryEnabled", config.activeDiscoveryEnabled);
  out.Bool("passiveDiscoveryEnabled", config.passiveDiscoveryEnabled);
  out.Line("localDeviceRefreshMinIntervalMs", config.localDeviceRefreshMinIntervalMs);
  out.Line("activeDiscoveryProbeTimeoutMs", config.activeDiscoveryProbeTimeoutMs);
  out.Line("activeDiscoverySmbConnectTimeoutMs", config.activeDiscoverySmbConnectTimeoutMs);
  out.Line("activeDiscoveryScanIntervalSeconds", config.activeDiscoveryScanIntervalSeconds);
  out.Line("activeDiscoveryMaxAddressProbesPerRefresh",
           config.activeDiscoveryMaxAddressProbesPerRefresh);
  out.Line("activeDiscoveryFallbackAddressProbesPerRefresh",
           config.activeDiscoveryFallbackAddressProbesPerRefresh);
  out.Bool("ipMetadataEnabled", config.ipMetadataEnabled);
  out.Bool("dnsCachePollingEnabled", config.dnsCachePollingEnabled);
  out.Line("dnsCachePollingIntervalSeconds", config.dnsCachePollingIntervalSeconds);
  out.Bool("reverseDnsEnabled", config.reverseDnsEnabled);
  out.Line("reverseDnsMaxLookupsPerMinute", config.reverseDnsMaxLookupsPerMinute);
  out.Bool("dnsClientEtwEnabled", config.dnsClientEtwEnabled);
  out.Bool("browserConnectorEnabled", config.browserConnectorEnabled);
  out.Line("firewallAutoAllowSigned", NormalizeAutoAllowSigned(config.firewallAutoAllowSigned));
  out.Bool("firewallAutoAllowWhenClientClosed", config.firewallAutoAllowWhenClientClosed);
  out.Line("firewallDefaultAllowDuration",
           NormalizeDefaultAllowDuration(config.firewallDefaultAllowDuration));
  out.Line("localDeviceDiscoveryQueueMaxDepth", config.localDeviceDiscoveryQueueMaxDepth);
  out.Line("tryHardDiscoveryMaxHosts", config.tryHardDiscoveryMaxHosts);
  out.Line("tryHardDiscoveryProbeTimeoutMs", config.tryHardDiscoveryProbeTimeoutMs);
  out.Line("tryHardDiscoveryOverallTimeoutSeconds", config.tryHardDiscoveryOverallTimeoutSeconds);
  out.Line("tryHardDiscoveryParallelism", config.tryHardDiscoveryParallelism);
  out.Line("tryHardDiscoveryTcpPorts", PortListText(config.tryHardDiscoveryTcpPorts));
  out.Bool("tryHardDiscoveryIcmpEnabled", config.tryHardDiscoveryIcmpEnabled);
  WriteFirewallRules(out, config.firewallRules);
  return out.Take();
}

}  // namespace quill
