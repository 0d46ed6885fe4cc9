#include "app/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QVariantMap>

#include "platform/volumes.h"
#include "platform/text.h"

namespace quill::ui_lib {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

QDBusMessage call(const char* method) { return QDBusMessage::createMethodCall(kService, kPath, kInterface, method); }

// The icon's host file for the notification server.
QString icon_location(const std::optional<std::string>& iconPath) {
  if (!iconPath) return {};
  std::optional<std::string> host = platform::VolumeTable::Current().ToHostPath(platform::Utf8ToUtf16(*iconPath));
  return host ? QString::fromStdString(*host) : QString();
}

}  // namespace

DesktopNotifier::DesktopNotifier(ActionHandler onAction, QObject* parent)
    : QObject(parent), onAction_(std::move(onAction)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  bus.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(on_action_invoked(uint, QString)));
  bus.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(on_closed(uint, uint)));
}

std::optional<std::string> DesktopNotifier::show(const PreparedToast& toast) {
  const WindowsNotificationRequest& r = toast.request;
  QString body = QString::fromStdString(r.subtitle);
  if (!r.body.empty()) body += (body.isEmpty() ? "" : "\n") + QString::fromStdString(r.body);
  if (r.attribution) body += "\n" + QString::fromStdString(*r.attribution);
  QStringList actions{QStringLiteral("default"), QStringLiteral("Open")};
  for (const WindowsNotificationAction& action : r.actions) {
    actions << QString::fromStdString(action.actionId) << QString::fromStdString(action.title);
  }
  QVariantMap hints;
  hints["urgency"] = QVariant::fromValue<uchar>(r.preExpanded ? 2 : 1);
  if (r.preExpanded) hints["suppress-sound"] = true;
  hints["x-quillmarrow-document"] = QString::fromStdString(toast.xml);
  auto found = serverIds_.find(r.notificationId);
  const uint replaces = found == serverIds_.end() ? 0 : found->second;
  QDBusMessage message = call("Notify");
  message << QStringLiteral("Quillmarrow") << replaces << icon_location(toast.iconPath)
          << QString::fromStdString(r.title) << body << actions << hints << int(-1);
  QDBusReply<uint> reply = QDBusConnection::sessionBus().call(message);
  if (!reply.isValid()) return "Failed to show Windows notification: " + reply.error().message().toStdString();
  serverIds_[r.notificationId] = reply.value();
  return std::nullopt;
}

std::optional<std::string> DesktopNotifier::remove(const std::string& notificationId) {
  auto found = serverIds_.find(notificationId);
  if (found == serverIds_.end()) return std::nullopt;  // nothing of ours is shown under it
  QDBusMessage message = call("CloseNotification");
  message << found->second;
  QDBusReply<void> reply = QDBusConnection::sessionBus().call(message);
  if (!reply.isValid()) return "Failed to remove the notification: " + reply.error().message().toStdString();
  serverIds_.erase(found);
  return std::nullopt;
}

void DesktopNotifier::on_action_invoked(uint id, const QString& actionKey) {
  for (const auto& [notificationId, serverId] : serverIds_) {
    if (serverId != id) continue;
    const std::string action = actionKey.isEmpty() || actionKey == "default" ? "open" : actionKey.toStdString();
    if (onAction_) onAction_(notificationId, action);
    return;
  }
}

void DesktopNotifier::on_closed(uint id, uint) {
  for (auto it = serverIds_.begin(); it != serverIds_.end(); ++it) {
    if (it->second == id) {
      serverIds_.erase(it);
      return;
    }
  }
}

}  // namespace quill::ui_lib
