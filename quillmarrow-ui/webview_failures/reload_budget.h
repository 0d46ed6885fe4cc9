// How often the page is reloaded after its renderer ended: at most 3 times
// in any 60 seconds. The reload that would be the fourth is refused once,
// and from then on every one: the page then stays on a static error page.
// Qt-free; UI thread only.
#pragma once

#include <chrono>
#include <deque>

namespace quill::ui_lib::webview_failures {

inline constexpr char kLogTarget[] = "quillmarrow_ui_lib::webview_failures";
inline constexpr std::size_t kMaxReloadsPerWindow = 3;
inline constexpr std::chrono::seconds kReloadWindow{60};

enum class RendererExitAction { Reload, ShowErrorPage, Nothing };

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // What to do about a renderer exit at `now`.
  RendererExitAction on_renderer_exit(Clock::time_point now);

 private:
  std::deque<Clock::time_point> reloads_;
  bool exhausted_ = false;
};

}  // namespace quill::ui_lib::webview_failures
