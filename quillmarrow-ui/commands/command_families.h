// The service-backed commands by family; service_command_entries() joins
// them in this order.
#pragma once

#include <vector>

#include "commands/service_commands.h"

namespace quill::ui_lib::commands {

using Entries = std::vector<ServiceCommandEntry>;

// Service settings, address-name settings, discovery settings and routers.
void add_settings_commands(Entries& entries);
// Security events and overview, blocked activity, background patterns.
void add_security_commands(Entries& entries);
// Applications and their firewall policy, user names.
void add_app_commands(Entries& entries);
// Firewall approvals, requests, grants and the emergency stop.
void add_firewall_commands(Entries& entries);
// Realtime, overview and statistics traffic, address names.
void add_traffic_commands(Entries& entries);
// Local devices.
void add_device_commands(Entries& entries);
// The connection to the service itself: no request is sent.
void add_connection_commands(Entries& entries);

}  // namespace quill::ui_lib::commands
