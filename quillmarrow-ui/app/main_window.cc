#include "app/main_window.h"

#include <QCloseEvent>
#include <QTimer>

namespace quill::ui_lib {

MainWindow::MainWindow(const WindowConfig& config, std::function<CloseDecision()> onClose,
                       std::function<bool(bool minimized)> onMinimized, std::function<void()> onHiddenToTray)
    : onClose_(std::move(onClose)), onMinimized_(std::move(onMinimized)), onHiddenToTray_(std::move(onHiddenToTray)) {
  setObjectName(QString::fromStdString(config.label));
  setWindowTitle(QString::fromStdString(config.title));
  resize(config.width, config.height);
  setMinimumSize(config.minWidth, config.minHeight);
}

void MainWindow::bring_forward() {
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  switch (onClose_()) {
    case CloseDecision::Proceed:
      event->accept();
      return;
    case CloseDecision::Prevent:
      event->ignore();
      return;
    case CloseDecision::HideToTray:
      event->ignore();
      hide();
      if (onHiddenToTray_) onHiddenToTray_();
      return;
  }
}

void MainWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // Hiding inside the state change confuses some window managers.
  if (onMinimized_(isMinimized())) QTimer::singleShot(0, this, &QWidget::hide);
}

}  // namespace quill::ui_lib
