#include "lib/window_rules.h"

#include <string_view>

namespace quill::ui_lib {

StartPresentation start_presentation(bool startedMinimized, const UiSettings& settings) {
  if (!startedMinimized) return StartPresentation::ShowAndFocus;
  if (settings.closeToTray || settings.minimizeToTray) return StartPresentation::LeaveHidden;
  return StartPresentation::ShowMinimized;
}

CloseDecision decide_close(const CloseFacts& facts) {
  if (facts.exitRequested || facts.installerStarted) return CloseDecision::Proceed;
  if (facts.installing) return CloseDecision::Prevent;
  if (facts.closeToTray) return CloseDecision::HideToTray;
  return CloseDecision::Proceed;
}

bool hide_on_minimize(bool minimizeToTray, bool installing, bool minimized) {
  return minimizeToTray && !installing && minimized;
}

bool started_minimized(int argc, const char* const* argv) {
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--minimized") return true;
  }
  return false;
}

}  // namespace quill::ui_lib
