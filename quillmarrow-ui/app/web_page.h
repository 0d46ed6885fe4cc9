// The page of the window "main": it stays on the embedded frontend's origin.
// A navigation to any other origin is refused; a link the user follows to
// an http(s) address opens in the default browser instead. New windows are
// refused. A renderer that ends is reported to the failure monitor.
#pragma once

#include <QWebEnginePage>

#include <functional>

namespace quill::ui_lib {

class WebPage final : public QWebEnginePage {
  Q_OBJECT

 public:
  using ExternalOpener = std::function<void(const QUrl&)>;
  WebPage(QWebEngineProfile* profile, ExternalOpener openExternally, QObject* parent = nullptr);

  // Replaces the page with a static document of our own (no script runs).
  void show_static_page(const QString& html);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;

 private:
  ExternalOpener openExternally_;
  bool staticPagePending_ = false;
};

}  // namespace quill::ui_lib
