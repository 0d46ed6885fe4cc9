#include "requests/firewall_request_handlers.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/app_identity_helpers.h"
#include "common/firewall_action.h"
#include "common/json_text.h"
#include "common/request_json.h"
#include "common/service_log.h"
#include "database/system_app_identity.h"
#include "firewall/app_request_match.h"
#include "firewall/temporary_grant.h"
#include "host/held_request_apps.h"
#include "host/runtime_filter_install.h"
#include "host/runtime_filter_rollback.h"
#include "host/temporary_grants.h"
#include "platform/error.h"
#include "platform/text.h"
#include "quilldrv/control_interface.h"

namespace quill {
namespace {

constexpr char kIdentityRequired[] = "App identity id is required.";
constexpr char kUnknownAction[] = "action must be 'allow', 'deny', 'ignore', or 'dismiss'.";
constexpr char kSystemTraffic[] = "System traffic cannot be managed by per-app firewall rules.";
constexpr char kTemporaryNotApplied[] = "Quillmarrow could not apply the temporary firewall permission.";

struct HeldView {
  std::vector<AppFwRequest> requests;
  std::vector<AppMetadataRecord> applications;
};

// The held requests of the members' paths (no other can be the identity's)
// and the applications they can belong to.
HeldView ReadHeld(ServiceRuntime& runtime, const std::vector<AppMetadataRecord>& members) {
  std::unordered_set<std::u16string> paths;
  for (const AppMetadataRecord& member : members) paths.insert(platform::ToUpper(member.path));
  HeldView held;
  for (AppFwRequest& request : runtime.Device().GetAppFwRequests()) {
    if (paths.contains(platform::ToUpper(request.imagePath))) held.requests.push_back(std::move(request));
  }
  held.applications = ApplicationsOfRequests(runtime.Database(), held.requests);
  return held;
}

// "always" is the permanent decision, as is no duration.
std::string RequestedDuration(std::string_view json) {
  std::string duration = ReadJsonString(json, "duration").value_or("");
  if (duration == "always") duration.clear();
  return duration;
}

bool IsTemporaryDuration(std::string_view duration) {
  return duration == kUntilExitDuration || TemporaryDurationSeconds(duration).has_value();
}

bool AnyMember(const std::vector<AppMetadataRecord>& members, bool (*test)(const AppMetadataRecord&)) {
  return std::any_of(members.begin(), members.end(), test);
}

bool IsServiceExecutable(const AppMetadataRecord& member) { return IsServiceExecutablePath(member.path); }
bool ExecutableExists(const AppMetadataRecord& member) { return member.executableExists; }


bool HasHeldRequest(const HeldView& held, std::int64_t appIdentityId) {
  return std::any_of(held.requests.begin(), held.requests.end(), [&](const AppFwRequest& request) {
    return RequestIdentity(held.applications, request) == appIdentityId;
  });
}

std::uint64_t DeleteApproval(ServiceRuntime& runtime, std::int64_t appIdentityId) {
  const std::uint64_t resolved = runtime.Database().DeletePendingFirewallApproval(appIdentityId) ? 1 : 0;
  runtime.Approvals().ForgetAnnouncement(appIdentityId);
  return resolved;
}

std::uint64_t DismissApproval(ServiceRuntime& runtime, std::int64_t appIdentityId) {
  AppDb& database = runtime.Database();
  if (HasHeldRequest(ReadHeld(runtime, database.GetAppIdentityMembers(appIdentityId)), appIdentityId)) {
    throw std::invalid_argument("An app with a live firewall request cannot be dismissed.");
  }
  for (const AppMetadataRecord& member : database.GetAppIdentityMembers(appIdentityId)) {
    runtime.RefreshAppMetadata(member.appId, false);
  }
  if (AnyMember(database.GetAppIdentityMembers(appIdentityId), ExecutableExists)) {
    throw std::invalid_argument("An app that still exists must be allowed or denied.");
  }
  return DeleteApproval(runtime, appIdentityId);
}

// Blocks the held connections; nothing is stored, so the next attempt asks again.
std::uint64_t IgnoreApproval(ServiceRuntime& runtime, std::int64_t appIdentityId) {
  const HeldView held = ReadHeld(runtime, runtime.Database().GetAppIdentityMembers(appIdentityId));
  runtime.AnswerHeldRequestsForIdentity(appIdentityId, QUILL_VERDICT_BLOCK, held.requests, held.applications,
                                        "Failed to release ignored firewall request {}");
  return DeleteApproval(runtime, appIdentityId);
}

void ApplyTemporaryAllow(FirewallControl& control, std::int64_t appIdentityId,
                         const std::vector<AppMetadataRecord>& members, std::string_view duration,
                         RuntimeFilterRollback& rollback) {
  AppDb& database = control.runtime.Database();
  if (!InstallRuntimeFilter(control.firewall, database, members, kFwActionAllow, kFwActionAllow,
                            "temporaryApprovalResolve")) {
    rollback.Run();
    throw std::runtime_error(kTemporaryNotApplied);
  }
  if (!database.DeletePendingFirewallApproval(appIdentityId)) {
    rollback.Run();
    throw std::runtime_error("The connection request changed before Quillmarrow could apply the temporary permission.");
  }
  GrantTemporaryAllow(control.firewall, control.runtime.TemporaryGrantWakeEvent(), appIdentityId, duration);
}

void ApplyPermanentDecision(FirewallControl& control, std::int64_t appIdentityId,
                            const std::vector<AppMetadataRecord>& members, std::int32_t action,
                            RuntimeFilterRollback& rollback) {
  AppDb& database = control.runtime.Database();
  if (!InstallRuntimeFilter(control.firewall, database, members, action, action, "approvalResolve")) {
    rollback.Run();
    throw std::runtime_error("Quillmarrow could not apply the firewall decision.");
  }
  try {
    database.SetAppIdentityFirewallPolicy(appIdentityId, action, action);
  } catch (...) {
    rollback.Run();
    throw;
  }
  ForgetTemporaryGrant(control.firewall, appIdentityId);
}

// Filters first, then the database; verdicts only once both hold.
std::uint64_t DecideApproval(FirewallControl& control, std::int64_t appIdentityId, bool allow,
                             std::string_view duration) {
  ServiceRuntime& runtime = control.runtime;
  if (!runtime.AppFirewallEnabled()) return runtime.ReleaseHeldAppFwRequests(kFirewallDisabledReason);
  const std::int32_t action = allow ? kFwActionAllow : kFwActionDeny;
  const std::vector<AppMetadataRecord> members = runtime.Database().GetAppIdentityMembers(appIdentityId);
  const HeldView held = ReadHeld(runtime, members);
  if (AnyMember(members, IsSystemAppIdentity)) throw std::invalid_argument(kSystemTraffic);
  RuntimeFilterRollback rollback(control.firewall, runtime.Database(), members, appIdentityId, "approvalRollback");
  if (duration.empty()) {
    ApplyPermanentDecision(control, appIdentityId, members, action, rollback);
  } else {
    ApplyTemporaryAllow(control, appIdentityId, members, duration, rollback);
  }
  rollback.Disarm();
  const std::uint64_t resolved = runtime.AnswerHeldRequestsForIdentity(
      appIdentityId, static_cast<std::uint32_t>(action), held.requests, held.applications);
  runtime.Approvals().ForgetAnnouncement(appIdentityId);
  return resolved;
}

std::uint64_t PendingCount(ServiceRuntime& runtime) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(runtime.Database().CountPendingFirewallApprovals(), 0));
}

std::string GrantReply(std::string_view duration) {
  return fmt::format(R"({{"temporary":true,"duration":"{}","remainingSeconds":{}}})", EscapeJsonString(duration),
                     TemporaryDurationSeconds(duration).value_or(0));
}

std::string SetTemporaryGrant(FirewallControl& control, std::int64_t appIdentityId, std::string_view duration) {
  ServiceRuntime& runtime = control.runtime;
  if (!IsTemporaryDuration(duration)) throw std::invalid_argument("duration must be on the temporary duration ladder.");
  if (!runtime.AppFirewallEnabled()) throw std::invalid_argument("The Quillmarrow app firewall is disabled.");
  AppDb& database = runtime.Database();
  const std::vector<AppMetadataRecord> members = database.GetAppIdentityMembers(appIdentityId);
  if (members.empty()) throw std::invalid_argument("App identity was not found.");
  if (AnyMember(members, IsSystemAppIdentity)) throw std::invalid_argument(kSystemTraffic);
  if (AnyMember(members, IsServiceExecutable)) {
    throw std::invalid_argument("Quillmarrow service traffic is allowed automatically.");
  }
  RuntimeFilterRollback rollback(control.firewall, database, members, appIdentityId, "temporaryGrantRollback");
  if (!InstallRuntimeFilter(control.firewall, database, members, kFwActionAllow, kFwActionAllow, "temporaryGrant")) {
    throw std::runtime_error(kTemporaryNotApplied);
  }
  rollback.Disarm();
  GrantTemporaryAllow(control.firewall, runtime.TemporaryGrantWakeEvent(), appIdentityId, duration);
  runtime.PublishStateChanged("apps", {"firewall"});
  const HeldView held = ReadHeld(runtime, members);
  runtime.AnswerHeldRequestsForIdentity(appIdentityId, QUILL_VERDICT_ALLOW, held.requests, held.applications);
  return GrantReply(duration);
}

std::string RevokeTemporaryGrant(FirewallControl& control, std::int64_t appIdentityId) {
  if (HasTemporaryGrant(control.firewall, appIdentityId)) {
    AppDb& database = control.runtime.Database();
    RuntimeFilterRollback rollback(control.firewall, database, database.GetAppIdentityMembers(appIdentityId),
                                   appIdentityId, "temporaryGrantRevokeRollback");
    if (!RestoreFirewallPolicyAfterGrant(control.firewall, database, appIdentityId, "temporaryGrantRevoked")) {
      throw std::runtime_error("Quillmarrow could not end the temporary firewall permission.");
    }
    rollback.Disarm();
    ForgetTemporaryGrant(control.firewall, appIdentityId);
    control.runtime.PublishStateChanged("apps", {"firewall"});
  }
  return R"({"temporary":false})";
}

}  // namespace

std::uint64_t ResolvePendingApproval(FirewallControl& control, std::int64_t appIdentityId, std::string_view action,
                                     std::string_view duration) {
  if (appIdentityId < 1) throw std::invalid_argument(kIdentityRequired);
  if (!duration.empty() && (action != "allow" || !IsTemporaryDuration(duration))) {
    throw std::invalid_argument(
        "duration is only valid with the 'allow' action and must be on the temporary duration ladder.");
  }
  std::lock_guard lock(control.firewall.stateLock);
  ServiceRuntime& runtime = control.runtime;
  if (!runtime.Database().IsFirewallApprovalPending(appIdentityId)) {
    throw std::invalid_argument("The connection request is no longer pending.");
  }
  if (action == "dismiss") return DismissApproval(runtime, appIdentityId);
  if (action == "ignore") return IgnoreApproval(runtime, appIdentityId);
  if (action == "allow" || action == "deny") return DecideApproval(control, appIdentityId, action == "allow", duration);
  throw std::invalid_argument(kUnknownAction);
}

std::string HandleFirewallListPendingRequests(FirewallControl& control, std::string_view) {
  return PendingRequestsReply(control);
}

std::string HandleFirewallResolveRequest(FirewallControl& control, std::string_view json) {
  const std::int64_t appIdentityId = ReadJsonInt64(json, "appIdentityId").value_or(0);
  const std::string action = ReadJsonString(json, "action").value_or("");
  if (action != "allow" && action != "deny" && action != "dismiss" && action != "ignore") {
    throw std::invalid_argument(kUnknownAction);
  }
  const std::uint64_t resolved = ResolvePendingApproval(control, appIdentityId, action, RequestedDuration(json));
  ServiceRuntime& runtime = control.runtime;
  if (action == "allow" || action == "deny") runtime.PublishStateChanged("apps", {"firewall"});
  const std::uint64_t pendingCount = PendingCount(runtime);
  runtime.PublishPendingChanged({}, pendingCount);
  return fmt::format(R"({{"resolved":{},"pendingCount":{}}})", resolved, pendingCount);
}

std::string HandleFirewallResolveRequests(FirewallControl& control, std::string_view json) {
  const std::vector<std::int64_t> ids = ReadJsonInt64Array(json, "appIdentityIds");
  const std::string action = ReadJsonString(json, "action").value_or("");
  if (ids.empty()) throw std::invalid_argument("At least one app identity id is required.");
  if (action != "allow" && action != "deny" && action != "ignore") {
    throw std::invalid_argument("action must be 'allow', 'deny', or 'ignore'.");
  }
  const std::string duration = RequestedDuration(json);
  std::uint64_t resolved = 0;
  std::uint64_t failed = 0;
  for (const std::int64_t id : ids) {
    try {
      resolved += ResolvePendingApproval(control, id, action, duration);
    } catch (const platform::HresultError&) {
      throw;  // a system or database failure ends the batch
    } catch (const std::exception& error) {
      ++failed;
      ServiceLog::Warn("Batch firewall '{}' failed for identity {}: {}", action, id, error.what());
    }
  }
  ServiceRuntime& runtime = control.runtime;
  if (action != "ignore") runtime.PublishStateChanged("apps", {"firewall"});
  const std::uint64_t pendingCount = PendingCount(runtime);
  runtime.PublishPendingChanged({}, pendingCount);
  return fmt::format(R"({{"resolved":{},"failed":{},"pendingCount":{}}})", resolved, failed, pendingCount);
}

std::string HandleFirewallSetTemporaryGrant(FirewallControl& control, std::string_view json) {
  const std::int64_t appIdentityId = ReadJsonInt64(json, "appIdentityId").value_or(0);
  const std::string duration = ReadJsonString(json, "duration").value_or("");
  if (appIdentityId < 1) throw std::invalid_argument(kIdentityRequired);
  std::lock_guard lock(control.firewall.stateLock);
  if (duration.empty() || duration == "none") return RevokeTemporaryGrant(control, appIdentityId);
  return SetTemporaryGrant(control, appIdentityId, duration);
}

}  // namespace quill
