// One running instance per user: the first start listens on a local socket
// named after the application identifier and the user's local
// application-data folder; a later start connects, asks the running one to
// bring its window forward, and ends. UI thread only.
#pragma once

#include <QLocalServer>
#include <QObject>

#include <functional>
#include <string>

namespace quill::ui_lib {

// The socket name for a user's folder.
QString single_instance_name(const std::string& identifier, const std::u16string& localAppData);

// True when a running instance took the request to come forward.
bool hand_over_to_running_instance(const QString& name);

class SingleInstanceServer final : public QObject {
  Q_OBJECT

 public:
  // Listens (taking over a name a crashed instance left behind); each
  // connection that says "show" runs `onSecondInstance`.
  SingleInstanceServer(const QString& name, std::function<void()> onSecondInstance, QObject* parent = nullptr);

 private:
  QLocalServer server_;
  std::function<void()> onSecondInstance_;
};

}  // namespace quill::ui_lib
