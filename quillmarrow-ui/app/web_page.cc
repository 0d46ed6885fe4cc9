#include "app/web_page.h"

#include "app/command_bridge.h"
#include "logging/file_log.h"

namespace quill::ui_lib {

WebPage::WebPage(QWebEngineProfile* profile, ExternalOpener openExternally, QObject* parent)
    : QWebEnginePage(profile, parent), openExternally_(std::move(openExternally)) {}

void WebPage::show_static_page(const QString& html) {
  staticPagePending_ = true;
  setHtml(html);
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (is_frontend_origin(url)) return true;
  if (staticPagePending_ && isMainFrame && url.scheme() == QLatin1String("data")) {
    staticPagePending_ = false;
    return true;
  }
  // A link to the web is the user's: their browser shows it, not this window.
  const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
  if (web && type == NavigationTypeLinkClicked && openExternally_) openExternally_(url);
  logging::logger(logging::kLibTarget)
      ->warn("Refused a navigation of the {} to another origin: {}", isMainFrame ? "page" : "frame",
             url.toDisplayString().toStdString());
  return false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType) { return nullptr; }

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                       const QString& source) {
  auto log = logging::logger("js");
  const std::string text = message.toStdString() + " (" + source.toStdString() + ":" + std::to_string(line) + ")";
  if (level == ErrorMessageLevel) {
    log->error("{}", text);
  } else if (level == WarningMessageLevel) {
    log->warn("{}", text);
  } else {
    log->info("{}", text);
  }
}

}  // namespace quill::ui_lib
