// The object the frontend reaches through QWebChannel (as "bridge"):
//   invoke(callId, name, argsJson)  a command call; settled later through
//     the signal settled(callId, ok, payload): ok true resolves with payload
//     (JSON text; for a bytes outcome {"base64": "..."}), ok false rejects
//     with payload (a JSON string)
//   log(level, message)  one record of the log plug-in, target "webview"
//   the signal uiEvent(name, payloadJson) carries every UI event.
// QWebChannel turns bytes into strings and numbers into doubles, so
// everything crosses as JSON text. Calls are taken only while the page
// shows the embedded frontend's origin in the window "main"; any other
// origin's call is rejected unread. UI thread only; settled and uiEvent may
// be raised from any thread (queued to the UI thread).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>

#include "lib/command_registry.h"

class QWebEnginePage;

namespace quill::ui_lib {

inline constexpr char kRefusedOrigin[] = "Commands are accepted only from the Quillmarrow window.";

// True for the embedded frontend's origin, quillmarrow://app.
bool is_frontend_origin(const QUrl& url);

// The settlement as the bridge's payload.
QString bridge_payload(const CallSettlement& settlement);

class CommandBridge final : public QObject {
  Q_OBJECT

 public:
  // `registry` outlives the bridge; `page` is the page whose origin calls
  // are checked against; `windowLabel` names its window.
  CommandBridge(const CommandRegistry& registry, QWebEnginePage* page, std::string windowLabel,
                QObject* parent = nullptr);

  Q_INVOKABLE void invoke(const QString& callId, const QString& name, const QString& argsJson);
  Q_INVOKABLE void log(const QString& level, const QString& message);

  // Emits a UI event from any thread.
  void emit_event(const std::string& name, const std::string& payloadJson);

 Q_SIGNALS:
  void settled(const QString& callId, bool ok, const QString& payload);
  void uiEvent(const QString& name, const QString& payloadJson);

 private:
  void settle(const QString& callId, bool ok, const QString& payload);

  const CommandRegistry& registry_;
  QPointer<QWebEnginePage> page_;
  std::string windowLabel_;
};

}  // namespace quill::ui_lib
