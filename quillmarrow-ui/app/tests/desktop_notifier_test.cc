// Toasts as desktop notifications: a notification server of the test's own
// on the session bus receives them, replaces one by its id, closes it, and
// its activations come back as the program's action events.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QObject>
#include <QThread>
#include <QVariantMap>

#include "app/desktop_notifier.h"
#include "app/tests/qt_test_application.h"
#include "lib/tests/shell_fixture.h"

namespace quill::ui_lib {
namespace {

constexpr char kPath[] = "/org/freedesktop/Notifications";

class FakeNotificationServer final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    uint replaces;
    QString icon, summary, body;
    QStringList actions;
    QString document;
  };
  std::vector<Shown> shown;
  std::vector<uint> closed;

 public Q_SLOTS:
  uint Notify(const QString&, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int) {
    shown.push_back({replaces, icon, summary, body, actions, hints.value("x-quillmarrow-document").toString()});
    return replaces != 0 ? replaces : static_cast<uint>(shown.size() + 40);
  }
  void CloseNotification(uint id) { closed.push_back(id); }

 Q_SIGNALS:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);
};

class DesktopNotifications : public ::testing::Test {
 protected:
  // The server has a connection and a thread of its own, as a real one
  // would: the program's calls block until it answers.
  DesktopNotifications() {
    context_.moveToThread(&serverThread_);
    serverThread_.start();
    in_server_thread([this] {
      server_ = new FakeNotificationServer;
      QDBusConnection bus = server_bus();
      EXPECT_TRUE(bus.isConnected());
      EXPECT_TRUE(bus.registerService("org.freedesktop.Notifications"));
      EXPECT_TRUE(bus.registerObject(kPath, server_, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    });
    // As on a desktop, the server owns its name before the program starts.
    notifier_ = std::make_unique<DesktopNotifier>(
        [this](const std::string& id, const std::string& action) { actions_.emplace_back(id, action); });
  }
  ~DesktopNotifications() override {
    notifier_.reset();
    in_server_thread([this] {
      server_bus().unregisterObject(kPath);
      server_bus().unregisterService("org.freedesktop.Notifications");
      delete server_;
    });
    serverThread_.quit();
    serverThread_.wait();
  }
  static QDBusConnection server_bus() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, "fake-notification-server");
  }
  // Runs `work` in the server's thread and waits for it (which also makes
  // the server's records safe to read afterwards).
  void in_server_thread(const std::function<void()>& work) {
    QMetaObject::invokeMethod(&context_, work, Qt::BlockingQueuedConnection);
  }
  FakeNotificationServer& server() {
    in_server_thread([] {});
    return *server_;
  }

  QApplication& app_ = qt_test_application();
  ShellFixture shell_;
  QThread serverThread_;
  QObject context_;
  FakeNotificationServer* server_ = nullptr;  // lives in serverThread_
  std::vector<std::pair<std::string, std::string>> actions_;
  std::unique_ptr<DesktopNotifier> notifier_;
};

WindowsNotificationRequest request() {
  WindowsNotificationRequest r;
  r.notificationId = "firewall-7";
  r.title = "Connection request";
  r.subtitle = "asker.exe";
  r.body = "wants to reach 198.51.100.7";
  r.iconName = "security";
  r.actions = {{"allow", "Allow", "success"}, {"details", "Details", std::nullopt}};
  return r;
}

TEST_F(DesktopNotifications, AToastIsShownReplacedByItsIdAndClosed) {
  ASSERT_EQ(show_toast(*notifier_, request()), std::nullopt);
  ASSERT_EQ(show_toast(*notifier_, request()), std::nullopt);
  ASSERT_EQ(server().shown.size(), 2u);
  const FakeNotificationServer::Shown& first = server().shown[0];
  EXPECT_EQ(first.replaces, 0u);
  EXPECT_EQ(first.summary.toStdString(), "Connection request");
  EXPECT_EQ(first.body.toStdString(), "asker.exe\nwants to reach 198.51.100.7");
  EXPECT_EQ(first.actions, QStringList({"default", "Open", "allow", "Allow", "details", "Details"}));
  EXPECT_TRUE(first.icon.endsWith(".png")) << first.icon.toStdString();
  EXPECT_TRUE(first.document.startsWith("<toast launch=\"open\""));
  EXPECT_EQ(server().shown[1].replaces, 41u);
  ASSERT_EQ(remove_toast(*notifier_, "firewall-7"), std::nullopt);
  EXPECT_EQ(server().closed, std::vector<uint>{41});
}

TEST_F(DesktopNotifications, ActivationsComeBackAsActions) {
  ASSERT_EQ(show_toast(*notifier_, request()), std::nullopt);
  in_server_thread([this] {
    Q_EMIT server_->ActionInvoked(41, "default");
    Q_EMIT server_->ActionInvoked(41, "allow");
    Q_EMIT server_->ActionInvoked(999, "allow");  // not ours
  });
  ASSERT_TRUE(process_events_until([&] { return actions_.size() >= 2; }, 5000));
  process_events_until([] { return false; }, 200);
  EXPECT_EQ(actions_, (std::vector<std::pair<std::string, std::string>>{{"firewall-7", "open"}, {"firewall-7", "allow"}}));
  EXPECT_TRUE(activation_focuses_window("open"));
  EXPECT_TRUE(activation_focuses_window("details"));
  EXPECT_FALSE(activation_focuses_window("allow"));
}

}  // namespace
}  // namespace quill::ui_lib

#include "desktop_notifier_test.moc"
