// Watches the page's renderer: every end is logged with its kind; a crash
// or a kill (the renderer exited) reloads the page within the reload budget,
// after which the page shows a static error page and one error line. A
// renderer that ends normally is only logged. UI thread only.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QWebEnginePage;

namespace quill::ui_lib::webview_failures {

// The monitor lives as long as the page; `showStaticPage` puts a document
// of our own in the page.
void watch_webview(QWebEnginePage* page, const std::string& label,
                   std::function<void(const QString& html)> showStaticPage);

}  // namespace quill::ui_lib::webview_failures
