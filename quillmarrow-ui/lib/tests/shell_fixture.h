// A throw-away machine with the user's folders, the settings store and the
// update manager over it, the tray state and a notifier that records what
// it is asked; the UI-local commands' registry over them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/service_requests.h"
#include "lib/command_registry.h"
#include "lib/command_table.h"
#include "lib/toasts.h"
#include "platform/environment.h"
#include "platform/text.h"
#include "platform/machine_root_scope.h"
#include "platform/test_machine.h"
#include "tray/tray_state.h"
#include "ui_settings/ui_settings_store.h"
#include "updates/update_manager.h"

namespace quill::ui_lib {

class RecordingNotifier final : public Notifier {
 public:
  std::optional<std::string> show(const PreparedToast& toast) override {
    shown.push_back(toast);
    return refusal;
  }
  std::optional<std::string> remove(const std::string& id) override {
    removed.push_back(id);
    return std::nullopt;
  }
  std::vector<PreparedToast> shown;
  std::vector<std::string> removed;
  std::optional<std::string> refusal;
};

// A service that is never connected.
class NoService final : public ServiceRequests {
 public:
  Result<ServiceFrame, std::string> send_request(const std::string&, const std::string&) override {
    return Result<ServiceFrame, std::string>::Fail("Quillmarrow service is not connected.");
  }
  Result<std::string, std::string> call(const std::string&, const std::string&) override {
    return Result<std::string, std::string>::Fail("Quillmarrow service is not connected.");
  }
  ServiceConnectionState connection_state() const override { return {}; }
  void request_reconnect() override {}
};

inline constexpr char16_t kRoaming[] = u"C:\\Users\\alice\\AppData\\Roaming";
inline constexpr char16_t kLocal[] = u"C:\\Users\\alice\\AppData\\Local";
inline constexpr char16_t kSettingsPath[] =
    u"C:\\Users\\alice\\AppData\\Roaming\\com.tallowmere.quillmarrow\\ui-settings.json";

// Sets an environment variable for the fixture's life.
class ScopedVariable {
 public:
  ScopedVariable(std::u16string name, std::u16string value)
      : name_(std::move(name)), old_(platform::GetEnvironmentVariable(name_)) {
    platform::SetEnvironmentVariable(name_, value);
  }
  ~ScopedVariable() {
    if (old_) {
      platform::SetEnvironmentVariable(name_, *old_);
    } else {
      platform::SetEnvironmentVariable(name_, std::nullopt);
    }
  }

 private:
  std::u16string name_;
  std::optional<std::u16string> old_;
};

class ShellFixture {
 public:
  ShellFixture()
      : root_(machine), appData_(u"APPDATA", kRoaming), localAppData_(u"LOCALAPPDATA", kLocal),
        settings(UiSettingsStore::load()), updates(make_update_manager()),
        registry(ui_local_command_entries(UiLocalServices{settings, tray, notifier, updates}), pool) {
    machine.MakeFolder(kRoaming);
    machine.MakeFolder(kLocal);
  }

  // Its events, oldest first.
  std::vector<std::pair<std::string, std::string>> update_events() const { return *updateEvents_; }

  // The settlement of an inline command.
  CallSettlement call(const std::string& name, const std::string& args = "{}") {
    CallSettlement out;
    if (!registry.dispatch(name, args, [&](CallSettlement s) { out = std::move(s); })) {
      out = {false, OutcomeKind::Null, command_not_found(name), {}};
    }
    return out;
  }

  platform::TestMachine machine;

 private:
  quill::testing::MachineRootScope root_;
  ScopedVariable appData_;
  ScopedVariable localAppData_;
  std::shared_ptr<std::vector<std::pair<std::string, std::string>>> updateEvents_ =
      std::make_shared<std::vector<std::pair<std::string, std::string>>>();

  updates::UpdateManager make_update_manager() {
    auto events = updateEvents_;
    return updates::UpdateManager::create(
               {"1.0.4", [events](const std::string& e, const std::string& p) { events->emplace_back(e, p); }, {}, {}})
        .value();
  }

 public:
  UiSettingsStore settings;
  updates::UpdateManager updates;
  Tray tray;
  RecordingNotifier notifier;
  TaskPool pool{1};
  CommandRegistry registry;
};

}  // namespace quill::ui_lib
