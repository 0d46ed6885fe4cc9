// The two listeners that feed the tray from the service connection's UI
// events, and the refreshes that ask the service for the emergency stop and
// the pending requests. Qt-free; the listeners run on the client's threads,
// the refreshes on the task pool.
#pragma once

#include <string>

#include "commands/service_requests.h"
#include "lib/task_pool.h"
#include "tray/tray_state.h"

namespace quill::ui_lib::tray {

struct TrayFeed {
  Tray& tray;
  ServiceRequests& service;
  TaskPool& pool;
};

// "service://connection-state": sets connected; a connected state starts a
// full refresh.
void on_connection_state_event(const TrayFeed& feed, const std::string& payload);
// "service://event": "firewall.pending_changed" sets the pending count;
// "state.changed" of domain "firewall" with no keys or "emergencyStop"
// starts an emergency-stop refresh.
void on_service_event(const TrayFeed& feed, const std::string& payload);

// The refreshes themselves (the listeners spawn them on the pool).
void refresh_emergency_stop(Tray& tray, ServiceRequests& service);
void refresh_tray_state(Tray& tray, ServiceRequests& service);

}  // namespace quill::ui_lib::tray
