// The one QApplication of the Qt tests (offscreen, web engine without its
// sandbox), made on first use after the program's scheme is registered, and
// a D-Bus session bus of its own started for it (a dbus-daemon child, ended
// by its pid when the tests end).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWebEngineUrlScheme>

#include <functional>
#include <memory>

#include "app/scheme_handler.h"
#include "platform/test_child_process.h"

namespace quill::ui_lib {

inline constexpr char kForeignScheme[] = "elsewhere";

// Ends the session bus when the tests end (the application itself is never
// destroyed: the web engine does not survive being torn down and rebuilt).
class SessionBusEnvironment final : public ::testing::Environment {
 public:
  void TearDown() override { bus.reset(); }
  std::unique_ptr<platform::TestChildProcess> bus;
};

inline QApplication& qt_test_application() {
  static SessionBusEnvironment* environment =
      static_cast<SessionBusEnvironment*>(::testing::AddGlobalTestEnvironment(new SessionBusEnvironment));
  static std::unique_ptr<platform::TestChildProcess>& bus = environment->bus;
  static int argc = 1;
  static char name[] = "quillui_shell_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    bus = std::make_unique<platform::TestChildProcess>(
        "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address=1"});
    const std::optional<std::string> address = bus->ReadLine(10000);
    if (address) qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(*address));
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    register_frontend_scheme();
    QWebEngineUrlScheme foreign(kForeignScheme);
    foreign.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    foreign.setFlags(QWebEngineUrlScheme::SecureScheme);
    QWebEngineUrlScheme::registerScheme(foreign);
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Runs the event loop until `done` or the time is up; `done` at the end.
inline bool process_events_until(const std::function<bool()>& done, int timeoutMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace quill::ui_lib
