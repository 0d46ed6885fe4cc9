#include "lib/window_rules.h"

#include <string_view>

namespace quill::ui_lib {

StartPresentation start_presentation(bool startedMinimized, const UiSettings& settings) {
  if (!startedMinimized) return StartPresentation::ShowAndFocus;
  if (settings.closeToTray || settings.minimizeToTray) return StartPresentation::LeaveHidden;
  return StartPresentation::ShowMinimized;
}

CloseFacts close_facts(bool exitRequested, const updates::UpdateManager& updates, bool closeToTray) {
  CloseFacts facts;
  facts.exitRequested = exitRequested;
  facts.installerStarted = updates.installer_started();
  facts.installing = updates.is_installing();
  facts.closeToTray = closeToTray;
  return facts;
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
