#include "requests/ui_method_table.h"

#include <algorithm>
#include <iterator>

#include "host/service_runtime.h"
#include "requests/apps_requests.h"
#include "requests/discard_inspection_request.h"
#include "requests/discard_requests.h"
#include "requests/dns_address_name_requests.h"
#include "requests/dns_metadata_summary.h"
#include "requests/firewall_requests.h"
#include "requests/local_device_requests.h"
#include "requests/noise_pattern_requests.h"
#include "requests/realtime_port_service.h"
#include "requests/security_event_requests.h"
#include "requests/settings_operations.h"
#include "requests/statistics_requests.h"
#include "requests/users_requests.h"
#include "ui/envelope.h"

namespace quill {
namespace {

// The error groups. Two groups may share a log text.
constexpr UiErrorGroup kRouter{UiGuard::Router, {}};
constexpr UiErrorGroup kDiscardStorage{UiGuard::Logged, "Failed to handle discard storage settings request"};
constexpr UiErrorGroup kSecurityDetection{UiGuard::Logged, "Failed to handle security detection settings request"};
constexpr UiErrorGroup kPassiveDiscovery{UiGuard::Logged, "Failed to handle UI settings request"};
constexpr UiErrorGroup kStatisticsSettings{UiGuard::Logged, "Failed to handle statistics settings request"};
constexpr UiErrorGroup kDnsSettings{UiGuard::Logged, "Failed to handle DNS metadata settings request"};
constexpr UiErrorGroup kBrowserConnector{UiGuard::Logged, "Failed to handle UI settings request"};
constexpr UiErrorGroup kTrafficStats{UiGuard::Logged, "Failed to handle UI stats request"};
constexpr UiErrorGroup kBreakdown{UiGuard::Logged, "Failed to handle UI CNN breakdown request"};
constexpr UiErrorGroup kIdentityReport{UiGuard::Logged, "Failed to handle UI CNN identity report request"};
constexpr UiErrorGroup kDnsQuery{UiGuard::Logged, "Failed to handle UI DNS metadata request"};
constexpr UiErrorGroup kIpNames{UiGuard::Logged, "Failed to look up stored IP names"};
constexpr UiErrorGroup kDnsSummary{UiGuard::Logged, "Failed to handle UI DNS metadata summary request"};
constexpr UiErrorGroup kUserNames{UiGuard::Logged, "Failed to refresh user names"};
constexpr UiErrorGroup kFirewall{UiGuard::Logged, "Failed to handle UI firewall approval request"};
constexpr UiErrorGroup kSecurity{UiGuard::Logged, "Failed to handle UI security request"};
constexpr UiErrorGroup kDiscards{UiGuard::Logged, "Failed to handle UI discards request"};
constexpr UiErrorGroup kNoise{UiGuard::Logged, "Failed to handle UI noise-pattern request"};
constexpr UiErrorGroup kApps{UiGuard::Logged, "Failed to handle UI app metadata request"};
constexpr UiErrorGroup kSecurityOverview{UiGuard::Unguarded, {}};
constexpr UiErrorGroup kRealtime{UiGuard::Unlogged, {}};
constexpr UiErrorGroup kTrafficSnapshot{UiGuard::Logged, "Failed to handle UI Overview traffic snapshot request"};
constexpr UiErrorGroup kOverview{UiGuard::Logged, "Failed to handle UI overview snapshot request"};
constexpr UiErrorGroup kDeviceSummary{UiGuard::Logged, "Failed to handle UI device summary request"};
constexpr UiErrorGroup kDeviceList{UiGuard::Logged, "Failed to handle UI device list request"};
constexpr UiErrorGroup kRecentEndpoints{UiGuard::StandardOnly, "Failed to handle UI recent-endpoint list request"};
constexpr UiErrorGroup kDeviceDetail{UiGuard::Logged, "Failed to handle UI device detail request"};
constexpr UiErrorGroup kCompose{UiGuard::StandardOnly, "Failed to handle UI device compose request"};
constexpr UiErrorGroup kPrune{UiGuard::StandardOnly, "Failed to handle UI device prune request"};
constexpr UiErrorGroup kTryHardDiscovery{UiGuard::Unguarded, {}};

constexpr std::string_view kRouterPrefix = "router.";

UiReply AnswerIpMetadataSummary(ServiceRuntime& runtime, const ui::Envelope&) {
  return UiReply{true, IpMetadataSummaryJson(runtime.Database()), {}};
}

UiReply RefreshUserNames(ServiceRuntime& runtime, const ui::Envelope&) {
  return UiReply{true, HandleUsersRefreshNames(runtime), {}};
}

template <FirewallRequest kRequest>
UiReply Firewall(ServiceRuntime& runtime, const ui::Envelope& request) {
  std::optional<std::string> reply = ServeFirewallRequest(runtime, kRequest, request.message);
  if (!reply) return UiReply{false, std::string(kUnavailableMethodText), {}};
  return UiReply{true, std::move(*reply), {}};
}

template <StatisticsRequest kRequest>
UiReply Statistics(ServiceRuntime& runtime, const ui::Envelope& request) {
  std::optional<StatisticsReply> reply = ServeStatisticsRequest(runtime, kRequest, request.message);
  if (!reply) return UiReply{false, std::string(kUnavailableMethodText), {}};
  return UiReply{true, std::move(reply->message), std::move(reply->rawPayload)};
}

UiReply AppsGetNew(ServiceRuntime& runtime, const ui::Envelope&) { return UiReply{true, HandleAppsGetNew(runtime), {}}; }

UiReply AppsAcknowledge(ServiceRuntime& runtime, const ui::Envelope& request) {
  return UiReply{true, HandleAppsAcknowledge(runtime, request.message), {}};
}

UiReply AppsRefreshMetadata(ServiceRuntime& runtime, const ui::Envelope&) {
  return UiReply{true, HandleAppsRefreshMetadata(runtime), {}};
}

UiReply AppsGetIcon(ServiceRuntime& runtime, const ui::Envelope& request) {
  return UiReply{true, HandleAppsGetIcon(runtime, request.message), {}};
}

UiReply RealtimeGetPortService(ServiceRuntime&, const ui::Envelope& request) {
  return UiReply{true, HandleRealtimeGetPortService(request.message), {}};
}

template <std::string (*kHandler)(ServiceRuntime&, std::string_view)>
UiReply Security(ServiceRuntime& runtime, const ui::Envelope& request) {
  return UiReply{true, kHandler(runtime, request.message), {}};
}

template <UiReply (*kHandler)(ServiceRuntime&, std::string_view)>
UiReply LocalDevices(ServiceRuntime& runtime, const ui::Envelope& request) {
  return kHandler(runtime, request.message);
}

const UiMethodEntry kMethods[] = {
    {"settings.get_discard_storage", &kDiscardStorage, &GetDiscardStorageSettings},
    {"settings.set_discard_storage", &kDiscardStorage, &SetDiscardStorageSettings},
    {"settings.get_security_detection", &kSecurityDetection, &GetSecurityDetectionSettings},
    {"settings.set_security_detection", &kSecurityDetection, &SetSecurityDetectionSettings},
    {"settings.get_passive_discovery", &kPassiveDiscovery, &GetPassiveDiscoverySettings},
    {"settings.set_passive_discovery", &kPassiveDiscovery, &SetPassiveDiscoverySettings},
    {"settings.get_statistics", &kStatisticsSettings, &GetStatisticsSettings},
    {"settings.set_statistics", &kStatisticsSettings, &SetStatisticsSettings},
    {"settings.get_dns_metadata", &kDnsSettings, &GetDnsMetadataSettings},
    {"settings.set_dns_metadata", &kDnsSettings, &SetDnsMetadataSettings},
    {"settings.get_browser_connector_enabled", &kBrowserConnector, &GetBrowserConnectorSettings},
    {"settings.set_browser_connector_enabled", &kBrowserConnector, &SetBrowserConnectorSettings},
    {"stats.get_traffic_stats", &kTrafficStats, &Statistics<StatisticsRequest::StatsGetTrafficStats>},
    {"stats.get_cnn_breakdown", &kBreakdown, &Statistics<StatisticsRequest::StatsGetCnnBreakdown>},
    {"stats.get_cnn_identity_report", &kIdentityReport,
     &Statistics<StatisticsRequest::StatsGetCnnIdentityReport>},
    {"dns.query_ip_metadata", &kDnsQuery, &DnsQueryIpMetadata},
    {"dns.lookup_ip_names", &kIpNames, &DnsLookupIpNames},
    {"dns.get_ip_metadata_summary", &kDnsSummary, &AnswerIpMetadataSummary},
    {"users.refresh_names", &kUserNames, &RefreshUserNames},
    {"settings.get_firewall_approvals", &kFirewall, &Firewall<FirewallRequest::GetApprovalSettings>},
    {"settings.set_firewall_approvals", &kFirewall, &Firewall<FirewallRequest::SetApprovalSettings>},
    {"firewall.list_pending_requests", &kFirewall, &Firewall<FirewallRequest::ListPendingRequests>},
    {"firewall.get_emergency_stop", &kFirewall, &Firewall<FirewallRequest::GetEmergencyStop>},
    {"firewall.set_emergency_stop", &kFirewall, &Firewall<FirewallRequest::SetEmergencyStop>},
    {"firewall.resolve_requests", &kFirewall, &Firewall<FirewallRequest::ResolveRequests>},
    {"firewall.set_temporary_grant", &kFirewall, &Firewall<FirewallRequest::SetTemporaryGrant>},
    {"firewall.resolve_request", &kFirewall, &Firewall<FirewallRequest::ResolveRequest>},
    {"security.list_events", &kSecurity, &Security<&HandleSecurityListEvents>},
    {"security.acknowledge", &kSecurity, &Security<&HandleSecurityAcknowledge>},
    {"security.get_event_detail", &kSecurity, &Security<&HandleSecurityGetEventDetail>},
    {"security.analyze_event", &kSecurity, &Security<&HandleSecurityAnalyzeEvent>},
    {"security.set_muted", &kSecurity, &Security<&HandleSecuritySetMuted>},
    {"discards.list", &kDiscards, &Security<&HandleDiscardsList>},
    {"discards.get_summary", &kDiscards, &Security<&HandleDiscardsGetSummary>},
    {"discards.get_overview", &kDiscards, &Security<&HandleDiscardsGetOverview>},
    {"discards.get_event_detail", &kDiscards, &Security<&HandleDiscardsGetEventDetail>},
    {"discards.inspect", &kDiscards, &Security<&HandleDiscardsInspect>},
    {"noise.list_patterns", &kNoise, &Security<&HandleNoiseListPatterns>},
    {"noise.set_enabled", &kNoise, &Security<&HandleNoiseSetEnabled>},
    {"noise.add_pattern", &kNoise, &Security<&HandleNoiseAddPattern>},
    {"noise.delete_pattern", &kNoise, &Security<&HandleNoiseDeletePattern>},
    {"apps.get_new", &kApps, &AppsGetNew},
    {"apps.acknowledge", &kApps, &AppsAcknowledge},
    {"apps.list", &kApps, &Firewall<FirewallRequest::AppsList>},
    {"apps.get_many", &kApps, &Firewall<FirewallRequest::AppsGetMany>},
    {"apps.get_detail", &kApps, &Firewall<FirewallRequest::AppsGetDetail>},
    {"apps.refresh_one", &kApps, &Firewall<FirewallRequest::AppsRefreshOne>},
    {"apps.refresh_metadata", &kApps, &AppsRefreshMetadata},
    {"apps.set_firewall_policy", &kApps, &Firewall<FirewallRequest::SetAppPolicy>},
    {"apps.remove_deleted", &kApps, &Firewall<FirewallRequest::AppsRemoveDeleted>},
    {"apps.get_icon", &kApps, &AppsGetIcon},
    {"overview.get_security_snapshot", &kSecurityOverview, &Statistics<StatisticsRequest::OverviewGetSecuritySnapshot>},
    {"realtime.snapshot", &kRealtime, &Statistics<StatisticsRequest::RealtimeSnapshot>},
    {"realtime.chart", &kRealtime, &Statistics<StatisticsRequest::RealtimeChart>},
    {"realtime.reset", &kRealtime, &Statistics<StatisticsRequest::RealtimeReset>},
    {"realtime.get_chart_settings", &kRealtime, &Statistics<StatisticsRequest::RealtimeGetChartSettings>},
    {"realtime.set_chart_settings", &kRealtime, &Statistics<StatisticsRequest::RealtimeSetChartSettings>},
    {"realtime.set_policy", &kRealtime, &Firewall<FirewallRequest::SetDirectionPolicy>},
    {"realtime.get_port_service", &kRealtime, &RealtimeGetPortService},
    {"overview.get_traffic_snapshot", &kTrafficSnapshot, &Statistics<StatisticsRequest::OverviewGetTrafficSnapshot>},
    {"overview.get_snapshot", &kOverview, &Statistics<StatisticsRequest::OverviewGetSnapshot>},
    {"local_devices.get_summary", &kDeviceSummary, &LocalDevices<&HandleLocalDevicesGetSummary>},
    {"local_devices.list", &kDeviceList, &LocalDevices<&HandleLocalDevicesList>},
    {"local_devices.list_recent_endpoints", &kRecentEndpoints, &LocalDevices<&HandleLocalDevicesListRecentEndpoints>},
    {"local_devices.get_detail", &kDeviceDetail, &LocalDevices<&HandleLocalDevicesGetDetail>},
    {"local_devices.compose", &kCompose, &LocalDevices<&HandleLocalDevicesCompose>},
    {"local_devices.prune", &kPrune, &LocalDevices<&HandleLocalDevicesPrune>},
    {"local_devices.try_hard_discovery", &kTryHardDiscovery, &LocalDevices<&HandleLocalDevicesTryHard>},
};

// The router watch serves every name after the prefix itself, and refuses
// the ones it does not know.
UiReply RouterRequest(ServiceRuntime& runtime, const ui::Envelope& request) {
  RouterWatchComponent* watch = runtime.RouterWatch();
  if (watch == nullptr) return UiReply{false, std::string(kUnavailableMethodText), {}};
  return UiReply{true, watch->HandleRequest(request.method, request.message), {}};
}

const UiMethodEntry kRouterEntry{kRouterPrefix, &kRouter, &RouterRequest};

}  // namespace

const UiMethodEntry* FindUiMethod(std::string_view method) {
  if (method.starts_with(kRouterPrefix)) return &kRouterEntry;
  const auto found = std::find_if(std::begin(kMethods), std::end(kMethods),
                                  [method](const UiMethodEntry& entry) { return entry.method == method; });
  return found == std::end(kMethods) ? nullptr : &*found;
}

}  // namespace quill
