// Every command of the registry, in one list: the fifteen UI-local commands
// (inline; four of them read or change the update manager's state), the
// three update commands (tasks: the check, the download and start of the
// installer, the cancellation; each replies with the status, never
// rejects) and the service-backed commands (tasks) of
// service_command_entries(). Qt-free.
#pragma once

#include <vector>

#include "commands/service_requests.h"
#include "lib/command_registry.h"
#include "updates/update_manager.h"

namespace quill::ui_lib {

class Notifier;
class Tray;
class UiSettingsStore;

inline constexpr char kSettingsNotSaved[] = "The client settings could not be saved.";

// What the UI-local commands act on; everything outlives the registry.
struct UiLocalServices {
  UiSettingsStore& settings;
  Tray& tray;
  Notifier& notifier;
  updates::UpdateManager updates;
};

std::vector<CommandEntry> ui_local_command_entries(UiLocalServices services);
std::vector<CommandEntry> update_command_entries(updates::UpdateManager manager);
std::vector<CommandEntry> service_backed_entries(ServiceRequests& service);

// All of them, in that order.
std::vector<CommandEntry> all_command_entries(UiLocalServices services, ServiceRequests& service);

}  // namespace quill::ui_lib
