#include "requests/firewall_policy_requests.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "common/app_identity_helpers.h"
#include "common/firewall_action.h"
#include "common/json_text.h"
#include "common/request_json.h"
#include "database/system_app_identity.h"
#include "firewall/firewall_policy_view.h"
#include "host/held_request_apps.h"
#include "host/runtime_filter_install.h"
#include "host/runtime_filter_rollback.h"
#include "host/temporary_grants.h"
#include "platform/clock.h"
#include "requests/apps_record_json.h"

namespace quill {
namespace {

constexpr std::string_view kRollbackReason = "uiPolicyRollback";
// The request: the directions it sets (both, or the one of "realtime.set_policy").
struct PolicyChange {
  std::int64_t appId = 0;
  std::optional<std::int32_t> inbound;
  std::optional<std::int32_t> outbound;
};

std::int32_t FirewallActionFromText(std::string_view text) {
  if (text == "allow") return kFwActionAllow;
  if (text == "deny") return kFwActionDeny;
  if (text == "ask") return kFwActionAsk;
  throw std::invalid_argument("Unsupported firewall action.");
}

PolicyChange ReadPolicyChange(std::string_view json, FirewallPolicyMode mode) {
  PolicyChange change;
  change.appId = ReadJsonInt64(json, "appId").value_or(0);
  if (change.appId < 1) throw std::invalid_argument("App id is required.");
  if (mode == FirewallPolicyMode::BothDirections) {
    change.inbound = FirewallActionFromText(ReadJsonString(json, "incoming").value_or("ask"));
    change.outbound = FirewallActionFromText(ReadJsonString(json, "outgoing").value_or("ask"));
    return change;
  }
  const std::int64_t direction = ReadJsonInt64(json, "direction").value_or(-1);
  const std::int32_t action = FirewallActionFromText(ReadJsonString(json, "action").value_or(""));
  if (direction == 0) {
    change.inbound = action;
  } else if (direction == 1) {
    change.outbound = action;
  } else {
    throw std::invalid_argument("Invalid firewall direction.");
  }
  return change;
}

AppMetadataRecord ReadManageableApp(AppDb& database, std::int64_t appId) {
  std::vector<AppMetadataRecord> records = database.GetAppMetadataByIds({appId});
  if (records.empty()) throw std::invalid_argument("App was not found.");
  if (IsSystemAppIdentity(records.front())) {
    throw std::invalid_argument("System traffic cannot be managed by per-app firewall rules.");
  }
  if (IsServiceExecutablePath(records.front().path)) {
    throw std::invalid_argument("Quillmarrow service traffic is allowed automatically.");
  }
  return std::move(records.front());
}


// Filters first (when the firewall is on), then the stored decision; either
// failing puts the filters back.
void ApplyPolicy(FirewallControl& control, const std::vector<AppMetadataRecord>& members, std::int64_t appIdentityId,
                 const AppIdentityFirewallPolicy& policy, bool firewallEnabled) {
  AppDb& database = control.runtime.Database();
  if (!firewallEnabled) {
    database.SetAppIdentityFirewallPolicy(appIdentityId, policy.fwActionIn, policy.fwActionOut);
    return;
  }
  RuntimeFilterRollback rollback(control.firewall, database, members, appIdentityId, kRollbackReason);
  if (!InstallRuntimeFilter(control.firewall, database, members, policy.fwActionIn, policy.fwActionOut,
                            "uiPolicyUpdate")) {
    throw std::runtime_error("Quillmarrow could not apply the firewall policy.");
  }
  database.SetAppIdentityFirewallPolicy(appIdentityId, policy.fwActionIn, policy.fwActionOut);
  rollback.Disarm();
}

bool IsVerdict(std::int32_t action) { return action == kFwActionAllow || action == kFwActionDeny; }

// Answers the identity's held requests of each direction its new policy decides.
void AnswerHeldRequests(ServiceRuntime& runtime, std::int64_t appIdentityId, const AppIdentityFirewallPolicy& policy) {
  const std::vector<AppFwRequest> held = runtime.Device().GetAppFwRequests();
  if (held.empty()) return;
  const std::vector<AppMetadataRecord> applications = ApplicationsOfRequests(runtime.Database(), held);
  for (const bool outbound : {false, true}) {
    const std::int32_t action = outbound ? policy.fwActionOut : policy.fwActionIn;
    if (!IsVerdict(action)) continue;
    std::vector<AppFwRequest> ofDirection;
    for (const AppFwRequest& request : held) {
      if ((request.direction != 0) == outbound) ofDirection.push_back(request);
    }
    runtime.AnswerHeldRequestsForIdentity(appIdentityId, static_cast<std::uint32_t>(action), ofDirection,
                                          applications, "Failed to resolve held firewall request {} during policy update");
  }
}

std::string PolicyReply(FirewallControl& control, const AppMetadataRecord& app,
                        const std::vector<AppMetadataRecord>& members) {
  std::unordered_map<std::int64_t, AppIdentityFirewallPolicy> policies;
  for (const AppIdentityFirewallPolicy& policy : control.runtime.Database().GetAppIdentityFirewallPolicies()) {
    policies[policy.appIdentityId] = policy;
  }
  const std::unordered_map<std::int64_t, TemporaryGrant> grants = SnapshotTemporaryGrants(control.firewall);
  const FirewallPolicyView view =
      ResolveFirewallPolicyView(app, policies, grants, platform::ClockSource::Current().TickCount());
  return AppRecordToJson(app, view, members);
}

}  // namespace

std::string HandleSetFirewallPolicy(FirewallControl& control, std::string_view json, FirewallPolicyMode mode) {
  ServiceRuntime& runtime = control.runtime;
  AppDb& database = runtime.Database();
  const PolicyChange change = ReadPolicyChange(json, mode);
  const AppMetadataRecord app = ReadManageableApp(database, change.appId);
  const std::int64_t identity = app.appIdentityId;
  const std::vector<AppMetadataRecord> members = database.GetAppIdentityMembers(identity);

  std::lock_guard stateLock(control.firewall.stateLock);
  // Read under the lock: a switch of the firewall holds it for its whole
  // run, so every decision below sees the switch's final state.
  const bool firewallEnabled = runtime.AppFirewallEnabled();
  AppIdentityFirewallPolicy policy;
  if (!change.inbound || !change.outbound) {
    policy = database.GetAppIdentityFirewallPolicy(identity).value_or(AppIdentityFirewallPolicy{});
  }
  policy.appIdentityId = identity;
  policy.fwActionIn = change.inbound.value_or(policy.fwActionIn);
  policy.fwActionOut = change.outbound.value_or(policy.fwActionOut);

  ApplyPolicy(control, members, identity, policy, firewallEnabled);
  ForgetTemporaryGrant(control.firewall, identity);
  if (!firewallEnabled) {
    runtime.ReleaseHeldAppFwRequests(kFirewallDisabledReason);
    runtime.PublishStateChanged("apps", {"firewall"});
    return PolicyReply(control, app, members);
  }
  AnswerHeldRequests(runtime, identity, policy);
  runtime.Approvals().ForgetAnnouncement(identity);
  runtime.PublishStateChanged("apps", {"firewall"});
  runtime.PublishPendingChanged({}, static_cast<std::uint64_t>(database.CountPendingFirewallApprovals()));
  return PolicyReply(control, app, members);
}

}  // namespace quill
