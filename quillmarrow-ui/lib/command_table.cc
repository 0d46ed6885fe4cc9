#include "lib/command_table.h"

#include <nlohmann/json.hpp>

#include "commands/service_commands.h"
#include "lib/executable_folder.h"
#include "lib/problem_reporter.h"
#include "lib/toasts.h"
#include "lib/user_format_locale.h"
#include "tray/tray_state.h"
#include "ui_settings/ui_settings_store.h"

namespace quill::ui_lib {

namespace {

using json = nlohmann::json;

CommandOutcome nothing_or(const std::optional<std::string>& failure) {
  return failure ? CommandOutcome::Failure(*failure) : CommandOutcome::Nothing();
}

// A setter's reply: the record, unless the file could not be saved.
CommandOutcome settings_reply(const SettingsChange& change) {
  if (change.saveError) return CommandOutcome::Failure(kSettingsNotSaved);
  return CommandOutcome::RecordJson(change.settings.to_json());
}

CommandEntry inline_entry(std::string name, std::vector<ArgSpec> args, OutcomeKind outcome,
                          std::function<CommandOutcome(const CommandArgs&)> body) {
  return {std::move(name), std::move(args), RunMode::Inline, outcome, std::move(body)};
}

}  // namespace

std::vector<CommandEntry> ui_local_command_entries(UiLocalServices s) {
  const ArgSpec enabled{"enabled", ArgType::Boolean};
  std::vector<CommandEntry> entries;
  entries.push_back(inline_entry("get_ui_settings", {}, OutcomeKind::Record, [s](const CommandArgs&) {
    return CommandOutcome::RecordJson(s.settings.get().to_json());
  }));
  entries.push_back(inline_entry("set_close_to_tray", {enabled}, OutcomeKind::Record, [s](const CommandArgs& a) {
    return settings_reply(s.settings.set_close_to_tray(a.boolean("enabled")));
  }));
  entries.push_back(inline_entry("set_minimize_to_tray", {enabled}, OutcomeKind::Record, [s](const CommandArgs& a) {
    return settings_reply(s.settings.set_minimize_to_tray(a.boolean("enabled")));
  }));
  entries.push_back(inline_entry("set_run_on_startup", {enabled}, OutcomeKind::Record, [s](const CommandArgs& a) {
    return settings_reply(s.settings.set_run_on_startup(a.boolean("enabled")));
  }));
  entries.push_back(inline_entry("set_tray_labels", {{"labels", ArgType::Record, "TrayLabels"}}, OutcomeKind::Null,
                                 [s](const CommandArgs& a) {
                                   s.tray.set_labels(TrayLabels::from_json(json::parse(a.text("labels"))));
                                   return CommandOutcome::Nothing();
                                 }));
  entries.push_back(inline_entry("set_tray_security_count", {{"count", ArgType::UInt32}}, OutcomeKind::Null,
                                 [s](const CommandArgs& a) {
                                   s.tray.set_security_count(a.uint32("count"));
                                   return CommandOutcome::Nothing();
                                 }));
  entries.push_back(inline_entry(
      "show_windows_notification", {{"request", ArgType::Record, "WindowsNotificationRequest"}}, OutcomeKind::Null,
      [s](const CommandArgs& a) {
        return nothing_or(show_toast(s.notifier, WindowsNotificationRequest::from_json(json::parse(a.text("request")))));
      }));
  entries.push_back(inline_entry("remove_windows_notification", {{"notificationId", ArgType::Text}}, OutcomeKind::Null,
                                 [s](const CommandArgs& a) { return nothing_or(remove_toast(s.notifier, a.text("notificationId"))); }));
  entries.push_back(inline_entry("launch_problem_reporter", {{"request", ArgType::Record, "ProblemReportRequest"}},
                                 OutcomeKind::Null, [](const CommandArgs& a) {
                                   std::optional<ProblemReportRequest> request;
                                   if (std::optional<std::string> text = a.optional_text("request")) {
                                     request = ProblemReportRequest::from_json(json::parse(*text));
                                   }
                                   return nothing_or(spawn_problem_reporter(request));
                                 }));
  entries.push_back(inline_entry("open_executable_folder", {{"path", ArgType::Text}}, OutcomeKind::Null,
                                 [](const CommandArgs& a) { return nothing_or(open_executable_folder(a.text("path"))); }));
  entries.push_back(inline_entry("get_user_format_locale", {}, OutcomeKind::Record, [](const CommandArgs&) {
    return CommandOutcome::RecordJson(user_format_locale_json());
  }));
  entries.push_back(inline_entry("get_update_status", {}, OutcomeKind::Record, [s](const CommandArgs&) {
    return CommandOutcome::RecordJson(s.updates.status().to_json());
  }));
  entries.push_back(inline_entry("set_automatic_update_checks", {enabled}, OutcomeKind::Record, [s](const CommandArgs& a) {
    return CommandOutcome::RecordJson(s.updates.set_automatic_checks(a.boolean("enabled")).to_json());
  }));
  entries.push_back(inline_entry("set_include_beta_updates", {enabled}, OutcomeKind::Record, [s](const CommandArgs& a) {
    return CommandOutcome::RecordJson(s.updates.set_include_beta_updates(a.boolean("enabled")).to_json());
  }));
  entries.push_back(inline_entry("open_update_release_notes", {}, OutcomeKind::Null,
                                 [s](const CommandArgs&) { return nothing_or(s.updates.open_release_notes()); }));
  return entries;
}

std::vector<CommandEntry> update_command_entries(updates::UpdateManager manager) {
  const auto task = [](const char* name, std::function<updates::UpdateStatus()> run) {
    return CommandEntry{name, {}, RunMode::Task, OutcomeKind::Record,
                        [run](const CommandArgs&) { return CommandOutcome::RecordJson(run().to_json()); }};
  };
  return {
      task("check_for_updates", [manager] { return manager.check(true); }),
      task("download_and_install_update", [manager] { return manager.download_and_install(); }),
      task("cancel_update_download", [manager] { return manager.cancel_download(); }),
  };
}

std::vector<CommandEntry> service_backed_entries(ServiceRequests& service) {
  std::vector<CommandEntry> entries;
  for (const ServiceCommandEntry& entry : service_command_entries()) {
    ServiceCommandBody body = entry.body;
    entries.push_back({entry.name, entry.args, RunMode::Task, entry.outcome,
                       [body, &service](const CommandArgs& args) { return body(service, args); }});
  }
  return entries;
}

std::vector<CommandEntry> all_command_entries(UiLocalServices services, ServiceRequests& service) {
  std::vector<CommandEntry> entries = ui_local_command_entries(services);
  for (std::vector<CommandEntry> more : {update_command_entries(services.updates), service_backed_entries(service)}) {
    entries.insert(entries.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return entries;
}

}  // namespace quill::ui_lib
