// The window "main": the web view of the frontend, 1180 x 760, at least
// 900 x 600, created hidden. A close request asks `onClose` whether to
// proceed, stay or hide; a minimize asks `onMinimized` whether to hide.
// UI thread only.
#pragma once

#include <QWebEngineView>

#include <functional>

#include "app/app_context.h"
#include "lib/window_rules.h"

namespace quill::ui_lib {

class MainWindow final : public QWebEngineView {
  Q_OBJECT

 public:
  MainWindow(const WindowConfig& config, std::function<CloseDecision()> onClose, std::function<bool(bool minimized)> onMinimized,
             std::function<void()> onHiddenToTray);

  // Unminimize, show and focus.
  void bring_forward();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::function<CloseDecision()> onClose_;
  std::function<bool(bool minimized)> onMinimized_;
  std::function<void()> onHiddenToTray_;
};

}  // namespace quill::ui_lib
