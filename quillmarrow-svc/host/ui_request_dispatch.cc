// ServiceRuntime's UI request dispatcher and its event publishers.
#include <utility>

#include "host/service_runtime.h"
#include "host/ui_method_table.h"
#include "host/ui_request_guard.h"
#include "pipes/event_bodies.h"
#include "ui/envelope.h"

namespace quill {

bool ServiceRuntime::HandleUiRequest(const ui::Envelope& request, ui::Envelope& response,
                                     std::vector<std::uint8_t>& rawPayload) {
  const UiMethodEntry* entry = FindUiMethod(request.method);
  if (entry == nullptr) return false;
  UiReply reply;
  if (entry->operation == nullptr) {
    reply = UiReply{false, std::string(kUnavailableMethodText), {}};
  } else {
    reply = RunGuarded(*entry->group, [&] { return entry->operation(*this, request); });
  }
  response.success = reply.success;
  response.message = std::move(reply.message);
  rawPayload = std::move(reply.rawPayload);
  return true;
}

std::optional<std::string> ServiceRuntime::HandleFirewallRequest(FirewallRequest request, std::string_view json) {
  if (!components_.firewallControl) return std::nullopt;
  return components_.firewallControl->HandleRequest(*this, request, json);
}

std::optional<StatisticsReply> ServiceRuntime::HandleStatisticsRequest(StatisticsRequest request,
                                                                     std::string_view json) {
  if (!components_.statistics) return std::nullopt;
  return components_.statistics->HandleRequest(*this, request, json);
}

void ServiceRuntime::PublishStateChanged(std::string_view domain, const std::vector<std::string>& keys) {
  const std::uint64_t revision = stateRevision_.fetch_add(1) + 1;
  if (!components_.uiPipeServer) return;
  components_.uiPipeServer->BroadcastEvent("state.changed", StateChangedBody(domain, revision, keys));
}

void ServiceRuntime::PublishAppsMetadataChanged(const std::vector<std::int64_t>& appIds) {
  if (appIds.empty()) return;
  const std::uint64_t revision = metadataRevision_.fetch_add(1) + 1;
  if (components_.uiPipeServer) {
    components_.uiPipeServer->BroadcastEvent("apps.metadata_changed", AppsMetadataChangedBody(appIds, revision));
  }
  PublishStateChanged("apps", {"metadata"});
}

}  // namespace quill
