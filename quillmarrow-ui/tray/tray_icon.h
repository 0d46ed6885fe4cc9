// The notification-area icon "quillmarrow" and its menu: pending, security,
// a separator, open, a separator, exit. Views from the Tray are applied on
// the UI thread, newest only (TrayViewGate). The left button's release or
// a double click shows the main window; the menu opens on the right button.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>

#include "tray/tray_state.h"

namespace quill::ui_lib::tray {

struct TrayActions {
  std::function<void()> showMainWindow;
  std::function<void()> exit;                     // sets exit_requested and ends the program
  std::function<void(const char* event)> routeTo;  // shows the window and emits the event
};

// The 32 x 32 picture of a status (drawn at start: the emblem in the
// status's colours, an orange dot in the top-right corner when requests wait).
QImage tray_picture(TrayPicture picture);

class TrayIcon final : public QObject {
  Q_OBJECT

 public:
  // Builds the icon (first picture: disconnected) and its menu from the
  // tray's current view, then presents every later view.
  TrayIcon(Tray& tray, TrayActions actions, QObject* parent = nullptr);
  ~TrayIcon() override;

  // The last view applied (tests and the screenshot's check).
  const TrayView& shown() const { return shown_; }

 private:
  void apply(const TrayView& view);

  Tray& tray_;
  TrayActions actions_;
  TrayViewGate gate_;
  QMenu menu_;
  QAction* pending_;
  QAction* security_;
  QAction* open_;
  QAction* exit_;
  QSystemTrayIcon icon_;
  TrayView shown_;
};

}  // namespace quill::ui_lib::tray
