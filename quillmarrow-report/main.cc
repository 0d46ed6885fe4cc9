// quillreport: the problem reporter's program entry.
#include <QApplication>
#include <QMessageBox>
#include <QScreen>

#include <string>
#include <vector>

#include "discovery/discover_sources.h"
#include "platform/argument_pipe.h"
#include "platform/elevation.h"
#include "start/run_reporter.h"
#include "ui/report_window.h"

int main(int argc, char** argv) {
  // Read before Qt looks at argv: the arguments are the program's own.
  const std::optional<std::vector<std::string>> arguments = quill::platform::GetProgramArguments(argc, argv);
  int qt_argc = 1;
  QApplication app(qt_argc, argv);
  const auto show_error = [](const std::string& sentence) {
    QMessageBox::critical(nullptr, "Quillmarrow Problem Report", QString::fromStdString(sentence));
  };
  if (!arguments) {
    show_error("The reporter arguments are invalid.");
    return 0;
  }
  quill::report::ReporterStartServices services;
  services.is_administrator = quill::platform::IsUserAnAdmin;
  services.elevation_requester = quill::platform::ElevationRequester;
  services.run_as = quill::platform::ShellExecuteRunAs;
  services.show_error = show_error;
  services.run_window = [&app](const quill::report::ReporterOptions& options) -> std::optional<std::string> {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const unsigned dpi = screen != nullptr ? static_cast<unsigned>(screen->logicalDotsPerInch() + 0.5) : 96;
    quill::report::ui::ReportWindow window(quill::report::discovery::discover_sources(options), options.preconfigured,
                                           dpi);
    window.show();
    app.exec();
    return std::nullopt;
  };
  quill::report::run_reporter(*arguments, services);
  return 0;
}
