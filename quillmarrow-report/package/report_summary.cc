#include <fmt/format.h>

#include "package/report_package.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill::report::package {

std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * 1024;
  if (bytes < kKiB) return fmt::format("{} bytes", bytes);
  // Tenths rounded half up in integers: a double would round 1.25 down.
  const auto tenths = [bytes](std::uint64_t unit) { return (bytes * 10 + unit / 2) / unit; };
  const std::uint64_t unit = bytes < kMiB ? kKiB : kMiB;
  const std::uint64_t value = tenths(unit);
  return fmt::format("{}.{} {}", value / 10, value % 10, unit == kKiB ? "KiB" : "MiB");
}

std::string package_summary(const ReportPackage& package) {
  const std::optional<std::string> name = platform::Utf16ToUtf8Strict(platform::WindowsFileName(package.zip_path));
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Package: {} ({})", name.value_or("Quillmarrow-report.zip"),
                              format_size(package.package_size)));
  lines.push_back("Included:");
  lines.push_back(fmt::format("  report.json ({})", format_size(package.manifest_size)));
  for (const ManifestFile& file : package.files) {
    lines.push_back(fmt::format("  {} ({})", file.archivePath, format_size(file.size)));
  }
  if (!package.omissions.empty()) {
    lines.push_back("");
    lines.push_back("Not included:");
    for (const discovery::Omission& omission : package.omissions) {
      lines.push_back(fmt::format("  {} - {}", omission.item, omission.reason));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

}  // namespace quill::report::package
