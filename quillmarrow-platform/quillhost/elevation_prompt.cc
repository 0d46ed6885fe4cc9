#include "quillhost/elevation_prompt.h"

#include <vector>

#include "platform/argument_pipe.h"
#include "platform/command_line.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace quill::host {

namespace {

// A display name is a short text without control characters.
bool IsDisplayName(const std::string& display) {
  if (display.empty() || display.size() > 255) return false;
  for (const char c : display) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

std::uint32_t ElevationPrompt::RunAs(const std::string& file, const std::string& parameters,
                                     const std::string& display, std::uint32_t askingUid) const {
  if (!consent_) return kAccessDenied;
  const auto windowsPath = platform::Utf8ToUtf16Strict(file);
  std::string host;
  if (!windowsPath || platform::VolumeTable::Current().Resolve(*windowsPath, host) != platform::ERROR_SUCCESS ||
      platform::QueryFileStatus(*windowsPath).type != platform::FileType::Regular) {
    return kFileNotFound;
  }
  std::map<std::string, std::string> variables = machineVariables_;
  if (IsDisplayName(display)) variables["DISPLAY"] = display;
  variables[std::string(platform::kElevationRequesterVariable)] = std::to_string(askingUid);
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  const platform::Win32Error error =
      platform::StartWithArgumentPipe(host, platform::SplitCommandLineArguments(parameters), environment);
  if (error == platform::ERROR_SUCCESS) return kStarted;
  return error == platform::ERROR_FILE_NOT_FOUND ? kFileNotFound : kAccessDenied;
}

}  // namespace quill::host
