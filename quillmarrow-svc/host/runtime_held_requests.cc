// ServiceRuntime's steps that the ask intake and the firewall requests
// share: the firewall switch, verdicts to held requests, their release and
// the "firewall.pending_changed" event.
#include <fmt/format.h>

#include "common/service_log.h"
#include "firewall/app_request_match.h"
#include "host/service_runtime.h"
#include "platform/error.h"
#include "quilldrv/control_interface.h"

namespace quill {

bool ServiceRuntime::AppFirewallEnabled() const {
  std::lock_guard lock(settingsMutex_);
  return config_.appFirewallEnabled;
}

bool ServiceRuntime::HasUiClients() { return components_.uiPipeServer && components_.uiPipeServer->HasClients(); }

std::optional<AppMetadataRecord> ServiceRuntime::RefreshAppMetadata(std::int64_t appId, bool verifySignature) {
  if (!components_.appMetadataResolver) return std::nullopt;
  return components_.appMetadataResolver->RefreshApp(appId, verifySignature);
}

void ServiceRuntime::PublishPendingChanged(std::span<const PendingAnnouncement> added, std::uint64_t pendingCount) {
  if (!components_.uiPipeServer) return;
  components_.uiPipeServer->BroadcastEvent("firewall.pending_changed", PendingChangedBody(added, pendingCount));
}

std::uint64_t ServiceRuntime::ReleaseHeldAppFwRequests(std::string_view reason) {
  std::uint64_t released = 0;
  for (const AppFwRequest& request : device_.GetAppFwRequests()) {
    try {
      device_.SendVerdict(request.requestId, QUILL_VERDICT_ALLOW);
      ++released;
    } catch (const platform::HresultError& error) {
      ServiceLog::LogHresultError(
          LogLevel::Warning,
          fmt::format("Failed to release held app firewall request {} while {}", request.requestId, reason), error);
    }
  }
  const std::size_t remaining = device_.GetAppFwRequests().size();
  PublishPendingChanged({}, 0);
  ServiceLog::Info("Released held app firewall requests; reason={} released={} remaining={}", reason, released,
                   remaining);
  return released;
}

bool ServiceRuntime::RefreshAppIdentitiesForRequests(std::span<const AppFwRequest> requests) {
  if (!device_.HasNewApps() && !device_.HasUnknownRequestIdentity(requests)) return true;
  try {
    SyncAppRegistry();
    return true;
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Warning,
                                "Failed to refresh app identities before handling app firewall requests", error);
    return false;
  }
}

void ServiceRuntime::SendHeldVerdict(std::uint64_t requestId, std::uint32_t verdict) {
  std::lock_guard lock(settingsMutex_);
  device_.SendVerdict(requestId, config_.appFirewallEnabled ? verdict : QUILL_VERDICT_ALLOW);
}

std::uint64_t ServiceRuntime::AnswerHeldRequestsForIdentity(std::int64_t appIdentityId, std::uint32_t verdict,
                                                            std::span<const AppFwRequest> held,
                                                            std::span<const AppMetadataRecord> applications,
                                                            std::string_view failureText) {
  std::uint64_t answered = 0;
  if (appIdentityId < 1) return answered;
  for (const AppFwRequest& request : held) {
    if (RequestIdentity(applications, request) != appIdentityId) continue;
    try {
      SendHeldVerdict(request.requestId, verdict);
      ++answered;
    } catch (const platform::HresultError& error) {
      ServiceLog::LogHresultError(LogLevel::Warning, fmt::format(fmt::runtime(failureText), request.requestId),
                                  error);
    }
  }
  return answered;
}

}  // namespace quill
