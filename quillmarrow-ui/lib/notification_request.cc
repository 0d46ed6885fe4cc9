#include "lib/notification_request.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "lib/security_icon.h"
#include "lib/text_limits.h"

namespace quill::ui_lib {

namespace {

constexpr std::size_t kMaxActions = 5;
constexpr std::size_t kMaxTextCharacters = 1024;
constexpr std::size_t kMaxIdBytes = 128;
constexpr std::size_t kMaxBase64Bytes = 8 * 1024 * 1024;
constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

constexpr RecordField kRequestFields[] = {
    {"notificationId", FieldKind::Text},        {"title", FieldKind::Text},
    {"subtitle", FieldKind::Text},              {"body", FieldKind::Text},
    {"attribution", FieldKind::NullableText},   {"preExpanded", FieldKind::BooleanDefaultFalse},
    {"iconDataUrl", FieldKind::NullableText},   {"iconName", FieldKind::NullableText},
    {"actions", FieldKind::ActionList},
};
constexpr RecordField kActionFields[] = {
    {"actionId", FieldKind::Text}, {"title", FieldKind::Text}, {"style", FieldKind::NullableText}};

std::optional<std::string> optional_text(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

bool fits(const std::string& text) { return unicode_length(text) <= kMaxTextCharacters; }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::span<const RecordField> notification_request_fields() { return kRequestFields; }
std::span<const RecordField> notification_action_fields() { return kActionFields; }

WindowsNotificationRequest WindowsNotificationRequest::from_json(const nlohmann::json& object) {
  WindowsNotificationRequest request;
  request.notificationId = object.at("notificationId").get<std::string>();
  request.title = object.at("title").get<std::string>();
  request.subtitle = object.at("subtitle").get<std::string>();
  request.body = object.at("body").get<std::string>();
  request.attribution = optional_text(object.at("attribution"));
  request.preExpanded = object.at("preExpanded").get<bool>();
  request.iconDataUrl = optional_text(object.at("iconDataUrl"));
  request.iconName = optional_text(object.at("iconName"));
  for (const nlohmann::json& action : object.at("actions")) {
    request.actions.push_back({action.at("actionId").get<std::string>(), action.at("title").get<std::string>(),
                               optional_text(action.at("style"))});
  }
  return request;
}

bool is_valid_notification_id(const std::string& id) {
  if (id.empty() || id.size() > kMaxIdBytes) return false;
  for (char c : id) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    if (!allowed) return false;
  }
  return true;
}

std::optional<std::string> validate_notification(const WindowsNotificationRequest& request) {
  if (!is_valid_notification_id(request.notificationId)) {
    return "Notification id must contain only letters, digits, '-' or '_'.";
  }
  if (request.actions.size() > kMaxActions) {
    return fmt::format("A Windows notification binds at most {} actions; this one has {}.", kMaxActions,
                       request.actions.size());
  }
  if (!fits(request.title) || !fits(request.subtitle) || !fits(request.body) ||
      (request.attribution && !fits(*request.attribution))) {
    return "Notification text is too long.";
  }
  for (const WindowsNotificationAction& action : request.actions) {
    if (!is_valid_notification_id(action.actionId) || !fits(action.title)) return "Notification action is invalid.";
  }
  if (request.iconName && *request.iconName != "security") return "Notification icon name is invalid.";
  return std::nullopt;
}

std::string escape_toast_xml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string build_toast_xml(const WindowsNotificationRequest& request, const std::optional<std::string>& iconPath) {
  std::string xml = R"(<toast launch="open" useButtonStyle="true")";
  xml += request.preExpanded ? R"( scenario="reminder")" : R"( duration="long")";
  xml += R"(><visual><binding template="ToastGeneric">)";
  if (iconPath) {
    xml += R"(<image placement="appLogoOverride" src="file:///)" + escape_toast_xml(*iconPath) + R"(" alt=")" +
           escape_toast_xml(request.subtitle) + R"("/>)";
  }
  xml += "<text>" + escape_toast_xml(request.title) + "</text>";
  xml += "<text>" + escape_toast_xml(request.subtitle) + "</text>";
  xml += "<text>" + escape_toast_xml(request.body) + "</text>";
  if (request.attribution) xml += R"(<text placement="attribution">)" + escape_toast_xml(*request.attribution) + "</text>";
  xml += "</binding></visual>";
  if (request.preExpanded) xml += R"(<audio silent="true"/>)";
  xml += "<actions>";
  for (const WindowsNotificationAction& action : request.actions) {
    std::string style;
    if (action.style == "critical") style = R"( hint-buttonStyle="Critical")";
    if (action.style == "success") style = R"( hint-buttonStyle="Success")";
    xml += R"(<action content=")" + escape_toast_xml(action.title) + R"(" arguments=")" +
           escape_toast_xml(action.actionId) + R"(" activationType="foreground")" + style + "/>";
  }
  xml += "</actions></toast>";
  return xml;
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int value = base64_value(text[i]);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {  // one "=": 18 bits, 2 spare
    if (bits & 0x3) return std::nullopt;
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (count == 2) {  // "==": 12 bits, 4 spare
    if (bits & 0xF) return std::nullopt;
    out += static_cast<char>(bits >> 4);
  } else if (count != 0) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> png_from_data_url(const std::string& url) {
  if (!url.starts_with(kDataUrlPrefix)) return std::nullopt;
  const std::string_view encoded = std::string_view(url).substr(kDataUrlPrefix.size());
  if (encoded.size() > kMaxBase64Bytes) return std::nullopt;
  return decode_base64_strict(encoded);
}

std::optional<std::string> choose_toast_icon(
    const WindowsNotificationRequest& request,
    const std::function<std::optional<std::string>(const std::string& png)>& cache) {
  if (request.iconDataUrl) {
    if (std::optional<std::string> png = png_from_data_url(*request.iconDataUrl)) {
      if (std::optional<std::string> path = cache(*png)) return path;
    }
  }
  if (request.iconName == "security") return cache(security_icon_png());
  return std::nullopt;
}

}  // namespace quill::ui_lib
