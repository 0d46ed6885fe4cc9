#include "config/config_repair.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "config/config_values.h"
#include "common/service_log.h"

namespace quill {

namespace {

// Keys whose absence means the file predates the current form.
constexpr auto kRequiredKeys = std::to_array<std::string_view>({
    "emergencyTrafficStopEnabled:",
    "cnnStatsEnabled:",
    "activeDiscoveryEnabled:",
    "passiveDiscoveryEnabled:",
    "discardTelemetryEnabled:",
    "discardEventQueueCapacity:",
    "discardEventBatchMaxCount:",
    "discardEventRetentionHours:",
    "discardChatterRetentionHours:",
    "discardEventMaxRows:",
    "securityTcpProbeDistinctPorts:",
    "securityTcpProbeWindowSeconds:",
    "securityTcpScanDistinctPorts:",
    "securityTcpScanWindowSeconds:",
    "securityUdpScanDistinctPorts:",
    "securityUdpScanWindowSeconds:",
    "securitySensitiveTcpDistinctPorts:",
    "securitySensitiveTcpAttempts:",
    "securitySensitiveUdpAttempts:",
    "securitySensitivePortWindowSeconds:",
    "securityPortScanDetectionEnabled:",
    "securitySensitiveServiceDetectionEnabled:",
    "securitySensitiveServices:",
    "topQuotas:",
    "topChartsEnabled:",
    "appChartsEnabled:",
    "instChartsEnabled:",
    "cnnChartsEnabled:",
    "topChartIntervalMinutes:",
    "appChartIntervalMinutes:",
    "instChartIntervalMinutes:",
    "cnnChartIntervalMinutes:",
    "localDeviceRefreshMinIntervalMs:",
    "activeDiscoveryProbeTimeoutMs:",
    "activeDiscoverySmbConnectTimeoutMs:",
    "activeDiscoveryScanIntervalSeconds:",
    "activeDiscoveryMaxAddressProbesPerRefresh:",
    "activeDiscoveryFallbackAddressProbesPerRefresh:",
    "browserConnectorEnabled:",
    "firewallAutoAllowSigned:",
    "firewallAutoAllowWhenClientClosed:",
    "localDeviceDiscoveryQueueMaxDepth:",
    "tryHardDiscoveryMaxHosts:",
    "tryHardDiscoveryProbeTimeoutMs:",
    "tryHardDiscoveryOverallTimeoutSeconds:",
    "tryHardDiscoveryParallelism:",
    "tryHardDiscoveryTcpPorts:",
    "tryHardDiscoveryIcmpEnabled:",
});
static_assert(kRequiredKeys.size() == 48);

// Keys whose value must be written as a boolean.
constexpr auto kBooleanKeys = std::to_array<std::string_view>({
    "appFirewallEnabled:",
    "emergencyTrafficStopEnabled:",
    "cnnStatsEnabled:",
    "discardTelemetryEnabled:",
    "topChartsEnabled:",
    "appChartsEnabled:",
    "instChartsEnabled:",
    "cnnChartsEnabled:",
    "activeDiscoveryEnabled:",
    "passiveDiscoveryEnabled:",
    "ipMetadataEnabled:",
    "dnsCachePollingEnabled:",
    "reverseDnsEnabled:",
    "dnsClientEtwEnabled:",
    "browserConnectorEnabled:",
    "securityPortScanDetectionEnabled:",
    "securitySensitiveServiceDetectionEnabled:",
    "enabled:",
    "firewallAutoAllowWhenClientClosed:",
    "tryHardDiscoveryIcmpEnabled:",
});
static_assert(kBooleanKeys.size() == 20);

constexpr auto kLegacyRuleTexts = std::to_array<std::string_view>(
    {"decision:", "serviceName:", "containerKind: 0", "containerKind: 1", "containerKind: 2"});
constexpr auto kLegacySettingTexts = std::to_array<std::string_view>(
    {"statsEnabled:", "statsUpdateInterval:", "cnnRetentionDelay:"});
constexpr auto kLegacyQuotaTexts = std::to_array<std::string_view>(
    {"localNetworkQuotaBytes:", "internetQuotaBytes:", "localNetworkQuotaResetDayOfMonth:",
     "internetQuotaResetDayOfMonth:"});

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsLineSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// True when only line spaces stand between the start of the line and `pos`.
bool BeginsTrimmedLine(std::string_view text, std::size_t pos) {
  while (pos > 0 && text[pos - 1] != '\n') {
    if (!IsLineSpace(text[--pos])) return false;
  }
  return true;
}

template <std::size_t N>
bool ContainsAny(std::string_view text, const std::array<std::string_view, N>& parts) {
  for (std::string_view part : parts) {
    if (Contains(text, part)) return true;
  }
  return false;
}

std::string_view WithoutColon(std::string_view key) { return key.substr(0, key.size() - 1); }

class Repairer {
 public:
  Repairer(std::string_view text, bool hadByteOrderMark) : text_(text) {
    result_.config = ServiceConfig::Parse(text);
    if (!hadByteOrderMark) Form("no byte-order mark");
  }

  RepairedConfig Run() {
    CheckText();
    ServiceConfig& c = result_.config;
    Interval(c.statsUpdateIntervalMinutes);
    c.topQuotas.localNetwork.Normalize();  // silently: no rewrite of its own
    c.topQuotas.internet.Normalize();
    Range("cnnRetentionDelaySeconds", c.cnnRetentionDelaySeconds, 1, 86400, 60);
    Range("discardEventQueueCapacity", c.discardEventQueueCapacity, 128, 4096, 4096);
    Range("discardEventBatchMaxCount", c.discardEventBatchMaxCount, 16, 1024, 256);
    Range("discardEventRetentionHours", c.discardEventRetentionHours, 1, 720, 48);
    ChatterRetention();
    Range("discardEventMaxRows", c.discardEventMaxRows, 10000, 2000000, 250000);
    Range("securityEventRetentionDays", c.securityEventRetentionDays, 1, 3650, 90);
    Range("securityEventMaxRows", c.securityEventMaxRows, 500, 200000, 5000);
    DetectionThresholds();
    SensitiveServices();
    Range("topChartIntervalMinutes", c.topChartIntervalMinutes, 1, 60, 30);
    Range("appChartIntervalMinutes", c.appChartIntervalMinutes, 1, 60, 20);
    Range("instChartIntervalMinutes", c.instChartIntervalMinutes, 1, 60, 10);
    Range("cnnChartIntervalMinutes", c.cnnChartIntervalMinutes, 1, 20, 5);
    Range("localDeviceRefreshMinIntervalMs", c.localDeviceRefreshMinIntervalMs, 250, 60000, 1000);
    Range("activeDiscoveryProbeTimeoutMs", c.activeDiscoveryProbeTimeoutMs, 100, 5000, 450);
    Range("activeDiscoverySmbConnectTimeoutMs", c.activeDiscoverySmbConnectTimeoutMs, 100, 5000,
          250);
    Range("activeDiscoveryScanIntervalSeconds", c.activeDiscoveryScanIntervalSeconds, 30, 3600,
          300);
    Range("activeDiscoveryMaxAddressProbesPerRefresh", c.activeDiscoveryMaxAddressProbesPerRefresh,
          1, 64, 8);
    FallbackProbes();
    Range("dnsCachePollingIntervalSeconds", c.dnsCachePollingIntervalSeconds, 10, 3600, 60);
    Range("reverseDnsMaxLookupsPerMinute", c.reverseDnsMaxLookupsPerMinute, 1, 600, 30);
    Range("localDeviceDiscoveryQueueMaxDepth", c.localDeviceDiscoveryQueueMaxDepth, 1, 256, 32);
    Range("tryHardDiscoveryMaxHosts", c.tryHardDiscoveryMaxHosts, 1, 4096, 256);
    Range("tryHardDiscoveryProbeTimeoutMs", c.tryHardDiscoveryProbeTimeoutMs, 100, 10000, 800);
    Range("tryHardDiscoveryOverallTimeoutSeconds", c.tryHardDiscoveryOverallTimeoutSeconds, 5, 3600,
          120);
    Range("tryHardDiscoveryParallelism", c.tryHardDiscoveryParallelism, 1, 256, 32);
    if (c.tryHardDiscoveryTcpPorts.empty()) {
      c.tryHardDiscoveryTcpPorts = DefaultTryHardDiscoveryTcpPorts();
      Repaired("no sweep ports");
    }
    return std::move(result_);
  }

 private:
  // The triggers that look at the text itself (and at the rule paths).
  void CheckText() {
    if (Contains(text_, std::string_view("\0", 1))) Repaired("NUL bytes");
    if (ContainsAny(text_, kLegacyRuleTexts)) Form("legacy rule keys");
    bool pathChanged = false;
    for (FirewallRule& rule : result_.config.firewallRules) pathChanged |= rule.NormalizeAppPath();
    if (pathChanged) Form("device paths of rules");
    if (ContainsAny(text_, kLegacySettingTexts)) Form("legacy setting keys");
    MissingKeys();
    if (ContainsAny(text_, kLegacyQuotaTexts)) Form("legacy quota keys");
    for (std::string_view key : kBooleanKeys) {
      if (HasNonBooleanValue(text_, key))
        Repaired(fmt::format("{} not a boolean", WithoutColon(key)));
    }
  }

  void MissingKeys() {
    std::size_t missing = 0;
    std::string_view first;
    for (std::string_view key : kRequiredKeys) {
      if (Contains(text_, key)) continue;
      if (missing++ == 0) first = key;
    }
    if (missing == 1) Repaired(fmt::format("{} missing", WithoutColon(first)));
    if (missing > 1)
      Repaired(fmt::format("{} keys missing, {} first", missing, WithoutColon(first)));
  }

  void Range(std::string_view name, std::int32_t& value, std::int32_t min, std::int32_t max,
             std::int32_t fallback) {
    if (value >= min && value <= max) return;
    Replaced(name, value, fallback);
  }

  void Interval(std::int32_t& minutes) {
    if (minutes >= 5 && minutes <= 1440 && minutes % 5 == 0) return;
    Replaced("statsUpdateIntervalMinutes", minutes, 5);
  }

  // Capped by the final retention, so it runs after that one.
  void ChatterRetention() {
    ServiceConfig& c = result_.config;
    Range("discardChatterRetentionHours", c.discardChatterRetentionHours, -1, 720, -1);
    if (c.discardChatterRetentionHours > c.discardEventRetentionHours) {
      Replaced("discardChatterRetentionHours", c.discardChatterRetentionHours,
               c.discardEventRetentionHours);
    }
  }

  void FallbackProbes() {
    ServiceConfig& c = result_.config;
    const std::int32_t max = c.activeDiscoveryMaxAddressProbesPerRefresh;
    Range("activeDiscoveryFallbackAddressProbesPerRefresh",
          c.activeDiscoveryFallbackAddressProbesPerRefresh, 1, max, std::min(4, max));
  }

  void DetectionThresholds() {
    SecurityDetectionSettings& detection = result_.config.securityDetection;
    std::string error;
    if (detection.Validate(error)) return;
    const SecurityDetectionSettings before = detection;
    detection.ResetThresholds();
    if (detection != before) Repaired(error);
  }

  void SensitiveServices() {
    std::vector<SensitiveService>& services = result_.config.securitySensitiveServices;
    std::vector<SensitiveService> normalized = NormalizeSensitiveServices(services);
    if (normalized == services) return;
    ServiceLog::Warn(
        "Normalized invalid sensitive service configuration: {} entries loaded, {} retained "
        "including required defaults.",
        services.size(), normalized.size());
    services = std::move(normalized);
    Repaired("sensitive services normalized");
  }

  void Replaced(std::string_view name, std::int32_t& value, std::int32_t replacement) {
    Repaired(fmt::format("{} {} -> {}", name, value, replacement));
    value = replacement;
  }

  void Form(std::string reason) {
    result_.rewrite = true;
    result_.reasons.push_back(std::move(reason));
  }

  void Repaired(std::string reason) {
    Form(std::move(reason));
    result_.valuesRepaired = true;
  }

  std::string_view text_;
  RepairedConfig result_;
};

}  // namespace

bool HasNonBooleanValue(std::string_view text, std::string_view key) {
  // Only occurrences that begin a trimmed line count; the first one decides.
  for (std::size_t pos = text.find(key); pos != std::string_view::npos;
       pos = text.find(key, pos + 1)) {
    if (!BeginsTrimmedLine(text, pos)) continue;
    const std::size_t valueStart = pos + key.size();
    const std::size_t lineEnd = text.find('\n', valueStart);
    const std::string_view value = TrimConfigText(text.substr(valueStart, lineEnd - valueStart));
    return value != "true" && value != "false";
  }
  return false;
}

RepairedConfig RepairLoadedConfig(std::string_view text, bool hadByteOrderMark) {
  return Repairer(text, hadByteOrderMark).Run();
}

}  // namespace quill
