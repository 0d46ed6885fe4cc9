// The notification-area icon in Qt: its pictures, and views applied newest
// first only. Pictures: <build>/test-artifacts/tray/pictures.png.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include "app/tests/qt_test_application.h"
#include "tray/tray_icon.h"

namespace quill::ui_lib::tray {
namespace {

TEST(TrayPictures, AreThirtyTwoPixelsInTheStatusColoursWithADotWhenRequestsWait) {
  qt_test_application();
  const TrayPicture pictures[] = {TrayPicture::Connected, TrayPicture::ConnectedPending, TrayPicture::Disconnected,
                                  TrayPicture::Emergency, TrayPicture::EmergencyPending, TrayPicture::Attention,
                                  TrayPicture::AttentionPending};
  QImage strip(32 * 7, 32, QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::white);
  QPainter painter(&strip);
  for (int i = 0; i < 7; ++i) {
    const QImage picture = tray_picture(pictures[i]);
    EXPECT_EQ(picture.size(), QSize(32, 32));
    EXPECT_EQ(picture.pixelColor(0, 31).alpha(), 0);  // transparent outside the emblem
    const bool dot = picture.pixelColor(26, 5) == QColor(0xF97316);
    EXPECT_EQ(dot, i == 1 || i == 4 || i == 6) << i;
    painter.drawImage(32 * i, 0, picture);
  }
  EXPECT_EQ(tray_picture(TrayPicture::Connected).pixelColor(16, 22), QColor(0x20A3FF));
  EXPECT_EQ(tray_picture(TrayPicture::Emergency).pixelColor(16, 22), QColor(0xFF2D2D));
  painter.end();
  const QString folder = QDir(QString::fromUtf8(QUILL_ARTIFACTS_DIR)).filePath("tray");
  QDir().mkpath(folder);
  EXPECT_TRUE(strip.scaled(32 * 7 * 4, 128, Qt::IgnoreAspectRatio, Qt::FastTransformation).save(folder + "/pictures.png"));
}

TEST(TrayIconViews, TheIconShowsTheNewestStateWhateverOrderTheViewsArrive) {
  qt_test_application();
  Tray tray;
  TrayIcon icon(tray, {[] {}, [] {}, [](const char*) {}});
  EXPECT_EQ(icon.shown().tooltip, "Quillmarrow disconnected");
  tray.set_connected(true);
  tray.set_pending_count(2);
  tray.set_security_count(1);
  ASSERT_TRUE(process_events_until([&] { return icon.shown().sequence == tray.current_view().sequence; }, 5000));
  EXPECT_EQ(icon.shown().picture, TrayPicture::AttentionPending);
  EXPECT_EQ(icon.shown().tooltip, "Waiting for your attention\nConnection requests (2)\nSecurity events (1)");
}

}  // namespace
}  // namespace quill::ui_lib::tray
