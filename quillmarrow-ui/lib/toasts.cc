#include "lib/toasts.h"

#include <nlohmann/json.hpp>

#include "lib/toast_icon_cache.h"
#include "logging/file_log.h"
#include "platform/text.h"
#include "tray/tray_state.h"
#include "ui_settings/ui_settings_store.h"

namespace quill::ui_lib {

std::optional<std::string> show_toast(Notifier& notifier, WindowsNotificationRequest request) {
  if (std::optional<std::string> refusal = validate_notification(request)) return refusal;
  std::optional<std::string> icon = choose_toast_icon(request, [](const std::string& png) -> std::optional<std::string> {
    std::optional<std::u16string> path = cache_toast_icon(png);
    if (!path) return std::nullopt;
    return platform::Utf16ToUtf8(*path);
  });
  PreparedToast toast{std::move(request), {}, icon};
  toast.xml = build_toast_xml(toast.request, icon);
  return notifier.show(toast);
}

std::optional<std::string> remove_toast(Notifier& notifier, const std::string& notificationId) {
  if (!is_valid_notification_id(notificationId)) return "Notification id must contain only letters, digits, '-' or '_'.";
  return notifier.remove(notificationId);
}

void show_tray_hint(Notifier& notifier, UiSettingsStore& settings, const Tray& tray) {
  if (settings.get().trayHintShown) return;
  settings.set_tray_hint_shown();
  auto [title, body] = tray.hint_texts();
  WindowsNotificationRequest hint;
  hint.notificationId = kTrayHintId;
  hint.title = std::move(title);
  hint.body = std::move(body);
  if (std::optional<std::string> failed = show_toast(notifier, std::move(hint))) {
    logging::logger(logging::kLibTarget)->warn("Failed to show the notification area hint: {}", *failed);
  }
}

std::string notification_action_payload(const std::string& notificationId, const std::string& actionId) {
  nlohmann::ordered_json payload = {{"notificationId", notificationId}, {"actionId", actionId}};
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool activation_focuses_window(const std::string& actionId) { return actionId == "open" || actionId == "details"; }

}  // namespace quill::ui_lib
