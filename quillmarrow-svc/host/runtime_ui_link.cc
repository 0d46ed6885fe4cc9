// ServiceRuntime's side of the UI: the installed request handler, the event
// publishers and the component steps the UI's requests take.
#include "host/service_runtime.h"

#include "host/local_device_inventory.h"
#include "pipes/event_bodies.h"
#include "ui/envelope.h"

namespace quill {

bool ServiceRuntime::HandleUiRequest(const ui::Envelope& request, ui::Envelope& response,
                                     RawPayload& rawPayload) {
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

LocalDeviceInventory* ServiceRuntime::LocalDevices() {
  return components_.discovery ? components_.discovery->Inventory(*this) : nullptr;
}

void ServiceRuntime::PublishLocalDevicesChanged(std::string_view reason, std::int64_t runId) {
  if (LocalDeviceInventory* inventory = LocalDevices()) inventory->PublishLocalDevicesChanged(reason, runId);
}

void ServiceRuntime::RunDiscoveryStatsDuties(std::chrono::system_clock::time_point now) {
  if (components_.discovery) components_.discovery->RunStatsDuties(*this, now);
}

void ServiceRuntime::PublishDiscardDeviceHints(const DiscardTelemetryBatch& batch) {
  if (components_.discovery) components_.discovery->PublishDiscardDeviceHints(*this, batch);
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
