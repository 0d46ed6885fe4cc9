#include "ui/report_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <thread>

#include "platform/text.h"
#include "platform/volumes.h"
#include "reporter/report_text.h"

namespace quill::report::ui {

namespace {

using discovery::DiagnosticCategory;

constexpr const char* kCaption = "Quillmarrow Problem Report";

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }
// Unpaired surrogates of a control's text become U+FFFD on the way to UTF-8.
std::string ControlText(const QString& text) { return text.toStdString(); }

bool HasFileOf(const discovery::DiscoveryResult& discovery, DiagnosticCategory category) {
  for (const auto& file : discovery.files) {
    if (file.category == category) return true;
  }
  return false;
}

struct DumpBox {
  DiagnosticCategory category;
  const char* text;
  bool ticked_when_found;
};
constexpr DumpBox kDumpBoxes[3] = {
    {DiagnosticCategory::latest_ui_dump, "Newest Quillmarrow crash dump", true},
    {DiagnosticCategory::latest_bsod_dump, "Newest BSOD small minidump", true},
    {DiagnosticCategory::older_dumps, "Older minidumps", false},
};

std::optional<QString> DefaultSavePath(QWidget* owner, const QString& name) {
  QFileDialog dialog(owner, QString(), QString(), "ZIP archives (*.zip);;All files (*.*)");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // No rename, delete or new folder from an elevated dialog.
  dialog.setOption(QFileDialog::ReadOnly, true);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog.setDefaultSuffix("zip");
  dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

void DefaultInformation(QWidget* owner, const QString& text) {
  QMessageBox::information(owner, kCaption, text);
}

}  // namespace

// The window's address for the upload thread: cleared when the window goes,
// so a late completion is dropped instead of posted to a freed object.
struct ReportWindow::Gate {
  std::mutex mutex;
  ReportWindow* window = nullptr;  // guarded by mutex

  bool Post(std::unique_ptr<upload::UploadCompletion> completion) {
    std::lock_guard lock(mutex);
    if (window == nullptr) return false;
    QCoreApplication::postEvent(window, new UploadDoneEvent(std::move(completion)));
    return true;
  }
};

ReportWindow::ReportWindow(discovery::DiscoveryResult discovery, std::optional<PreconfiguredReport> preconfigured,
                           unsigned dpi, ReportWindowServices services)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      discovery_(std::move(discovery)),
      pending_preconfigured_(std::move(preconfigured)),
      services_(std::move(services)),
      dpi_(dpi < 96 ? 96 : dpi),
      gate_(std::make_shared<Gate>()) {
  gate_->window = this;
  if (!services_.choose_save_path) services_.choose_save_path = DefaultSavePath;
  if (!services_.show_information) services_.show_information = DefaultInformation;
  setWindowTitle(kCaption);
  setFixedSize(Scaled(840), Scaled(700));
  CreateControls();
  send_->setEnabled(false);
  save_->setEnabled(false);
  if (pending_preconfigured_) {
    const PreconfiguredReport report = std::move(*pending_preconfigured_);
    pending_preconfigured_.reset();
    apply_preconfigured_report(report);
  }
}

ReportWindow::~ReportWindow() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->window = nullptr;
  }
  discard_package();
}

int ReportWindow::Scaled(int value) const { return static_cast<int>((value * static_cast<int>(dpi_) + 48) / 96); }

void ReportWindow::CreateControls() {
  const auto place = [this](QWidget* widget, int id, int x, int y, int width, int height) {
    widget->setObjectName(QString("control-%1").arg(id));
    widget->setGeometry(Scaled(x), Scaled(y), Scaled(width), Scaled(height));
  };
  const auto label = [&](const char* text, int y, int height) {
    auto* widget = new QLabel(text, this);
    widget->setWordWrap(true);
    widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(widget, 0, 18, y, 790, height);
  };
  const auto check_box = [&](const QString& text, int y, int id, bool ticked, bool enabled) {
    auto* box = new QCheckBox(text, this);
    place(box, id, 18, y, 790, 24);
    box->setChecked(ticked);
    box->setEnabled(enabled);
    connect(box, &QCheckBox::clicked, this, [this] { OnInputChanged(); });
    return box;
  };

  label("Describe the problem (optional)", 18, 22);
  description_ = new QPlainTextEdit(this);
  description_->setTabChangesFocus(true);
  description_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  place(description_, IDC_DESCRIPTION, 18, 43, 790, 74);
  connect(description_, &QPlainTextEdit::textChanged, this, [this] { OnInputChanged(); });

  auto* email_label = new QLabel("Email (optional)", this);
  place(email_label, 0, 18, 127, 150, 22);
  email_ = new QLineEdit(this);
  place(email_, IDC_EMAIL, 165, 124, 360, 25);
  connect(email_, &QLineEdit::textChanged, this, [this] { OnInputChanged(); });

  label("Choose diagnostic information", 161, 22);
  include_[0] = check_box("Quillmarrow logs and settings", 186, IDC_INCLUDE_LOGS_AND_SETTINGS, true, true);
  for (int i = 0; i < 3; ++i) {
    const DumpBox& box = kDumpBoxes[i];
    const bool found = HasFileOf(discovery_, box.category);
    const QString text = found ? QString(box.text) : QString("%1 (not found)").arg(box.text);
    include_[i + 1] = check_box(text, 212 + 26 * i, IDC_INCLUDE_LATEST_UI_DUMP + i, found && box.ticked_when_found, found);
  }

  prepare_ = new QPushButton("Prepare report for review", this);
  place(prepare_, IDC_PREPARE, 18, 298, 210, 30);
  connect(prepare_, &QPushButton::clicked, this, [this] { prepare_report(); });

  label("Review", 338, 22);
  review_ = new QPlainTextEdit(this);
  review_->setReadOnly(true);
  review_->setFocusPolicy(Qt::ClickFocus);
  review_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  review_->setPlainText(
      "Prepare the report to see the exact archive filenames, sizes, and anything that could not be included.");
  place(review_, IDC_REVIEW, 18, 362, 790, 135);

  label("Logs, settings, and minidumps may contain personal or sensitive diagnostic data. The report is used only "
        "to debug this problem, deleted as soon as possible, and scheduled for automatic deletion 21 days after "
        "receipt.",
        507, 38);
  consent_ = new QCheckBox("I reviewed the contents and agree to send this report.", this);
  place(consent_, IDC_CONSENT, 18, 550, 790, 24);
  connect(consent_, &QCheckBox::clicked, this, [this] { UpdateSend(); });

  send_ = new QPushButton("Send report", this);
  send_->setDefault(true);
  place(send_, IDC_SEND, 18, 587, 130, 32);
  connect(send_, &QPushButton::clicked, this, [this] {
    if (uploading_ || !consent_->isChecked()) return;
    if (!package_) {
      SetStatus("Prepare and review the report before sending it.");
      return;
    }
    StartUpload();
  });
  save_ = new QPushButton("Save ZIP as...", this);
  place(save_, IDC_SAVE, 158, 587, 140, 32);
  connect(save_, &QPushButton::clicked, this, [this] { SaveCopy(); });
  status_ = new QLineEdit(this);
  status_->setReadOnly(true);
  place(status_, IDC_STATUS, 310, 587, 498, 32);
}

void ReportWindow::SetStatus(const QString& text) { status_->setText(text); }

void ReportWindow::UpdateSend() { send_->setEnabled(package_.has_value() && consent_->isChecked() && !uploading_); }

void ReportWindow::discard_package() {
  if (!package_) return;
  package::discard_package_files(*package_);
  package_.reset();
}

void ReportWindow::OnInputChanged() {
  if (uploading_) return;
  if (package_) {
    discard_package();
    review_->setPlainText("The report inputs changed. Prepare the report again to review its exact contents.");
  }
  consent_->setChecked(false);
  send_->setEnabled(false);
  save_->setEnabled(false);
}

void ReportWindow::prepare_report() {
  const std::string description = TrimWhiteSpace(ControlText(description_->toPlainText()));
  if (ScalarCount(description) > 4000) {
    SetStatus("The problem description must be 4,000 characters or fewer.");
    return;
  }
  std::string email = TrimWhiteSpace(ControlText(email_->text()));
  if (ScalarCount(email) > 320) {
    SetStatus("The email address is too long.");
    return;
  }
  package::ReportSelection selection;
  for (int i = 0; i < 4; ++i) selection.include[static_cast<std::size_t>(i)] = include_[i]->isChecked();
  if (selection.Bits() == 0) {
    SetStatus("Select at least one kind of diagnostic information.");
    return;
  }
  SetStatus("Preparing report...");
  discard_package();
  package::PackageOrError result = package::prepare_report_package(
      discovery_, selection, description, email.empty() ? std::nullopt : std::optional<std::string>(email));
  if (auto* error = std::get_if<std::string>(&result)) {
    SetStatus(FromUtf8(*error));
    send_->setEnabled(false);
    save_->setEnabled(false);
    return;
  }
  package_ = std::move(std::get<package::ReportPackage>(result));
  QString review = FromUtf8(package::package_summary(*package_));
  if ((selection.include[2] || selection.include[3]) && discovery_.full_memory_dump) {
    review += FromUtf8(fmt::format("\r\n\r\nNote:\r\n  {} is a full or kernel dump and is not collected. This small "
                                   "reporter includes only BSOD minidumps.",
                                   platform::Utf16ToUtf8(discovery_.full_memory_dump->path)));
  }
  review_->setPlainText(review);
  consent_->setChecked(false);
  save_->setEnabled(true);
  SetStatus("Review the package, then confirm before sending.");
  UpdateSend();
}

void ReportWindow::apply_input_state() {
  description_->setEnabled(!inputs_locked_);
  email_->setEnabled(!inputs_locked_);
  include_[0]->setEnabled(!inputs_locked_);
  for (int i = 0; i < 3; ++i) {
    include_[i + 1]->setEnabled(!inputs_locked_ && HasFileOf(discovery_, kDumpBoxes[i].category));
  }
  consent_->setEnabled(true);
}

void ReportWindow::apply_preconfigured_report(const PreconfiguredReport& report) {
  description_->setPlainText(FromUtf8(report.description));
  email_->setText(report.email ? FromUtf8(*report.email) : QString());
  include_[0]->setChecked(report.include_logs_and_settings);
  include_[1]->setChecked(report.include_latest_ui_dump);
  include_[2]->setChecked(report.include_latest_bsod_dump);
  include_[3]->setChecked(report.include_older_dumps);
  prepare_report();
  if (package_) {
    inputs_locked_ = true;
    apply_input_state();
    prepare_->setEnabled(false);
  }
}

void ReportWindow::StartUpload() {
  const package::ReportPackage& package = *package_;
  auto upload = services_.upload;
  auto gate = gate_;
  try {
    // Started before anything is disabled: a thread that cannot start leaves
    // the dialog as it was rather than uploading for ever.
    std::thread([upload, gate, zip = package.zip_path, id = package.report_id, size = package.package_size] {
      auto completion = std::make_unique<upload::UploadCompletion>(upload::UploadCompletion{id, upload(zip, id, size)});
      gate->Post(std::move(completion));
    }).detach();
  } catch (const std::system_error&) {
    SetStatus("Quillmarrow could not start the report upload. Use Send report to retry, or save the ZIP.");
    return;
  }
  uploading_ = true;
  for (QWidget* control : {static_cast<QWidget*>(description_), static_cast<QWidget*>(email_),
                           static_cast<QWidget*>(consent_), static_cast<QWidget*>(send_),
                           static_cast<QWidget*>(save_), static_cast<QWidget*>(prepare_)}) {
    control->setEnabled(false);
  }
  for (QCheckBox* box : include_) box->setEnabled(false);
  SetStatus("Uploading report...");
}

void ReportWindow::OnUploadDone(const upload::UploadCompletion& completion) {
  uploading_ = false;
  apply_input_state();
  prepare_->setEnabled(!inputs_locked_);
  if (const auto* outcome = std::get_if<upload::UploadOutcome>(&completion.result)) {
    discard_package();
    send_->setEnabled(false);
    save_->setEnabled(false);
    const char* received = *outcome == upload::UploadOutcome::already_received ? " (already received)" : "";
    SetStatus(FromUtf8(fmt::format("Report sent{}. Report ID: {}", received, completion.report_id)));
    services_.show_information(this, FromUtf8(fmt::format("Report sent successfully.\n\nReport ID: {}",
                                                          completion.report_id)));
    return;
  }
  save_->setEnabled(package_.has_value());
  SetStatus(FromUtf8(fmt::format("{} Use Send report to retry, or save the ZIP.",
                                 std::get<std::string>(completion.result))));
  UpdateSend();
}

void ReportWindow::SaveCopy() {
  if (!package_) return;
  const QString name = FromUtf8("Quillmarrow-report-" + package_->report_id + ".zip");
  const std::optional<QString> chosen = services_.choose_save_path(this, name);
  if (!chosen) return;
  const std::optional<std::u16string> destination =
      platform::VolumeTable::Current().ToWindowsPath(chosen->toStdString());
  const std::optional<std::string> error =
      destination ? package::save_report_package(*package_, *destination)
                  : std::optional<std::string>("The report package could not be saved to that location.");
  SetStatus(error ? FromUtf8(*error)
                  : QString("The report ZIP was saved. The temporary copy will be deleted when this window closes."));
}

bool ReportWindow::event(QEvent* event) {
  if (event->type() == WM_REPORT_UPLOAD_DONE) {
    OnUploadDone(static_cast<UploadDoneEvent*>(event)->Completion());
    return true;
  }
  return QWidget::event(event);
}

void ReportWindow::closeEvent(QCloseEvent* event) {
  if (uploading_) {
    SetStatus("Please wait for the current upload to finish.");
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace quill::report::ui
