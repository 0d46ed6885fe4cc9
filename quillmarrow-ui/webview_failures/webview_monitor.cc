#include "webview_failures/webview_monitor.h"

#include <memory>

#include <QWebEnginePage>
#include "logging/file_log.h"
#include "webview_failures/reload_budget.h"

namespace quill::ui_lib::webview_failures {

namespace {

constexpr char kErrorPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Quillmarrow</title></head>"
    "<body style=\"font-family:sans-serif;margin:3em\"><h1>Quillmarrow cannot show this window</h1>"
    "<p>Its page stopped several times in a row. Close the window and open Quillmarrow again.</p></body></html>";

const char* status_name(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
      return "normal";
    case QWebEnginePage::AbnormalTerminationStatus:
      return "abnormal";
    case QWebEnginePage::CrashedTerminationStatus:
      return "crashed";
    case QWebEnginePage::KilledTerminationStatus:
      return "killed";
  }
  return "unknown";
}

}  // namespace

void watch_webview(QWebEnginePage* page, const std::string& label,
                   std::function<void(const QString& html)> showStaticPage) {
  auto budget = std::make_shared<ReloadBudget>();
  QObject::connect(page, &QWebEnginePage::renderProcessTerminated, page,
                   [page, label, budget, showStaticPage](QWebEnginePage::RenderProcessTerminationStatus status, int exitCode) {
                     auto log = logging::logger(kLogTarget);
                     log->error("WebView process failure for '{}': kind={} exit_code={}", label, status_name(status),
                                exitCode);
                     if (status == QWebEnginePage::NormalTerminationStatus) return;
                     switch (budget->on_renderer_exit(ReloadBudget::Clock::now())) {
                       case RendererExitAction::Reload:
                         page->triggerAction(QWebEnginePage::Reload);
                         log->info("Reloading '{}' after its WebView renderer exited", label);
                         break;
                       case RendererExitAction::ShowErrorPage:
                         log->error("The WebView renderer of '{}' exited {} times within {} seconds; not reloading again",
                                    label, kMaxReloadsPerWindow + 1, kReloadWindow.count());
                         showStaticPage(QString::fromUtf8(kErrorPage));
                         break;
                       case RendererExitAction::Nothing:
                         break;
                     }
                   });
}

}  // namespace quill::ui_lib::webview_failures
