// Toast notifications as the frontend asks for them: the request record,
// its checks with their fixed sentences, the choice of the icon and the
// toast document (one line of XML, built piece by piece). Qt-free.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/record_readers.h"

namespace quill::ui_lib {

inline constexpr char kNotificationGroup[] = "quillmarrow";
inline constexpr char kTrayHintId[] = "tray-hint";

struct WindowsNotificationAction {
  std::string actionId;
  std::string title;
  std::optional<std::string> style;
};

struct WindowsNotificationRequest {
  std::string notificationId;
  std::string title;
  std::string subtitle;
  std::string body;
  std::optional<std::string> attribution;
  bool preExpanded = false;
  std::optional<std::string> iconDataUrl;
  std::optional<std::string> iconName;
  std::vector<WindowsNotificationAction> actions;

  // From the reader's object form.
  static WindowsNotificationRequest from_json(const nlohmann::json& object);
};

std::span<const RecordField> notification_request_fields();
std::span<const RecordField> notification_action_fields();

// 1 to 128 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_notification_id(const std::string& id);

// The checks in order; the first failing one's sentence.
std::optional<std::string> validate_notification(const WindowsNotificationRequest& request);

// &, ', ", <, > as entities, in that order.
std::string escape_toast_xml(const std::string& text);

// The toast document; `iconPath` is the chosen icon's file, if any.
std::string build_toast_xml(const WindowsNotificationRequest& request, const std::optional<std::string>& iconPath);

// Strict standard Base64 (RFC 4648 section 4): padding exactly as the length
// needs, no white space, zero spare bits. Nothing for anything else.
std::optional<std::string> decode_base64_strict(std::string_view text);

// The PNG bytes of a "data:image/png;base64," URL within the limits.
std::optional<std::string> png_from_data_url(const std::string& url);

// The icon: the data URL's image when it is usable and caches, else the
// built-in "security" image when named, else none. `cache` stores bytes
// and returns the file's path.
std::optional<std::string> choose_toast_icon(
    const WindowsNotificationRequest& request,
    const std::function<std::optional<std::string>(const std::string& png)>& cache);

}  // namespace quill::ui_lib
