#include "requests/firewall_requests.h"

#include <stdexcept>

#include "host/firewall_control.h"
#include "host/service_runtime.h"
#include "requests/apps_policy_requests.h"
#include "requests/firewall_approval_settings.h"
#include "requests/firewall_policy_requests.h"
#include "requests/firewall_request_handlers.h"

namespace quill {

std::optional<std::string> ServeFirewallRequest(ServiceRuntime& runtime, FirewallRequest request,
                                                std::string_view json) {
  RuntimeFirewall* firewall = runtime.Firewall();
  if (firewall == nullptr) return std::nullopt;
  FirewallControl control{*firewall, runtime};
  switch (request) {
    case FirewallRequest::ListPendingRequests:
      return HandleFirewallListPendingRequests(control, json);
    case FirewallRequest::ResolveRequest:
      return HandleFirewallResolveRequest(control, json);
    case FirewallRequest::ResolveRequests:
      return HandleFirewallResolveRequests(control, json);
    case FirewallRequest::SetTemporaryGrant:
      return HandleFirewallSetTemporaryGrant(control, json);
    case FirewallRequest::GetApprovalSettings:
      return GetFirewallApprovalSettings(runtime);
    case FirewallRequest::SetApprovalSettings:
      return HandleSetFirewallApprovals(control, json);
    case FirewallRequest::GetEmergencyStop:
      return HandleFirewallGetEmergencyStop(control);
    case FirewallRequest::SetEmergencyStop:
      return HandleFirewallSetEmergencyStop(control, json);
    case FirewallRequest::SetAppPolicy:
      return HandleSetFirewallPolicy(control, json, FirewallPolicyMode::BothDirections);
    case FirewallRequest::SetDirectionPolicy:
      return HandleSetFirewallPolicy(control, json, FirewallPolicyMode::OneDirection);
    case FirewallRequest::AppsList:
      return HandleAppsList(control, json);
    case FirewallRequest::AppsGetMany:
      return HandleAppsGetMany(control, json);
    case FirewallRequest::AppsGetDetail:
      return HandleAppsGetDetail(control, json);
    case FirewallRequest::AppsRefreshOne:
      return HandleAppsRefreshOne(control, json);
    case FirewallRequest::AppsRemoveDeleted:
      return HandleAppsRemoveDeleted(control, json);
  }
  throw std::invalid_argument("Unknown firewall request");
}

}  // namespace quill
