#include "commands/service_commands.h"

#include "commands/command_families.h"

namespace quill::ui_lib {

const std::vector<ServiceCommandEntry>& service_command_entries() {
  static const std::vector<ServiceCommandEntry> entries = [] {
    commands::Entries all;
    commands::add_settings_commands(all);
    commands::add_security_commands(all);
    commands::add_app_commands(all);
    commands::add_firewall_commands(all);
    commands::add_traffic_commands(all);
    commands::add_device_commands(all);
    commands::add_connection_commands(all);
    return all;
  }();
  return entries;
}

}  // namespace quill::ui_lib
