// The service's persistent settings: one plain value that owns all of its
// members and is copied and replaced as a whole. The runtime keeps the
// current copy under its settings lock; a settings request copies it,
// changes the copy, saves it and only then installs it.
//
// File form: quillsvc-config.yaml in the service data folder, UTF-8 with a
// byte-order mark, one "key: value" per line (see config/config_format.md).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/firewall_rule.h"
#include "config/quota_zone_settings.h"
#include "config/security_detection_settings.h"
#include "config/sensitive_service.h"

namespace quill {

struct ServiceConfig {
  // Every default: both zones monthly with 20 GiB per period, the detection
  // defaults, the 17 built-in sensitive services, the twelve sweep ports and
  // no firewall rules.
  ServiceConfig();

  // The ranges in the comments are what Load enforces; a value outside is
  // replaced by the default.
  bool appFirewallEnabled = true;
  bool emergencyTrafficStopEnabled = false;
  bool cnnStatsEnabled = true;
  std::int32_t statsUpdateIntervalMinutes = 5;  // 5..1440, a multiple of 5
  TopQuotaSettings topQuotas;
  std::int32_t cnnRetentionDelaySeconds = 60;  // 1..86400
  bool discardTelemetryEnabled = true;
  std::int32_t discardEventQueueCapacity = 4096;  // 128..4096
  std::int32_t discardEventBatchMaxCount = 256;   // 16..1024
  std::int32_t discardEventRetentionHours = 48;   // 1..720
  // -1..720 (outside: -1), at most discardEventRetentionHours; -1 means the
  // same as discardEventRetentionHours.
  std::int32_t discardChatterRetentionHours = -1;
  std::int32_t discardEventMaxRows = 250000;     // 10000..2000000
  std::int32_t securityEventRetentionDays = 90;  // 1..3650
  std::int32_t securityEventMaxRows = 5000;      // 500..200000
  SecurityDetectionSettings securityDetection;
  std::vector<SensitiveService> securitySensitiveServices;
  bool topChartsEnabled = true;
  bool appChartsEnabled = true;
  bool instChartsEnabled = false;
  bool cnnChartsEnabled = false;
  std::int32_t topChartIntervalMinutes = 30;   // 1..60
  std::int32_t appChartIntervalMinutes = 20;   // 1..60
  std::int32_t instChartIntervalMinutes = 10;  // 1..60
  std::int32_t cnnChartIntervalMinutes = 5;    // 1..20
  bool activeDiscoveryEnabled = true;
  bool passiveDiscoveryEnabled = true;
  std::int32_t localDeviceRefreshMinIntervalMs = 1000;         // 250..60000
  std::int32_t activeDiscoveryProbeTimeoutMs = 450;            // 100..5000
  std::int32_t activeDiscoverySmbConnectTimeoutMs = 250;       // 100..5000
  std::int32_t activeDiscoveryScanIntervalSeconds = 300;       // 30..3600
  std::int32_t activeDiscoveryMaxAddressProbesPerRefresh = 8;  // 1..64
  // 1..activeDiscoveryMaxAddressProbesPerRefresh; otherwise the smaller of 4
  // and that maximum.
  std::int32_t activeDiscoveryFallbackAddressProbesPerRefresh = 4;
  bool ipMetadataEnabled = true;
  bool dnsCachePollingEnabled = true;
  std::int32_t dnsCachePollingIntervalSeconds = 60;  // 10..3600
  bool reverseDnsEnabled = true;
  std::int32_t reverseDnsMaxLookupsPerMinute = 30;  // 1..600
  bool dnsClientEtwEnabled = false;
  bool browserConnectorEnabled = false;
  std::string firewallAutoAllowSigned = "allSigned";  // "none", "microsoft", "allSigned"
  bool firewallAutoAllowWhenClientClosed = true;
  // "always", "untilExit", "5m", "1h", "15m", "30m", "3h", "6h", "12h"
  std::string firewallDefaultAllowDuration = "always";
  std::int32_t localDeviceDiscoveryQueueMaxDepth = 32;       // 1..256
  std::int32_t tryHardDiscoveryMaxHosts = 256;               // 1..4096
  std::int32_t tryHardDiscoveryProbeTimeoutMs = 800;         // 100..10000
  std::int32_t tryHardDiscoveryOverallTimeoutSeconds = 120;  // 5..3600
  std::int32_t tryHardDiscoveryParallelism = 32;             // 1..256
  // Ports 1..65535 in order, no repeats, never empty.
  std::vector<std::uint16_t> tryHardDiscoveryTcpPorts;
  bool tryHardDiscoveryIcmpEnabled = false;
  std::vector<FirewallRule> firewallRules;  // only valid rules survive a load

  bool operator==(const ServiceConfig&) const = default;

  // The file text of `config` without the byte-order mark. Never fails.
  static std::string Serialize(const ServiceConfig& config);

  // The defaults with whatever `text` (UTF-8, no byte-order mark) sets applied.
  // Lenient: an unreadable value takes its fallback and an unknown line is
  // ignored, so it never fails. Values are not range-checked here; Load does
  // that.
  static ServiceConfig Parse(std::string_view text);

  // The settings in effect, read from the data folder's configuration file:
  // creates the file with the defaults when it is missing, repairs values out
  // of range and rewrites the file when it is not in the current form (a
  // damaged one after keeping a copy of it, config/damaged_config_copy.h). Throws
  // platform::HresultError when the data folder is unknown, the file exists
  // but cannot be read, or a needed rewrite fails. Start-up thread only.
  static ServiceConfig Load();

  // Replaces the configuration file with `config` atomically and durably: on
  // return the new file is on disk; on a throw (platform::HresultError) the
  // old file is untouched and no temporary file remains. Takes no lock: the
  // caller serialises saves (the runtime's settings lock).
  static void Save(const ServiceConfig& config);
};

// The twelve TCP ports of the on-demand sweep when nothing else is set.
const std::vector<std::uint16_t>& DefaultTryHardDiscoveryTcpPorts();

}  // namespace quill
