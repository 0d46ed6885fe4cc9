// Showing and removing toasts through the desktop's notifier, and the
// one-time hint that the program keeps running in the notification area.
// Qt-free: the notifier is the shell's (desktop notifications over D-Bus).
#pragma once

#include <optional>
#include <string>

#include "lib/notification_request.h"

namespace quill::ui_lib {

class Tray;
class UiSettingsStore;

struct PreparedToast {
  WindowsNotificationRequest request;
  std::string xml;                     // the toast document
  std::optional<std::string> iconPath;  // the cached icon's host-independent Windows path
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows (or replaces, by notification id) a toast; the failure's sentence.
  virtual std::optional<std::string> show(const PreparedToast& toast) = 0;
  virtual std::optional<std::string> remove(const std::string& notificationId) = 0;
};

// Validates, chooses the icon, builds the document and shows it.
std::optional<std::string> show_toast(Notifier& notifier, WindowsNotificationRequest request);
std::optional<std::string> remove_toast(Notifier& notifier, const std::string& notificationId);

// Shows the hint once per settings file: the flag is set (and saved) before
// the toast is tried, so a refused hint is not tried again.
void show_tray_hint(Notifier& notifier, UiSettingsStore& settings, const Tray& tray);

// "notification://action"'s payload: {"notificationId":..,"actionId":..}.
std::string notification_action_payload(const std::string& notificationId, const std::string& actionId);

// Whether an activation brings the main window forward ("open", "details").
bool activation_focuses_window(const std::string& actionId);

}  // namespace quill::ui_lib
