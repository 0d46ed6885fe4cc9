#include "config/tests/random_config.h"

#include <algorithm>
#include <array>
#include <string>

#include "config/config_values.h"
#include "common/text_conversion.h"

namespace quill::testing {

namespace {

class Picker {
 public:
  explicit Picker(std::mt19937& random) : random_(random) {}

  std::int32_t Int(std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(random_);
  }
  std::uint64_t Quota() {
    // Mostly realistic sizes, sometimes the extremes.
    switch (Int(0, 3)) {
      case 0:
        return 1;
      case 1:
        return UINT64_MAX;
      default:
        return std::uniform_int_distribution<std::uint64_t>(1, 1ull << 50)(random_);
    }
  }
  bool Bool() { return Int(0, 1) == 1; }
  template <typename T, std::size_t N>
  const T& One(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Int(0, static_cast<std::int32_t>(N) - 1))];
  }

  // Printable UTF-8 with quotes, backslashes and inner spaces, never spaces
  // at either end; at most `maxBytes` bytes.
  std::string Name(std::size_t maxBytes) {
    static constexpr std::array<std::string_view, 12> kPieces{
        "a", "Z", "7", " ",        "\"",           "\\",
        "#", ":", "-", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x94\x92"};
    std::string name;
    const int pieces = Int(1, 20);
    for (int i = 0; i < pieces; ++i) {
      std::string_view piece = One(kPieces);
      if (name.size() + piece.size() > maxBytes) break;
      name += piece;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    return name.empty() ? "x" : name;
  }

  // A drive-letter path or a SID-like text of safe characters.
  std::u16string Path() {
    static constexpr std::array<std::string_view, 8> kFolders{
        "Program Files", "Windows", "Users\\\xC3\xA9mile",
        "tools (x86)",   "app-1.2", "\xE6\x97\xA5\xE6\x9C\xAC",
        "bin",           "a_b"};
    std::string path = std::string(1, static_cast<char>('C' + Int(0, 5))) + ":";
    const int depth = Int(1, 4);
    for (int i = 0; i < depth; ++i) path += "\\" + std::string(One(kFolders));
    path += "\\prog" + std::to_string(Int(0, 999)) + ".exe";
    return Utf8ToWide(path);
  }
  std::u16string Sid() {
    return Utf8ToWide("S-1-15-2-" + std::to_string(Int(1, 1 << 30)) + "-" +
                      std::to_string(Int(1, 1 << 30)));
  }

 private:
  std::mt19937& random_;
};

QuotaZoneSettings RandomZone(Picker& pick) {
  QuotaZoneSettings zone;
  zone.activeResetType = pick.Int(1, 5);
  zone.hourlyQuotaBytes = pick.Quota();
  zone.dailyQuotaBytes = pick.Quota();
  zone.weeklyQuotaBytes = pick.Quota();
  zone.weeklyResetWeekday = pick.Int(1, 7);
  zone.monthlyQuotaBytes = pick.Quota();
  zone.monthlyResetDayOfMonth = pick.Int(1, 31);
  zone.manualQuotaBytes = pick.Quota();
  return zone;
}

SecurityDetectionSettings RandomDetection(Picker& pick) {
  SecurityDetectionSettings s;
  s.tcpProbeDistinctPorts = pick.Int(3, 999);
  s.tcpScanDistinctPorts = pick.Int(s.tcpProbeDistinctPorts + 1, 1000);
  s.tcpProbeWindowSeconds = pick.Int(10, 1800);
  s.tcpScanWindowSeconds = pick.Int(s.tcpProbeWindowSeconds, 1800);
  s.udpScanDistinctPorts = pick.Int(10, 1000);
  s.udpScanWindowSeconds = pick.Int(10, 1800);
  s.sensitiveTcpDistinctPorts = pick.Int(2, 12);
  s.sensitiveTcpAttempts = pick.Int(3, 1000);
  s.sensitiveUdpAttempts = pick.Int(10, 1000);
  s.sensitivePortWindowSeconds = pick.Int(10, 1800);
  s.portScanDetectionEnabled = pick.Bool();
  s.sensitiveServiceDetectionEnabled = pick.Bool();
  return s;
}

bool HasPair(const std::vector<SensitiveService>& list, std::uint8_t protocol, std::uint16_t port) {
  return std::any_of(list.begin(), list.end(), [&](const SensitiveService& s) {
    return s.protocol == protocol && s.port == port;
  });
}

std::vector<SensitiveService> RandomServices(Picker& pick, int maxCustom) {
  std::vector<SensitiveService> services = PredefinedSensitiveServices();
  for (SensitiveService& builtin : services) {
    builtin.enabled = pick.Bool();
    builtin.level = pick.Int(0, 1);
  }
  const int custom = pick.Int(0, maxCustom);
  while (static_cast<int>(services.size()) < 17 + custom) {
    SensitiveService service;
    service.protocol = pick.Bool() ? kProtocolTcp : kProtocolUdp;
    service.port = static_cast<std::uint16_t>(pick.Int(1, 65535));
    if (HasPair(services, service.protocol, service.port)) continue;
    service.name = pick.Name(kMaxSensitiveServiceNameBytes);
    service.enabled = pick.Bool();
    service.level = pick.Int(0, 1);
    services.push_back(std::move(service));
  }
  return services;
}

std::vector<std::uint16_t> RandomPorts(Picker& pick) {
  std::vector<std::uint16_t> ports;
  const int count = pick.Int(1, 20);
  for (int i = 0; i < count; ++i) {
    const auto port = static_cast<std::uint16_t>(pick.Int(1, 65535));
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  }
  return ports;
}

FirewallRule RandomRule(Picker& pick) {
  FirewallRule rule;
  rule.appPath = pick.Path();
  rule.containerKind = pick.Int(0, 2);
  rule.fwActionIn = pick.Int(0, 3);
  rule.fwActionOut = rule.fwActionIn == 0 ? pick.Int(1, 3) : pick.Int(0, 3);
  if (rule.containerKind == kContainerKindPackage || pick.Int(0, 4) == 0)
    rule.packageSid = pick.Sid();
  if (rule.containerKind == kContainerKindService || pick.Int(0, 4) == 0)
    rule.serviceSid = pick.Sid();
  if (pick.Bool()) rule.serviceName = Utf8ToWide("Svc" + std::to_string(pick.Int(0, 99)));
  return rule;
}

}  // namespace

ServiceConfig RandomValidConfig(std::mt19937& random, int maxCustomServices) {
  Picker pick(random);
  ServiceConfig c;
  c.appFirewallEnabled = pick.Bool();
  c.emergencyTrafficStopEnabled = pick.Bool();
  c.cnnStatsEnabled = pick.Bool();
  c.statsUpdateIntervalMinutes = 5 * pick.Int(1, 288);
  c.topQuotas.localNetwork = RandomZone(pick);
  c.topQuotas.internet = RandomZone(pick);
  c.cnnRetentionDelaySeconds = pick.Int(1, 86400);
  c.discardTelemetryEnabled = pick.Bool();
  c.discardEventQueueCapacity = pick.Int(128, 4096);
  c.discardEventBatchMaxCount = pick.Int(16, 1024);
  c.discardEventRetentionHours = pick.Int(1, 720);
  c.discardChatterRetentionHours = pick.Int(-1, c.discardEventRetentionHours);
  c.discardEventMaxRows = pick.Int(10000, 2000000);
  c.securityEventRetentionDays = pick.Int(1, 3650);
  c.securityEventMaxRows = pick.Int(500, 200000);
  c.securityDetection = RandomDetection(pick);
  c.securitySensitiveServices = RandomServices(pick, maxCustomServices);
  c.topChartsEnabled = pick.Bool();
  c.appChartsEnabled = pick.Bool();
  c.instChartsEnabled = pick.Bool();
  c.cnnChartsEnabled = pick.Bool();
  c.topChartIntervalMinutes = pick.Int(1, 60);
  c.appChartIntervalMinutes = pick.Int(1, 60);
  c.instChartIntervalMinutes = pick.Int(1, 60);
  c.cnnChartIntervalMinutes = pick.Int(1, 20);
  c.activeDiscoveryEnabled = pick.Bool();
  c.passiveDiscoveryEnabled = pick.Bool();
  c.localDeviceRefreshMinIntervalMs = pick.Int(250, 60000);
  c.activeDiscoveryProbeTimeoutMs = pick.Int(100, 5000);
  c.activeDiscoverySmbConnectTimeoutMs = pick.Int(100, 5000);
  c.activeDiscoveryScanIntervalSeconds = pick.Int(30, 3600);
  c.activeDiscoveryMaxAddressProbesPerRefresh = pick.Int(1, 64);
  c.activeDiscoveryFallbackAddressProbesPerRefresh =
      pick.Int(1, c.activeDiscoveryMaxAddressProbesPerRefresh);
  c.ipMetadataEnabled = pick.Bool();
  c.dnsCachePollingEnabled = pick.Bool();
  c.dnsCachePollingIntervalSeconds = pick.Int(10, 3600);
  c.reverseDnsEnabled = pick.Bool();
  c.reverseDnsMaxLookupsPerMinute = pick.Int(1, 600);
  c.dnsClientEtwEnabled = pick.Bool();
  c.browserConnectorEnabled = pick.Bool();
  static constexpr std::array<std::string_view, 3> kSigned{"none", "microsoft", "allSigned"};
  c.firewallAutoAllowSigned = std::string(pick.One(kSigned));
  c.firewallAutoAllowWhenClientClosed = pick.Bool();
  static constexpr std::array<std::string_view, 9> kDurations{
      "always", "untilExit", "5m", "1h", "15m", "30m", "3h", "6h", "12h"};
  c.firewallDefaultAllowDuration = std::string(pick.One(kDurations));
  c.localDeviceDiscoveryQueueMaxDepth = pick.Int(1, 256);
  c.tryHardDiscoveryMaxHosts = pick.Int(1, 4096);
  c.tryHardDiscoveryProbeTimeoutMs = pick.Int(100, 10000);
  c.tryHardDiscoveryOverallTimeoutSeconds = pick.Int(5, 3600);
  c.tryHardDiscoveryParallelism = pick.Int(1, 256);
  c.tryHardDiscoveryTcpPorts = RandomPorts(pick);
  c.tryHardDiscoveryIcmpEnabled = pick.Bool();
  const int rules = pick.Int(0, 6);
  for (int i = 0; i < rules; ++i) c.firewallRules.push_back(RandomRule(pick));
  return c;
}

}  // namespace quill::testing
