#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QLocalSocket>

namespace quill::ui_lib {

namespace {

constexpr char kShowRequest[] = "show\n";
constexpr int kHandOverTimeoutMs = 2000;

}  // namespace

QString single_instance_name(const std::string& identifier, const std::u16string& localAppData) {
  QByteArray key = QByteArray::fromStdString(identifier);
  key += '\n';
  key += QString::fromStdU16String(localAppData).toUtf8();
  return QStringLiteral("quillmarrow-") +
         QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24));
}

bool hand_over_to_running_instance(const QString& name) {
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kHandOverTimeoutMs)) return false;
  socket.write(kShowRequest);
  if (!socket.waitForBytesWritten(kHandOverTimeoutMs)) return false;
  socket.disconnectFromServer();
  return true;
}

SingleInstanceServer::SingleInstanceServer(const QString& name, std::function<void()> onSecondInstance,
                                           QObject* parent)
    : QObject(parent), onSecondInstance_(std::move(onSecondInstance)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_.listen(name)) {
    QLocalServer::removeServer(name);
    server_.listen(name);
  }
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_.nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // Only the one short request is read; anything else is dropped.
        const QByteArray line = peer->read(sizeof kShowRequest);
        if (line == kShowRequest && onSecondInstance_) onSecondInstance_();
        peer->disconnectFromServer();
      });
    }
  });
}

}  // namespace quill::ui_lib
