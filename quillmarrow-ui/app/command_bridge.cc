#include "app/command_bridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QWebEnginePage>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "logging/file_log.h"

namespace quill::ui_lib {

namespace {

constexpr char kWebviewTarget[] = "webview";

QString json_quoted(const std::string& text) {
  return QString::fromStdString(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
      .toBase64()
      .toStdString();
}

}  // namespace

bool is_frontend_origin(const QUrl& url) {
  return url.scheme() == QLatin1String(kFrontendScheme) && url.host() == QLatin1String(kFrontendHost) &&
         url.port() == -1 && url.userInfo().isEmpty();
}

QString bridge_payload(const CallSettlement& settlement) {
  if (settlement.ok && settlement.kind == OutcomeKind::Bytes) {
    return QString::fromStdString(R"({"base64":")" + base64(settlement.bytes) + "\"}");
  }
  return QString::fromStdString(settlement.json);
}

CommandBridge::CommandBridge(const CommandRegistry& registry, QWebEnginePage* page, std::string windowLabel,
                             QObject* parent)
    : QObject(parent), registry_(registry), page_(page), windowLabel_(std::move(windowLabel)) {}

void CommandBridge::invoke(const QString& callId, const QString& name, const QString& argsJson) {
  if (page_.isNull() || windowLabel_ != kMainWindowLabel || !is_frontend_origin(page_->url())) {
    settle(callId, false, json_quoted(kRefusedOrigin));
    return;
  }
  const std::string command = name.toStdString();
  QPointer<CommandBridge> self(this);
  const bool taken = registry_.dispatch(command, argsJson.toStdString(), [self, callId](CallSettlement settlement) {
    const QString payload = bridge_payload(settlement);
    const bool ok = settlement.ok;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, callId, ok, payload] { if (self) Q_EMIT self->settled(callId, ok, payload); }, Qt::QueuedConnection);
  });
  if (!taken) settle(callId, false, QString::fromStdString(command_not_found(command)));
}

void CommandBridge::log(const QString& level, const QString& message) {
  auto logger = logging::logger(kWebviewTarget);
  const std::string text = message.toStdString();
  if (level == QLatin1String("error")) {
    logger->error("{}", text);
  } else if (level == QLatin1String("warn")) {
    logger->warn("{}", text);
  } else {
    logger->info("{}", text);
  }
}

void CommandBridge::emit_event(const std::string& name, const std::string& payloadJson) {
  QPointer<CommandBridge> self(this);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [self, name = QString::fromStdString(name), payload = QString::fromStdString(payloadJson)] {
        if (self) Q_EMIT self->uiEvent(name, payload);
      },
      Qt::QueuedConnection);
}

void CommandBridge::settle(const QString& callId, bool ok, const QString& payload) {
  QPointer<CommandBridge> self(this);
  // Always later, so the page sees every settlement after its call returned.
  QMetaObject::invokeMethod(
      this, [self, callId, ok, payload] { if (self) Q_EMIT self->settled(callId, ok, payload); }, Qt::QueuedConnection);
}

}  // namespace quill::ui_lib
