#include "host/firewall_intake.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/app_identity_helpers.h"
#include "common/service_log.h"
#include "database/db_text.h"
#include "database/system_app_identity.h"
#include "firewall/app_request_match.h"
#include "firewall/runtime_filter_scope.h"
#include "host/held_request_apps.h"
#include "host/runtime_filter_install.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/text.h"
#include "quilldrv/control_interface.h"

namespace quill {
namespace {


constexpr std::array<std::string_view, 5> kMicrosoftSigners = {
    "Microsoft Corporation",
    "Microsoft Windows",
    "Microsoft Windows Publisher",
    "CN=Microsoft Corporation, O=Microsoft Corporation, L=Redmond, S=Washington, C=US",
    "CN=Microsoft Windows, O=Microsoft Corporation, L=Redmond, S=Washington, C=US",
};

using PolicyMap = std::map<std::int64_t, AppIdentityFirewallPolicy>;

// The stored decisions of the applications' identities.
PolicyMap PoliciesOf(AppDb& database, const std::vector<AppMetadataRecord>& applications) {
  PolicyMap map;
  for (const AppMetadataRecord& record : applications) {
    if (record.appIdentityId < 1 || map.contains(record.appIdentityId)) continue;
    if (auto policy = database.GetAppIdentityFirewallPolicy(record.appIdentityId)) map[record.appIdentityId] = *policy;
  }
  return map;
}

// An "untilExit" grant, or one whose time has not run out (the worker may
// not have ended it yet).
bool HasCountingGrant(RuntimeFirewall& firewall, std::int64_t appIdentityId) {
  std::lock_guard lock(firewall.stateLock);
  const std::optional<TemporaryGrant> grant = firewall.grants.Find(appIdentityId);
  if (!grant) return false;
  return grant->expiresAtTick == 0 || platform::ClockSource::Current().TickCount() < grant->expiresAtTick;
}

// Forgets the ids of requests the driver no longer holds.
void KeepBatchIds(const std::vector<AppFwRequest>& requests, LoggedRequestIds& logged, ApprovalBook& approvals) {
  LoggedRequestIds batch;
  for (const AppFwRequest& request : requests) batch.insert(request.requestId);
  std::erase_if(logged, [&](std::uint64_t id) { return !batch.contains(id); });
  approvals.KeepRecordedRequests(batch);
}

void LogFirstSight(const AppFwRequest& request, LoggedRequestIds& logged) {
  if (!logged.insert(request.requestId).second) return;
  ServiceLog::Debug("AppFwRequest id={} pid={} dir={} proto={} app={}", request.requestId, request.processId,
                    request.direction, request.protocol, platform::Utf16ToUtf8(request.imagePath));
}

// Records the request as a pending approval of its identity, once per
// held request; true when the approval is new.
bool RecordPendingApproval(FirewallControl& control, const AppFwRequest& request, const AppMetadataRecord* record) {
  if (record == nullptr || record->appIdentityId < 1) return false;
  ApprovalBook& approvals = control.runtime.Approvals();
  if (!approvals.RecordRequest(request.requestId)) return false;
  PendingFirewallApproval approval;
  approval.appIdentityId = record->appIdentityId;
  approval.appId = record->appId;
  approval.appPath = request.imagePath;
  approval.firstSeen = approval.lastSeen = UnixTimeNow();
  approval.inbound = request.direction == 0;
  approval.outbound = request.direction == 1;
  approval.protocol = static_cast<std::int32_t>(request.protocol);
  approval.attemptCount = 1;
  if (!request.remoteAddress.empty()) {
    approval.endpoints.push_back(fmt::format("{}:{}", platform::Utf16ToUtf8(request.remoteAddress), request.remotePort));
  }
  try {
    return control.runtime.Database().UpsertPendingFirewallApproval(approval);
  } catch (...) {
    approvals.ForgetRequest(request.requestId);  // the next pass records it again
    throw;
  }
}

// An automatic allow whose verdict went out; remembered once the pass's
// verdicts are sent, so that the next held connection does not wait for it.
struct AutomaticAllow {
  AppFwRequest request;
  std::optional<AppMetadataRecord> record;
};
using AutomaticAllows = std::vector<AutomaticAllow>;

// The identity's stored decision and filters; for an application without
// one (or the System identity), a filter of the request's own.
void RememberAutomaticAllow(FirewallControl& control, const AutomaticAllow& allow) {
  ServiceRuntime& runtime = control.runtime;
  if (!runtime.AppFirewallEnabled()) return;
  const AppFwRequest& request = allow.request;
  try {
    if (allow.record && allow.record->appIdentityId > 0 && !IsSystemAppIdentity(*allow.record)) {
      RecordRuntimeDecision(control, *allow.record);
      return;
    }
    AppFwRequest copy = request;
    if (allow.record) {
      copy.appId = allow.record->appId;
      copy.appIdentityId = allow.record->appIdentityId;
    }
    control.firewall.manager.AddRuntimeFilter(copy, QUILL_VERDICT_ALLOW, RuntimeFilterScope::Both);
    PublishRuntimeFilterAttributions(control.firewall, runtime.Database());
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(
        LogLevel::Warning, fmt::format("Resolved request {} but failed to install runtime firewall filter",
                                       request.requestId),
        error);
  }
}

// Grant, stored decision, automatic rules, pending approval.
void HandleRequest(FirewallControl& control, const std::vector<AppMetadataRecord>& applications,
                   const PolicyMap& policies, const AppFwRequest& request, AutomaticAllows& allows) {
  QuillmarrowDevice& device = control.runtime.Device();
  const AppMetadataRecord* record = FindAppForRequest(applications, request);
  const std::int64_t identity = record == nullptr ? 0 : record->appIdentityId;
  if (identity > 0 && HasCountingGrant(control.firewall, identity)) {
    device.SendVerdict(request.requestId, QUILL_VERDICT_ALLOW);
    return;
  }
  bool hasAskPolicy = false;
  if (const auto policy = policies.find(identity); policy != policies.end()) {
    const AppIdentityFirewallPolicy& stored = policy->second;
    hasAskPolicy = stored.fwActionIn == kFwActionAsk || stored.fwActionOut == kFwActionAsk;
    const std::int32_t action = request.direction != 0 ? stored.fwActionOut : stored.fwActionIn;
    if (action == kFwActionAllow || action == kFwActionDeny) {
      device.SendVerdict(request.requestId, static_cast<std::uint32_t>(action));
      return;
    }
  }
  const AutoDecision decision = DecideAutomatically(control, applications, request, hasAskPolicy);
  if (decision == AutoDecision::AllowAndRemember) {
    device.SendVerdict(request.requestId, QUILL_VERDICT_ALLOW);
    const bool remembered = std::any_of(allows.begin(), allows.end(), [&](const AutomaticAllow& allow) {
      return identity > 0 && allow.record && allow.record->appIdentityId == identity;
    });
    if (!remembered) allows.push_back({request, record ? std::optional(*record) : std::nullopt});
    return;
  }
  RecordPendingApproval(control, request, record);
  if (decision == AutoDecision::AllowOnce) device.SendVerdict(request.requestId, QUILL_VERDICT_ALLOW);
}

// The names of the newly announced identities: their approval's application's.
void NameAnnouncements(AppDb& database, const std::vector<PendingFirewallApproval>& approvals,
                       std::vector<PendingAnnouncement>& added) {
  if (added.empty()) return;
  std::map<std::int64_t, const PendingFirewallApproval*> byIdentity;
  for (const PendingFirewallApproval& approval : approvals) byIdentity[approval.appIdentityId] = &approval;
  std::vector<std::int64_t> appIds;
  for (const PendingAnnouncement& entry : added) appIds.push_back(byIdentity.at(entry.appIdentityId)->appId);
  std::map<std::int64_t, AppMetadataRecord> records;
  for (AppMetadataRecord& record : database.GetAppMetadataByIds(appIds)) records[record.appId] = std::move(record);
  for (PendingAnnouncement& entry : added) {
    const PendingFirewallApproval& approval = *byIdentity.at(entry.appIdentityId);
    const auto record = records.find(approval.appId);
    entry.name = record == records.end() ? DisplayNameFromPath(approval.appPath) : AppDisplayName(record->second);
  }
}

// Tells the desktop program of the identities newly pending.
void AnnouncePending(ServiceRuntime& runtime) {
  AppDb& database = runtime.Database();
  const std::vector<PendingFirewallApproval> approvals = database.GetPendingFirewallApprovalsWithoutEndpoints();
  std::vector<PendingAnnouncement> pending;
  pending.reserve(approvals.size());
  for (const PendingFirewallApproval& approval : approvals) pending.push_back({approval.appIdentityId, {}});
  std::vector<PendingAnnouncement> added = runtime.Approvals().Announce(pending);
  try {
    NameAnnouncements(database, approvals, added);
  } catch (...) {
    for (const PendingAnnouncement& entry : added) runtime.Approvals().ForgetAnnouncement(entry.appIdentityId);
    throw;
  }
  if (!added.empty()) ServiceLog::Debug("Announcing {} newly pending firewall identities", added.size());
  runtime.PublishPendingChanged(added, approvals.size());
}

// One pass over the held requests; false when a step failed that a later
// pass can finish: registering new applications, recording a pending
// approval or announcing it.
bool ProcessPass(FirewallControl& control, LoggedRequestIds& loggedRequestIds) {
  ServiceRuntime& runtime = control.runtime;
  if (!runtime.AppFirewallEnabled()) {
    runtime.ReleaseHeldAppFwRequests(kFirewallDisabledReason);
    return true;
  }
  const std::vector<AppFwRequest> requests = runtime.Device().GetAppFwRequests();
  bool settled = runtime.RefreshAppIdentitiesForRequests(requests);
  AppDb& database = runtime.Database();
  const std::vector<AppMetadataRecord> applications = ApplicationsOfRequests(database, requests);
  const PolicyMap policies = PoliciesOf(database, applications);
  KeepBatchIds(requests, loggedRequestIds, runtime.Approvals());
  AutomaticAllows allows;
  for (const AppFwRequest& request : requests) {
    LogFirstSight(request, loggedRequestIds);
    try {
      HandleRequest(control, applications, policies, request, allows);
    } catch (const platform::HresultError& error) {
      ServiceLog::LogHresultError(LogLevel::Error,
                                  fmt::format("Failed to process app firewall request {}", request.requestId), error);
      settled = false;
    }
  }
  for (const AutomaticAllow& allow : allows) RememberAutomaticAllow(control, allow);
  if (!runtime.AppFirewallEnabled()) {
    runtime.ReleaseHeldAppFwRequests(kFirewallDisabledReason);
    return true;
  }
  try {
    AnnouncePending(runtime);
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Error, "Failed to announce pending firewall approvals", error);
    return false;
  }
  return settled;
}

}  // namespace

bool IsMicrosoftSigner(std::string_view signer) {
  const std::string folded = platform::AsciiLower(signer);
  return std::any_of(kMicrosoftSigners.begin(), kMicrosoftSigners.end(),
                     [&](std::string_view name) { return platform::AsciiLower(name) == folded; });
}

void ProcessAppFwRequests(FirewallControl& control, LoggedRequestIds& loggedRequestIds) {
  ServiceRuntime& runtime = control.runtime;
  bool settled = ProcessPass(control, loggedRequestIds);
  // A database locked by another process fails the pass's writes after the
  // busy time-out; the next pass runs once a write can begin. A failure while
  // the database is writable is not the lock's: the next notification retries.
  int writablePasses = 0;
  while (!settled && !runtime.StopRequested()) {
    const AppDb::WriteAccess access = runtime.Database().AwaitWriteAccess();
    if (access == AppDb::WriteAccess::Failed) return;
    if (access == AppDb::WriteAccess::Locked) {
      writablePasses = 0;
    } else if (++writablePasses > 1) {
      return;
    }
    settled = ProcessPass(control, loggedRequestIds);
  }
}

AutoDecision DecideAutomatically(FirewallControl& control, std::span<const AppMetadataRecord> applications,
                                 const AppFwRequest& request, bool hasAskPolicy) {
  ServiceRuntime& runtime = control.runtime;
  std::string signedPolicy;
  bool allowWhenClientClosed = false;
  {
    std::lock_guard lock(runtime.SettingsMutex());
    signedPolicy = runtime.ConfigLocked().firewallAutoAllowSigned;
    allowWhenClientClosed = runtime.ConfigLocked().firewallAutoAllowWhenClientClosed;
  }
  if (!hasAskPolicy && signedPolicy != "none") {
    const AppMetadataRecord* record = FindAppForRequest(applications, request);
    if (record != nullptr && record->appId > 0) {
      const std::optional<AppMetadataRecord> resolved = runtime.RefreshAppMetadata(record->appId, true);
      if (resolved && resolved->signatureStatus == "valid") {
        if (signedPolicy == "allSigned") return AutoDecision::AllowAndRemember;
        if (signedPolicy == "microsoft" && IsMicrosoftSigner(resolved->signatureSigner)) {
          return AutoDecision::AllowAndRemember;
        }
      }
    }
  }
  if (allowWhenClientClosed && !runtime.HasUiClients()) return AutoDecision::AllowOnce;
  return AutoDecision::None;
}

void RecordRuntimeDecision(FirewallControl& control, const AppMetadataRecord& record) {
  ServiceRuntime& runtime = control.runtime;
  if (!runtime.AppFirewallEnabled()) return;
  if (record.appIdentityId < 1 || IsSystemAppIdentity(record)) return;
  AppDb& database = runtime.Database();
  const std::int64_t identity = record.appIdentityId;
  database.SetAppIdentityFirewallPolicy(identity, kFwActionAllow, kFwActionAllow);
  InstallRuntimeFilter(control.firewall, database, database.GetAppIdentityMembers(identity), kFwActionAllow,
                       kFwActionAllow, "runtimeDecision");
  runtime.PublishStateChanged("apps", {"firewall"});
  runtime.Approvals().ForgetAnnouncement(identity);
  runtime.PublishPendingChanged({}, database.CountPendingFirewallApprovals());
}

}  // namespace quill
