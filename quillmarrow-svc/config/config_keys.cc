#include "config/config_keys.h"

#include <array>

#include "config/config_values.h"

namespace quill {

namespace {

const ServiceConfig& Defaults() {
  static const ServiceConfig defaults;
  return defaults;
}

// Readers of one field; an unreadable value gives the field's default.
template <auto Member>
void SetBool(ServiceConfig& config, std::string_view value, const ConfigParseContext&) {
  config.*Member = ParseConfigBool(value, Defaults().*Member);
}

template <auto Member>
void SetInt(ServiceConfig& config, std::string_view value, const ConfigParseContext&) {
  config.*Member = ParseConfigInt(value, Defaults().*Member);
}

template <auto Member>
void SetDetectionInt(ServiceConfig& config, std::string_view value, const ConfigParseContext&) {
  config.securityDetection.*Member = ParseConfigInt(value, Defaults().securityDetection.*Member);
}

template <auto Member>
void SetDetectionBool(ServiceConfig& config, std::string_view value, const ConfigParseContext&) {
  config.securityDetection.*Member = ParseConfigBool(value, Defaults().securityDetection.*Member);
}

void SetAutoAllowSigned(ServiceConfig& config, std::string_view value, const ConfigParseContext&) {
  config.firewallAutoAllowSigned = NormalizeAutoAllowSigned(UnquoteConfigValue(value));
}

void SetDefaultAllowDuration(ServiceConfig& config, std::string_view value,
                             const ConfigParseContext&) {
  config.firewallDefaultAllowDuration = NormalizeDefaultAllowDuration(UnquoteConfigValue(value));
}

void SetPorts(ServiceConfig& config, std::string_view value, const ConfigParseContext&) {
  config.tryHardDiscoveryTcpPorts = ParsePortList(value);
}

// Legacy keys of older files.
void SetLegacyStatsEnabled(ServiceConfig& config, std::string_view value,
                           const ConfigParseContext& context) {
  if (!context.hasCnnStatsKey) config.cnnStatsEnabled = ParseConfigBool(value, true);
}

template <auto Zone>
void SetLegacyQuotaBytes(ServiceConfig& config, std::string_view value, const ConfigParseContext&) {
  const std::uint64_t bytes = ParseConfigUInt64(value, QuotaZoneSettings::kDefaultQuotaBytes);
  QuotaZoneSettings& zone = config.topQuotas.*Zone;
  zone.hourlyQuotaBytes = zone.dailyQuotaBytes = zone.weeklyQuotaBytes = zone.monthlyQuotaBytes =
      zone.manualQuotaBytes = bytes;
}

template <auto Zone>
void SetLegacyResetDay(ServiceConfig& config, std::string_view value, const ConfigParseContext&) {
  QuotaZoneSettings& zone = config.topQuotas.*Zone;
  zone.monthlyResetDayOfMonth = ParseConfigInt(value, 1);
  zone.activeResetType = static_cast<std::int32_t>(QuotaResetType::Monthly);
}

using C = ServiceConfig;
using D = SecurityDetectionSettings;

constexpr auto kKeys = std::to_array<ConfigKey>({
    {"appFirewallEnabled:", SetBool<&C::appFirewallEnabled>},
    {"emergencyTrafficStopEnabled:", SetBool<&C::emergencyTrafficStopEnabled>},
    {"cnnStatsEnabled:", SetBool<&C::cnnStatsEnabled>},
    {"statsUpdateIntervalMinutes:", SetInt<&C::statsUpdateIntervalMinutes>},
    {"cnnRetentionDelaySeconds:", SetInt<&C::cnnRetentionDelaySeconds>},
    {"discardTelemetryEnabled:", SetBool<&C::discardTelemetryEnabled>},
    {"discardEventQueueCapacity:", SetInt<&C::discardEventQueueCapacity>},
    {"discardEventBatchMaxCount:", SetInt<&C::discardEventBatchMaxCount>},
    {"discardEventRetentionHours:", SetInt<&C::discardEventRetentionHours>},
    {"discardChatterRetentionHours:", SetInt<&C::discardChatterRetentionHours>},
    {"discardEventMaxRows:", SetInt<&C::discardEventMaxRows>},
    {"securityEventRetentionDays:", SetInt<&C::securityEventRetentionDays>},
    {"securityEventMaxRows:", SetInt<&C::securityEventMaxRows>},
    {"securityTcpProbeDistinctPorts:", SetDetectionInt<&D::tcpProbeDistinctPorts>},
    {"securityTcpProbeWindowSeconds:", SetDetectionInt<&D::tcpProbeWindowSeconds>},
    {"securityTcpScanDistinctPorts:", SetDetectionInt<&D::tcpScanDistinctPorts>},
    {"securityTcpScanWindowSeconds:", SetDetectionInt<&D::tcpScanWindowSeconds>},
    {"securityUdpScanDistinctPorts:", SetDetectionInt<&D::udpScanDistinctPorts>},
    {"securityUdpScanWindowSeconds:", SetDetectionInt<&D::udpScanWindowSeconds>},
    {"securitySensitiveTcpDistinctPorts:", SetDetectionInt<&D::sensitiveTcpDistinctPorts>},
    {"securitySensitiveTcpAttempts:", SetDetectionInt<&D::sensitiveTcpAttempts>},
    {"securitySensitiveUdpAttempts:", SetDetectionInt<&D::sensitiveUdpAttempts>},
    {"securitySensitivePortWindowSeconds:", SetDetectionInt<&D::sensitivePortWindowSeconds>},
    {"securityPortScanDetectionEnabled:", SetDetectionBool<&D::portScanDetectionEnabled>},
    {"securitySensitiveServiceDetectionEnabled:",
     SetDetectionBool<&D::sensitiveServiceDetectionEnabled>},
    {"topChartsEnabled:", SetBool<&C::topChartsEnabled>},
    {"appChartsEnabled:", SetBool<&C::appChartsEnabled>},
    {"instChartsEnabled:", SetBool<&C::instChartsEnabled>},
    {"cnnChartsEnabled:", SetBool<&C::cnnChartsEnabled>},
    {"topChartIntervalMinutes:", SetInt<&C::topChartIntervalMinutes>},
    {"appChartIntervalMinutes:", SetInt<&C::appChartIntervalMinutes>},
    {"instChartIntervalMinutes:", SetInt<&C::instChartIntervalMinutes>},
    {"cnnChartIntervalMinutes:", SetInt<&C::cnnChartIntervalMinutes>},
    {"activeDiscoveryEnabled:", SetBool<&C::activeDiscoveryEnabled>},
    {"passiveDiscoveryEnabled:", SetBool<&C::passiveDiscoveryEnabled>},
    {"localDeviceRefreshMinIntervalMs:", SetInt<&C::localDeviceRefreshMinIntervalMs>},
    {"activeDiscoveryProbeTimeoutMs:", SetInt<&C::activeDiscoveryProbeTimeoutMs>},
    {"activeDiscoverySmbConnectTimeoutMs:", SetInt<&C::activeDiscoverySmbConnectTimeoutMs>},
    {"activeDiscoveryScanIntervalSeconds:", SetInt<&C::activeDiscoveryScanIntervalSeconds>},
    {"activeDiscoveryMaxAddressProbesPerRefresh:",
     SetInt<&C::activeDiscoveryMaxAddressProbesPerRefresh>},
    {"activeDiscoveryFallbackAddressProbesPerRefresh:",
     SetInt<&C::activeDiscoveryFallbackAddressProbesPerRefresh>},
    {"ipMetadataEnabled:", SetBool<&C::ipMetadataEnabled>},
    {"dnsCachePollingEnabled:", SetBool<&C::dnsCachePollingEnabled>},
    {"dnsCachePollingIntervalSeconds:", SetInt<&C::dnsCachePollingIntervalSeconds>},
    {"reverseDnsEnabled:", SetBool<&C::reverseDnsEnabled>},
    {"reverseDnsMaxLookupsPerMinute:", SetInt<&C::reverseDnsMaxLookupsPerMinute>},
    {"dnsClientEtwEnabled:", SetBool<&C::dnsClientEtwEnabled>},
    {"browserConnectorEnabled:", SetBool<&C::browserConnectorEnabled>},
    {"firewallAutoAllowSigned:", SetAutoAllowSigned},
    {"firewallAutoAllowWhenClientClosed:", SetBool<&C::firewallAutoAllowWhenClientClosed>},
    {"firewallDefaultAllowDuration:", SetDefaultAllowDuration},
    {"localDeviceDiscoveryQueueMaxDepth:", SetInt<&C::localDeviceDiscoveryQueueMaxDepth>},
    {"tryHardDiscoveryMaxHosts:", SetInt<&C::tryHardDiscoveryMaxHosts>},
    {"tryHardDiscoveryProbeTimeoutMs:", SetInt<&C::tryHardDiscoveryProbeTimeoutMs>},
    {"tryHardDiscoveryOverallTimeoutSeconds:", SetInt<&C::tryHardDiscoveryOverallTimeoutSeconds>},
    {"tryHardDiscoveryParallelism:", SetInt<&C::tryHardDiscoveryParallelism>},
    {"tryHardDiscoveryTcpPorts:", SetPorts},
    {"tryHardDiscoveryIcmpEnabled:", SetBool<&C::tryHardDiscoveryIcmpEnabled>},
    {"statsEnabled:", SetLegacyStatsEnabled},
    {"statsUpdateInterval:", SetInt<&C::statsUpdateIntervalMinutes>},
    {"cnnRetentionDelay:", SetInt<&C::cnnRetentionDelaySeconds>},
    {"localNetworkQuotaBytes:", SetLegacyQuotaBytes<&TopQuotaSettings::localNetwork>},
    {"internetQuotaBytes:", SetLegacyQuotaBytes<&TopQuotaSettings::internet>},
    {"localNetworkQuotaResetDayOfMonth:", SetLegacyResetDay<&TopQuotaSettings::localNetwork>},
    {"internetQuotaResetDayOfMonth:", SetLegacyResetDay<&TopQuotaSettings::internet>},
});

}  // namespace

const ConfigKey* FindTopLevelConfigKey(std::string_view line) {
  // A key holds one colon, at its end: a line begins with a key exactly when
  // its text up to the first colon is that key.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return nullptr;
  const std::string_view head = line.substr(0, colon + 1);
  for (const ConfigKey& key : kKeys) {
    if (key.key == head) return &key;
  }
  return nullptr;
}

}  // namespace quill
