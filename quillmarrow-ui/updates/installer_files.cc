#include "updates/installer_files.h"

#include <fmt/format.h>

#include "platform/text.h"

namespace quill::ui_lib::updates {

std::optional<InstallerFiles> installer_files(const std::u16string& folder, const WebUrl& installerUrl,
                                              const OperationId& operation) {
  if (installerUrl.opaquePath || installerUrl.path.empty() || installerUrl.path.back().empty()) return std::nullopt;
  const std::string& name = installerUrl.path.back();
  const std::size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string tag = fmt::format("{:02x}{:02x}{:02x}{:02x}", operation[0], operation[1], operation[2], operation[3]);
  const std::u16string base = folder + u"\\";
  InstallerFiles files;
  files.installer = base + platform::Utf8ToUtf16(name);
  files.signature = files.installer + u".p7s";
  files.partial = base + platform::Utf8ToUtf16(fmt::format("{}.{}.exe.part", stem, tag));
  files.partialSignature = base + platform::Utf8ToUtf16(fmt::format("{}.{}.exe.p7s.part", stem, tag));
  return files;
}

}  // namespace quill::ui_lib::updates
