#include "ui/report_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <condition_variable>
#include <mutex>

#include "package_fixture.h"

namespace quill::report::ui {
namespace {

using discovery::DiagnosticCategory;
using discovery::FilePriority;
using upload::UploadOutcome;
using upload::UploadResult;

QApplication& App() {
  static int argc = 1;
  static char name[] = "quillreport_window_tests";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Never destroyed: Qt's input devices must outlive the process's exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// An upload that waits until the test lets it answer.
class HeldUpload {
 public:
  UploadResult operator()() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return answer_.has_value(); });
    return *answer_;
  }
  void Reset() {
    std::lock_guard lock(mutex_);
    answer_.reset();
  }
  void Answer(UploadResult result) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(result);
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<UploadResult> answer_;
};

class ReportWindowTest : public package::PackageTest {
 protected:
  ReportWindowTest() { App(); }

  discovery::DiscoveryResult Logs() {
    discovery::DiscoveryResult result;
    result.files = {Found(u"C:\\Logs\\quillui.log", "logs/ui/quillui.log", "log line")};
    return result;
  }
  discovery::DiscoveryResult LogsAndDumps() {
    discovery::DiscoveryResult result = Logs();
    result.files.push_back(Found(u"C:\\Dumps\\quillui.1.dmp", "dumps/ui/quillui.1.dmp", "dump",
                                 DiagnosticCategory::latest_ui_dump, FilePriority::newest_dump));
    result.files.push_back(Found(u"C:\\Dumps\\old.dmp", "dumps/bsod/old.dmp", "old",
                                 DiagnosticCategory::older_dumps, FilePriority::older_dump));
    result.full_memory_dump = discovery::FullMemoryDump{u"C:\\Windows\\MEMORY.DMP", 1 << 30};
    return result;
  }

  std::unique_ptr<ReportWindow> Window(discovery::DiscoveryResult discovery,
                                       std::optional<PreconfiguredReport> preconfigured = {}, unsigned dpi = 96) {
    ReportWindowServices services;
    services.upload = [this](std::u16string_view, std::string_view, std::uint64_t) { return held_(); };
    services.choose_save_path = [this](QWidget*, const QString& name) {
      offered_name_ = name;
      return save_path_;
    };
    services.show_information = [this](QWidget*, const QString& text) { information_.push_back(text); };
    auto window = std::make_unique<ReportWindow>(std::move(discovery), std::move(preconfigured), dpi, services);
    window->show();
    return window;
  }

  template <typename T>
  static T* Control(ReportWindow& window, int id) {
    return window.findChild<T*>(QString("control-%1").arg(id));
  }
  static QCheckBox* Box(ReportWindow& window, int id) { return Control<QCheckBox>(window, id); }
  static QPushButton* Button(ReportWindow& window, int id) { return Control<QPushButton>(window, id); }
  static std::string Status(ReportWindow& window) {
    return Control<QLineEdit>(window, IDC_STATUS)->text().toStdString();
  }
  static std::string Review(ReportWindow& window) {
    return Control<QPlainTextEdit>(window, IDC_REVIEW)->toPlainText().toStdString();
  }
  // On the box itself for a check box, whose text is far narrower than it.
  static void Click(QAbstractButton* button) {
    const bool box = qobject_cast<QCheckBox*>(button) != nullptr;
    QTest::mouseClick(button, Qt::LeftButton, {}, box ? QPoint(8, button->height() / 2) : QPoint());
  }

  // Prepared and consented, ready to send.
  void MakeReady(ReportWindow& window) {
    Click(Button(window, IDC_PREPARE));
    ASSERT_TRUE(window.Package().has_value()) << Status(window);
    Click(Box(window, IDC_CONSENT));
    ASSERT_TRUE(Button(window, IDC_SEND)->isEnabled());
  }
  void SendAndAnswer(ReportWindow& window, UploadResult result) {
    Click(Button(window, IDC_SEND));
    EXPECT_TRUE(window.Uploading());
    held_.Answer(std::move(result));
    while (window.Uploading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  void KeepScreenshot(ReportWindow& window, const std::string& name) {
    const char* folder = std::getenv("QUILL_SCREENSHOT_DIR");
    const QString path = QString::fromStdString(std::string(folder != nullptr ? folder : ".") + "/" + name);
    EXPECT_TRUE(window.grab().save(path)) << path.toStdString();
  }

  HeldUpload held_;
  std::optional<QString> save_path_;
  QString offered_name_;
  std::vector<QString> information_;
};

TEST_F(ReportWindowTest, DumpBoxesWithoutFilesReadNotFoundAndAreDisabled) {
  auto window = Window(Logs());
  EXPECT_TRUE(Box(*window, IDC_INCLUDE_LOGS_AND_SETTINGS)->isChecked());
  EXPECT_TRUE(Box(*window, IDC_INCLUDE_LOGS_AND_SETTINGS)->isEnabled());
  const std::pair<int, const char*> boxes[] = {
      {IDC_INCLUDE_LATEST_UI_DUMP, "Newest Quillmarrow crash dump (not found)"},
      {IDC_INCLUDE_LATEST_BSOD_DUMP, "Newest BSOD small minidump (not found)"},
      {IDC_INCLUDE_OLDER_DUMPS, "Older minidumps (not found)"},
  };
  for (const auto& [id, text] : boxes) {
    EXPECT_EQ(Box(*window, id)->text(), text);
    EXPECT_FALSE(Box(*window, id)->isChecked());
    EXPECT_FALSE(Box(*window, id)->isEnabled());
  }
  EXPECT_FALSE(Button(*window, IDC_SEND)->isEnabled());
  EXPECT_FALSE(Button(*window, IDC_SAVE)->isEnabled());
  EXPECT_FALSE(Box(*window, IDC_CONSENT)->isChecked());

  auto with_dumps = Window(LogsAndDumps());
  EXPECT_EQ(Box(*with_dumps, IDC_INCLUDE_LATEST_UI_DUMP)->text(), "Newest Quillmarrow crash dump");
  EXPECT_TRUE(Box(*with_dumps, IDC_INCLUDE_LATEST_UI_DUMP)->isChecked());
  EXPECT_EQ(Box(*with_dumps, IDC_INCLUDE_OLDER_DUMPS)->text(), "Older minidumps");
  EXPECT_FALSE(Box(*with_dumps, IDC_INCLUDE_OLDER_DUMPS)->isChecked());
  EXPECT_TRUE(Box(*with_dumps, IDC_INCLUDE_OLDER_DUMPS)->isEnabled());
  EXPECT_EQ(Box(*with_dumps, IDC_INCLUDE_LATEST_BSOD_DUMP)->text(), "Newest BSOD small minidump (not found)");
}

TEST_F(ReportWindowTest, GeometryScalesWithTheSystemDpi) {
  auto at144 = Window(Logs(), {}, 144);
  EXPECT_EQ(at144->size(), QSize(1260, 1050));
  EXPECT_EQ(at144->findChildren<QLabel*>().first()->x(), 27);
  EXPECT_EQ(Control<QPlainTextEdit>(*at144, IDC_DESCRIPTION)->geometry(), QRect(27, 65, 1185, 111));
  auto below96 = Window(Logs(), {}, 72);
  EXPECT_EQ(below96->size(), QSize(840, 700));
  EXPECT_EQ(Control<QLineEdit>(*below96, IDC_STATUS)->geometry(), QRect(310, 587, 498, 32));
}

TEST_F(ReportWindowTest, InputChecksStopBeforeAnyPackage) {
  auto window = Window(Logs());
  Control<QPlainTextEdit>(*window, IDC_DESCRIPTION)->setPlainText(QString(4001, 'x'));
  Click(Button(*window, IDC_PREPARE));
  EXPECT_EQ(Status(*window), "The problem description must be 4,000 characters or fewer.");
  Control<QPlainTextEdit>(*window, IDC_DESCRIPTION)->setPlainText("  \n" + QString(4000, 'x') + "\n  ");
  Control<QLineEdit>(*window, IDC_EMAIL)->setText(QString(321, 'e'));
  Click(Button(*window, IDC_PREPARE));
  EXPECT_EQ(Status(*window), "The email address is too long.");
  Control<QLineEdit>(*window, IDC_EMAIL)->clear();
  Click(Box(*window, IDC_INCLUDE_LOGS_AND_SETTINGS));
  Click(Button(*window, IDC_PREPARE));
  EXPECT_EQ(Status(*window), "Select at least one kind of diagnostic information.");
  EXPECT_FALSE(window->Package().has_value());
  Click(Box(*window, IDC_INCLUDE_LOGS_AND_SETTINGS));
  Click(Button(*window, IDC_PREPARE));
  EXPECT_TRUE(window->Package().has_value());
  EXPECT_EQ(Status(*window), "Review the package, then confirm before sending.");
}

TEST_F(ReportWindowTest, FocusKeepsThePackageAndTypingDiscardsIt) {
  auto window = Window(Logs());
  Click(Button(*window, IDC_PREPARE));
  ASSERT_TRUE(window->Package().has_value());
  const std::u16string zip = window->Package()->zip_path;
  EXPECT_THAT(Review(*window), ::testing::HasSubstr("  logs/ui/quillui.log (8 bytes)"));
  EXPECT_FALSE(Button(*window, IDC_SEND)->isEnabled());
  EXPECT_TRUE(Button(*window, IDC_SAVE)->isEnabled());
  KeepScreenshot(*window, "report-window-review.png");

  auto* description = Control<QPlainTextEdit>(*window, IDC_DESCRIPTION);
  description->setFocus();
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->Package().has_value());
  QTest::keyClick(description, Qt::Key_A);
  EXPECT_FALSE(window->Package().has_value());
  EXPECT_FALSE(machine_.Exists(zip));
  EXPECT_EQ(Review(*window), "The report inputs changed. Prepare the report again to review its exact contents.");
  EXPECT_FALSE(Button(*window, IDC_SAVE)->isEnabled());
}

TEST_F(ReportWindowTest, FullMemoryDumpIsNotedOnlyWhenDumpsAreChosen) {
  auto window = Window(LogsAndDumps());
  Click(Button(*window, IDC_PREPARE));
  EXPECT_THAT(Review(*window), ::testing::Not(::testing::HasSubstr("Note:")));
  Click(Box(*window, IDC_INCLUDE_OLDER_DUMPS));
  Click(Button(*window, IDC_PREPARE));
  EXPECT_THAT(Review(*window),
              ::testing::EndsWith("\n\nNote:\n  C:\\Windows\\MEMORY.DMP is a full or kernel dump and is not "
                                  "collected. This small reporter includes only BSOD minidumps."));
}

TEST_F(ReportWindowTest, SentReportDiscardsThePackageAndNamesItsId) {
  const std::pair<UploadOutcome, const char*> outcomes[] = {{UploadOutcome::created, ""},
                                                           {UploadOutcome::already_received, " (already received)"}};
  for (const auto& [outcome, suffix] : outcomes) {
    auto window = Window(Logs());
    MakeReady(*window);
    const std::string id = window->Package()->report_id;
    const std::u16string zip = window->Package()->zip_path;
    Click(Button(*window, IDC_SEND));
    EXPECT_EQ(Status(*window), "Uploading report...");
    for (const int id_disabled : {IDC_DESCRIPTION, IDC_EMAIL, IDC_CONSENT, IDC_SEND, IDC_SAVE, IDC_PREPARE,
                                  IDC_INCLUDE_LOGS_AND_SETTINGS}) {
      EXPECT_FALSE(window->findChild<QWidget*>(QString("control-%1").arg(id_disabled))->isEnabled()) << id_disabled;
    }
    held_.Answer(outcome);
    while (window->Uploading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(Status(*window), "Report sent" + std::string(suffix) + ". Report ID: " + id);
    ASSERT_FALSE(information_.empty());
    EXPECT_EQ(information_.back().toStdString(), "Report sent successfully.\n\nReport ID: " + id);
    EXPECT_FALSE(window->Package().has_value());
    EXPECT_FALSE(machine_.Exists(zip));
    EXPECT_FALSE(Button(*window, IDC_SEND)->isEnabled());
    EXPECT_FALSE(Button(*window, IDC_SAVE)->isEnabled());
    EXPECT_TRUE(Button(*window, IDC_PREPARE)->isEnabled());
    if (outcome == UploadOutcome::created) KeepScreenshot(*window, "report-window-sent.png");
    held_.Reset();
  }
}

TEST_F(ReportWindowTest, UploadErrorKeepsThePackageAndTheConsent) {
  auto window = Window(Logs());
  MakeReady(*window);
  SendAndAnswer(*window, std::string("The report is too large to upload."));
  EXPECT_EQ(Status(*window), "The report is too large to upload. Use Send report to retry, or save the ZIP.");
  EXPECT_TRUE(window->Package().has_value());
  EXPECT_TRUE(Box(*window, IDC_CONSENT)->isChecked());
  EXPECT_TRUE(Button(*window, IDC_SEND)->isEnabled());
  EXPECT_TRUE(Button(*window, IDC_SAVE)->isEnabled());
  EXPECT_TRUE(information_.empty());
}

TEST_F(ReportWindowTest, CloseIsRefusedWhileUploading) {
  auto window = Window(Logs());
  MakeReady(*window);
  Click(Button(*window, IDC_SEND));
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Status(*window), "Please wait for the current upload to finish.");
  held_.Answer(std::string("The report upload was interrupted."));
  while (window->Uploading()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(window->close());
}

TEST_F(ReportWindowTest, GoneWindowDropsALateResult) {
  auto window = Window(Logs());
  MakeReady(*window);
  Click(Button(*window, IDC_SEND));
  window.reset();
  held_.Answer(UploadOutcome::created);
  QTest::qWait(100);
  SUCCEED();
}

TEST_F(ReportWindowTest, SaveCancelChangesNothingAndSaveReplaces) {
  auto window = Window(Logs());
  Click(Button(*window, IDC_PREPARE));
  const std::string before = Status(*window);
  Click(Button(*window, IDC_SAVE));
  EXPECT_EQ(offered_name_.toStdString(), "Quillmarrow-report-" + window->Package()->report_id + ".zip");
  EXPECT_EQ(Status(*window), before);

  machine_.MakeFolder(u"C:\\Users\\alice\\Desktop");
  machine_.WriteFile(u"C:\\Users\\alice\\Desktop\\r.zip", "older");
  save_path_ = QString::fromStdString(machine_.HostPath(u"C:\\Users\\alice\\Desktop\\r.zip"));
  Click(Button(*window, IDC_SAVE));
  EXPECT_EQ(Status(*window), "The report ZIP was saved. The temporary copy will be deleted when this window closes.");
  EXPECT_EQ(machine_.ReadFile(u"C:\\Users\\alice\\Desktop\\r.zip"), machine_.ReadFile(window->Package()->zip_path));
  EXPECT_TRUE(Button(*window, IDC_SAVE)->isEnabled());
}

TEST_F(ReportWindowTest, PreconfiguredReportOpensPreparedAndLocked) {
  PreconfiguredReport report;
  report.description = "It crashed";
  report.email = "alice@example.org";
  report.include_logs_and_settings = true;
  report.include_older_dumps = true;
  auto window = Window(LogsAndDumps(), report);
  ASSERT_TRUE(window->Package().has_value());
  EXPECT_TRUE(window->InputsLocked());
  EXPECT_EQ(Control<QPlainTextEdit>(*window, IDC_DESCRIPTION)->toPlainText(), "It crashed");
  EXPECT_EQ(Control<QLineEdit>(*window, IDC_EMAIL)->text(), "alice@example.org");
  for (const int id : {IDC_DESCRIPTION, IDC_EMAIL, IDC_INCLUDE_LOGS_AND_SETTINGS, IDC_INCLUDE_LATEST_UI_DUMP,
                       IDC_INCLUDE_LATEST_BSOD_DUMP, IDC_INCLUDE_OLDER_DUMPS, IDC_PREPARE}) {
    EXPECT_FALSE(window->findChild<QWidget*>(QString("control-%1").arg(id))->isEnabled()) << id;
  }
  EXPECT_TRUE(Box(*window, IDC_INCLUDE_OLDER_DUMPS)->isChecked());
  EXPECT_FALSE(Box(*window, IDC_INCLUDE_LATEST_UI_DUMP)->isChecked());
  EXPECT_TRUE(Box(*window, IDC_CONSENT)->isEnabled());
  EXPECT_FALSE(Box(*window, IDC_CONSENT)->isChecked());

  PreconfiguredReport failing;
  failing.include_latest_bsod_dump = true;  // a "(not found)" box: nothing to pack
  auto editable = Window(Logs(), failing);
  EXPECT_FALSE(editable->InputsLocked());
  EXPECT_TRUE(Box(*editable, IDC_INCLUDE_LATEST_BSOD_DUMP)->isChecked());
  EXPECT_EQ(Status(*editable), "No selected diagnostic files were available to include.");
  EXPECT_TRUE(Button(*editable, IDC_PREPARE)->isEnabled());
}

}  // namespace
}  // namespace quill::report::ui
