// The UI requests of the firewall: the decision road's answers, the
// approval and emergency-stop settings and the application records, each
// served over the runtime's filtering-engine objects.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

class ServiceRuntime;

// The UI requests the firewall's filtering-engine objects serve.
enum class FirewallRequest {
  ListPendingRequests,   // "firewall.list_pending_requests"
  ResolveRequest,        // "firewall.resolve_request"
  ResolveRequests,       // "firewall.resolve_requests"
  SetTemporaryGrant,     // "firewall.set_temporary_grant"
  GetApprovalSettings,   // "settings.get_firewall_approvals"
  SetApprovalSettings,   // "settings.set_firewall_approvals"
  GetEmergencyStop,      // "firewall.get_emergency_stop"
  SetEmergencyStop,      // "firewall.set_emergency_stop"
  SetAppPolicy,          // "apps.set_firewall_policy"
  SetDirectionPolicy,    // "realtime.set_policy"
  AppsList,              // "apps.list"
  AppsGetMany,           // "apps.get_many"
  AppsGetDetail,         // "apps.get_detail"
  AppsRefreshOne,        // "apps.refresh_one"
  AppsRemoveDeleted,     // "apps.remove_deleted"
};

// The reply's JSON text for the request's JSON parameters; nothing when the
// runtime has no firewall control slot. A failure throws the text the failed
// reply carries. On a session's reader thread.
std::optional<std::string> ServeFirewallRequest(ServiceRuntime& runtime, FirewallRequest request,
                                                std::string_view json);

}  // namespace quill
