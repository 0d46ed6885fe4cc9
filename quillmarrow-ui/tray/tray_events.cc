#include "tray/tray_events.h"

#include <algorithm>

#include "service_client/event_payloads.h"
#include "service_client/service_client.h"

namespace quill::ui_lib::tray {

void on_connection_state_event(const TrayFeed& feed, const std::string& payload) {
  ParseResult<ConnectionStatePayload> state = parse_connection_state_payload(payload);
  if (!state.ok()) return;
  feed.tray.set_connected(state.value().connected);
  if (!state.value().connected) return;
  Tray& tray = feed.tray;
  ServiceRequests& service = feed.service;
  feed.pool.spawn([&tray, &service] { refresh_tray_state(tray, service); });
}

void on_service_event(const TrayFeed& feed, const std::string& payload) {
  ParseResult<ServiceEventPayload> event = parse_service_event_payload(payload);
  if (!event.ok()) return;
  if (event.value().method == "firewall.pending_changed") {
    ParseResult<PendingChangedPayload> pending = parse_pending_changed_payload(event.value().message);
    if (pending.ok()) feed.tray.set_pending_count(pending.value().pendingCount);
    return;
  }
  if (event.value().method != "state.changed") return;
  ParseResult<StateChangedPayload> changed = parse_state_changed_payload(event.value().message);
  if (!changed.ok() || changed.value().domain != "firewall") return;
  const std::vector<std::string>& keys = changed.value().keys;
  if (!keys.empty() && std::find(keys.begin(), keys.end(), "emergencyStop") == keys.end()) return;
  Tray& tray = feed.tray;
  ServiceRequests& service = feed.service;
  feed.pool.spawn([&tray, &service] { refresh_emergency_stop(tray, service); });
}

void refresh_emergency_stop(Tray& tray, ServiceRequests& service) {
  Result<std::string, std::string> reply = service.call("firewall.get_emergency_stop", "{}");
  if (!reply.ok()) return;
  ParseResult<EmergencyStopPayload> stop = parse_emergency_stop_payload(reply.value());
  if (stop.ok()) tray.set_emergency_stop(stop.value().active);
}

void refresh_tray_state(Tray& tray, ServiceRequests& service) {
  refresh_emergency_stop(tray, service);
  Result<std::string, std::string> reply = service.call("firewall.list_pending_requests", "{}");
  if (!reply.ok()) return;
  ParseResult<PendingRequestsPayload> pending = parse_pending_requests_payload(reply.value());
  if (pending.ok()) tray.set_pending_count(static_cast<std::uint32_t>(pending.value().requests.size()));
}

}  // namespace quill::ui_lib::tray
