// Toasts as desktop notifications over D-Bus (org.freedesktop.Notifications
// on the session bus): title as summary, subtitle, body and attribution as
// the body, the cached icon as its image, "default" and one action per
// button. A notification id maps to the server's number, so a repeated id
// replaces its toast and remove closes it. An activation emits
// "notification://action" ("default" is "open") and brings the window
// forward for "open" and "details". UI thread only.
#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <string>

#include "lib/toasts.h"

namespace quill::ui_lib {

class DesktopNotifier final : public QObject, public Notifier {
  Q_OBJECT

 public:
  using ActionHandler = std::function<void(const std::string& notificationId, const std::string& actionId)>;
  explicit DesktopNotifier(ActionHandler onAction, QObject* parent = nullptr);

  std::optional<std::string> show(const PreparedToast& toast) override;
  std::optional<std::string> remove(const std::string& notificationId) override;

 private Q_SLOTS:
  void on_action_invoked(uint id, const QString& actionKey);
  void on_closed(uint id, uint reason);

 private:
  ActionHandler onAction_;
  std::map<std::string, uint> serverIds_;  // notification id -> server's number
};

}  // namespace quill::ui_lib
