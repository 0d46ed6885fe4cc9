// ServiceRuntime's side of the UI: the installed request handler, the event
// publishers and the component steps the UI's requests take.
#include "host/service_runtime.h"
#include "pipes/event_bodies.h"
#include "ui/envelope.h"

namespace quill {

bool ServiceRuntime::HandleUiRequest(const ui::Envelope& request, ui::Envelope& response,
                                     std::vector<std::uint8_t>& rawPayload) {
  if (uiRequestServer_ == nullptr) return false;
  return uiRequestServer_(*this, request, response, rawPayload);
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

RuntimeFirewall* ServiceRuntime::Firewall() {
  return components_.firewallControl ? components_.firewallControl->Firewall() : nullptr;
}

RuntimeStatistics* ServiceRuntime::Statistics() {
  return components_.statistics ? components_.statistics->Statistics() : nullptr;
}

void ServiceRuntime::ApplyPassiveDiscoveryState() {
  if (components_.discovery) components_.discovery->ApplyPassiveDiscoveryState(*this);
}

void ServiceRuntime::SwitchConnectionHistory(bool enabled) {
  if (components_.statistics) components_.statistics->SwitchConnectionHistory(*this, enabled);
}

void ServiceRuntime::ApplyIpMetadataConfig(const ServiceConfig& config) {
  if (components_.ipMetadataResolver) components_.ipMetadataResolver->ApplyConfig(config);
}

void ServiceRuntime::EnqueueReverseLookups(const std::vector<IpAddressKey>& keys) {
  if (components_.ipMetadataResolver) components_.ipMetadataResolver->EnqueueReverseLookups(keys);
}

}  // namespace quill
