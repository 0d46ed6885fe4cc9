// The report dialog: what the report can include, the description and
// e-mail, the package's review text, the consent, and Send or Save. It owns
// the package under review and deletes its ZIP whenever it discards it, at
// the latest when the window goes. Main thread only; the one upload thread
// talks back only through a posted UploadDoneEvent, which a gone window drops.
#pragma once

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "discovery/discovery_types.h"
#include "package/report_package.h"
#include "reporter/options.h"
#include "upload/report_upload.h"

namespace quill::report::ui {

// WM_REPORT_UPLOAD_DONE (WM_APP + 1): carries the upload's completion.
inline constexpr QEvent::Type WM_REPORT_UPLOAD_DONE = static_cast<QEvent::Type>(QEvent::User + 1);

class UploadDoneEvent final : public QEvent {
 public:
  explicit UploadDoneEvent(std::unique_ptr<upload::UploadCompletion> completion)
      : QEvent(WM_REPORT_UPLOAD_DONE), completion_(std::move(completion)) {}
  const upload::UploadCompletion& Completion() const { return *completion_; }

 private:
  std::unique_ptr<upload::UploadCompletion> completion_;
};

// What the window asks of the world, replaceable in tests.
struct ReportWindowServices {
  // The upload, run on the upload thread.
  std::function<upload::UploadResult(std::u16string_view, std::string_view, std::uint64_t)> upload =
      upload::upload_report;
  // The save dialog: the chosen path, or nothing when cancelled.
  std::function<std::optional<QString>(QWidget*, const QString&)> choose_save_path;
  // The information box after a sent report.
  std::function<void(QWidget*, const QString&)> show_information;
};

// The controls' identifiers; each control's object name is "control-<id>".
enum ControlId {
  IDC_DESCRIPTION = 100,
  IDC_EMAIL = 101,
  IDC_INCLUDE_LOGS_AND_SETTINGS = 110,
  IDC_INCLUDE_LATEST_UI_DUMP = 111,
  IDC_INCLUDE_LATEST_BSOD_DUMP = 112,
  IDC_INCLUDE_OLDER_DUMPS = 113,
  IDC_PREPARE = 120,
  IDC_REVIEW = 121,
  IDC_CONSENT = 122,
  IDC_SEND = 123,
  IDC_SAVE = 124,
  IDC_STATUS = 125,
};

class ReportWindow final : public QWidget {
 public:
  // `dpi` is the system's logical DPI (below 96 counts as 96). A pending
  // preconfigured report is applied before the window is first shown.
  ReportWindow(discovery::DiscoveryResult discovery, std::optional<PreconfiguredReport> preconfigured,
               unsigned dpi, ReportWindowServices services = {});
  ~ReportWindow() override;

  // A length in 96-DPI units in pixels: (v × dpi + 48) / 96.
  int Scaled(int value) const;

  void prepare_report();
  void apply_input_state();
  void apply_preconfigured_report(const PreconfiguredReport& report);
  void discard_package();

  bool InputsLocked() const { return inputs_locked_; }
  bool Uploading() const { return uploading_; }
  const std::optional<package::ReportPackage>& Package() const { return package_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct Gate;

  void CreateControls();
  void OnInputChanged();
  void UpdateSend();
  void StartUpload();
  void OnUploadDone(const upload::UploadCompletion& completion);
  void SaveCopy();
  void SetStatus(const QString& text);

  discovery::DiscoveryResult discovery_;
  std::optional<PreconfiguredReport> pending_preconfigured_;
  std::optional<package::ReportPackage> package_;
  ReportWindowServices services_;
  unsigned dpi_;
  bool inputs_locked_ = false;
  bool uploading_ = false;
  std::shared_ptr<Gate> gate_;

  QPlainTextEdit* description_ = nullptr;
  QLineEdit* email_ = nullptr;
  QCheckBox* include_[4] = {};
  QPushButton* prepare_ = nullptr;
  QPlainTextEdit* review_ = nullptr;
  QCheckBox* consent_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* save_ = nullptr;
  QLineEdit* status_ = nullptr;
};

}  // namespace quill::report::ui
