// The main window's rules, as decisions the shell then carries out: how the
// set-up presents the window, what a close request does and whether a
// minimize hides it. Qt-free.
#pragma once

#include "ui_settings/ui_settings_store.h"
#include "updates/update_manager.h"

namespace quill::ui_lib {

enum class StartPresentation { ShowAndFocus, LeaveHidden, ShowMinimized };

// From "--minimized" and the settings read at set-up.
StartPresentation start_presentation(bool startedMinimized, const UiSettings& settings);

enum class CloseDecision { Proceed, Prevent, HideToTray };

struct CloseFacts {
  bool exitRequested = false;    // the tray's Exit was chosen
  bool installerStarted = false; // the update installer runs
  bool installing = false;       // an update downloads, verifies or awaits elevation
  bool closeToTray = true;
};

// The facts of a close request, with the installer and install phase read
// from the update manager (which takes its lock for each).
CloseFacts close_facts(bool exitRequested, const updates::UpdateManager& updates, bool closeToTray);

// The first rule that applies: Exit, a started installer, an installation
// in progress, closeToTray, otherwise the close proceeds.
CloseDecision decide_close(const CloseFacts& facts);

// A minimize hides the window when minimizeToTray is on and no update is
// being installed.
bool hide_on_minimize(bool minimizeToTray, bool installing, bool minimized);

// True when any argument equals "--minimized" exactly.
bool started_minimized(int argc, const char* const* argv);

}  // namespace quill::ui_lib
