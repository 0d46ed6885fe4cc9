#include "app/scheme_handler.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/app_context.h"

namespace quill::ui_lib {

void register_frontend_scheme() {
  QWebEngineUrlScheme scheme(kFrontendScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

std::string with_content_security_policy(const std::string& document, const std::string& policy) {
  std::string escaped;
  for (char c : policy) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  const std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">";
  const std::size_t head = document.find("<head>");
  if (head == std::string::npos) return meta + document;
  std::string out = document;
  out.insert(head + 6, meta);
  return out;
}

FrontendSchemeHandler::FrontendSchemeHandler(std::span<const EmbeddedFile> files, std::string policy, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), files_(files), policy_(std::move(policy)) {}

void FrontendSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kFrontendHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
  std::optional<ServedFile> served = resolve_frontend_request(files_, std::string_view(path.data(), path.size()));
  if (!served) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  if (served->contentType == "text/html") served->content = with_content_security_policy(served->content, policy_);
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray::fromStdString(served->content));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(served->contentType), buffer);
}

}  // namespace quill::ui_lib
