#include "webview_failures/reload_budget.h"

namespace quill::ui_lib::webview_failures {

RendererExitAction ReloadBudget::on_renderer_exit(Clock::time_point now) {
  if (exhausted_) return RendererExitAction::Nothing;
  while (!reloads_.empty() && now - reloads_.front() >= kReloadWindow) reloads_.pop_front();
  if (reloads_.size() >= kMaxReloadsPerWindow) {
    // A renderer that keeps dying would otherwise reload forever.
    exhausted_ = true;
    return RendererExitAction::ShowErrorPage;
  }
  reloads_.push_back(now);
  return RendererExitAction::Reload;
}

}  // namespace quill::ui_lib::webview_failures
