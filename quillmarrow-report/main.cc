// quillreport: the problem reporter's program entry.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <string>
#include <vector>

#include "discovery/discover_sources.h"
#include "platform/elevation.h"
#include "start/run_reporter.h"
#include "ui/report_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  quill::report::ReporterStartServices services;
  services.is_administrator = quill::platform::IsUserAnAdmin;
  services.run_as = quill::platform::ShellExecuteRunAs;
  services.show_error = [](const std::string& sentence) {
    QMessageBox::critical(nullptr, "Quillmarrow Problem Report", QString::fromStdString(sentence));
  };
  services.run_window = [&app](const quill::report::ReporterOptions& options) -> std::optional<std::string> {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const unsigned dpi = screen != nullptr ? static_cast<unsigned>(screen->logicalDotsPerInch() + 0.5) : 96;
    quill::report::ui::ReportWindow window(quill::report::discovery::discover_sources(options), options.preconfigured,
                                           dpi);
    window.show();
    app.exec();
    return std::nullopt;
  };
  quill::report::run_reporter(arguments, services);
  return 0;
}
