#include "tray/tray_icon.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace quill::ui_lib::tray {

namespace {

struct Palette {
  QColor main, band, light;
  bool dot;
};

Palette palette_of(TrayPicture picture) {
  const QColor blue(0x20A3FF), pink(0xFA157B), blueLight(0xDCE4F9);
  const QColor grey(0x78828D), greyBand(0x98A1AB), greyLight(0xD6DADE);
  const QColor red(0xFF2D2D), darkRed(0xB00020), redLight(0xFFDDE1);
  const QColor amber(0xF59E0B), brown(0xB45309), amberLight(0xFFF0D0);
  switch (picture) {
    case TrayPicture::Connected:
      return {blue, pink, blueLight, false};
    case TrayPicture::ConnectedPending:
      return {blue, pink, blueLight, true};
    case TrayPicture::Disconnected:
      return {grey, greyBand, greyLight, false};
    case TrayPicture::Emergency:
      return {red, darkRed, redLight, false};
    case TrayPicture::EmergencyPending:
      return {red, darkRed, redLight, true};
    case TrayPicture::Attention:
      return {amber, brown, amberLight, false};
    case TrayPicture::AttentionPending:
      return {amber, brown, amberLight, true};
  }
  return {grey, greyBand, greyLight, false};
}

}  // namespace

QImage tray_picture(TrayPicture picture) {
  const Palette colours = palette_of(picture);
  // Painted premultiplied, kept as 16 bits per channel RGBA.
  QImage image(32, 32, QImage::Format_RGBA64_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A quill's shield: upper band, light strip, large lower part.
  QPainterPath shield;
  shield.moveTo(16, 2);
  shield.lineTo(28, 7);
  shield.cubicTo(28, 19, 23, 26, 16, 30);
  shield.cubicTo(9, 26, 4, 19, 4, 7);
  shield.closeSubpath();
  painter.setClipPath(shield);
  painter.fillRect(QRect(0, 0, 32, 11), colours.band);
  painter.fillRect(QRect(0, 11, 32, 3), colours.light);
  painter.fillRect(QRect(0, 14, 32, 18), colours.main);
  painter.setClipping(false);
  if (colours.dot) {
    painter.setBrush(QColor(0xF97316));
    painter.drawEllipse(QRectF(21, 1, 10, 10));
  }
  painter.end();
  return image.convertToFormat(QImage::Format_RGBA64);
}

TrayIcon::TrayIcon(Tray& tray, TrayActions actions, QObject* parent)
    : QObject(parent), tray_(tray), actions_(std::move(actions)) {
  const TrayView first = tray_.current_view();
  pending_ = menu_.addAction(QString::fromStdString(first.pending.text));
  security_ = menu_.addAction(QString::fromStdString(first.security.text));
  menu_.addSeparator();
  open_ = menu_.addAction(QString::fromStdString(first.open));
  menu_.addSeparator();
  exit_ = menu_.addAction(QString::fromStdString(first.exit));
  pending_->setEnabled(false);
  security_->setEnabled(false);
  connect(pending_, &QAction::triggered, this, [this] { actions_.routeTo("tray://open-pending-requests"); });
  connect(security_, &QAction::triggered, this, [this] { actions_.routeTo("tray://open-security-events"); });
  connect(open_, &QAction::triggered, this, [this] { actions_.showMainWindow(); });
  connect(exit_, &QAction::triggered, this, [this] { actions_.exit(); });

  icon_.setIcon(QIcon(QPixmap::fromImage(tray_picture(TrayPicture::Disconnected))));
  icon_.setToolTip(QString::fromStdString(first.tooltip));
  icon_.setContextMenu(&menu_);
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) actions_.showMainWindow();
  });
  icon_.show();

  QPointer<TrayIcon> self(this);
  tray_.set_presenter([self](const TrayView& view) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self, view] { if (self) self->apply(view); }, Qt::QueuedConnection);
  });
  apply(first);
}

TrayIcon::~TrayIcon() { tray_.set_presenter(nullptr); }

void TrayIcon::apply(const TrayView& view) {
  if (!gate_.accept(view)) return;
  shown_ = view;
  icon_.setIcon(QIcon(QPixmap::fromImage(tray_picture(view.picture))));
  icon_.setToolTip(QString::fromStdString(view.tooltip));
  pending_->setText(QString::fromStdString(view.pending.text));
  pending_->setEnabled(view.pending.enabled);
  security_->setText(QString::fromStdString(view.security.text));
  security_->setEnabled(view.security.enabled);
  open_->setText(QString::fromStdString(view.open));
  exit_->setText(QString::fromStdString(view.exit));
}

}  // namespace quill::ui_lib::tray
