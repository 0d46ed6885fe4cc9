#include "config/damaged_config_copy.h"

#include "config/config_file.h"
#include "platform/files.h"

namespace quill {

namespace {

using platform::Win32Error;

// Writes, flushes and closes a file that did not exist; removes what was
// written when any step fails.
Win32Error WriteNewFile(const std::u16string& path, std::string_view contents) {
  platform::WritableFile file;
  if (const Win32Error opened = platform::OpenFileForWriting(path, platform::CreateDisposition::CreateNew, file);
      platform::Win32Failed(opened)) {
    return opened;
  }
  Win32Error error = file.Write(contents);
  if (!platform::Win32Failed(error)) error = file.Flush();
  const Win32Error closed = file.Close();
  if (!platform::Win32Failed(error)) error = closed;
  if (platform::Win32Failed(error)) platform::RemoveFile(path);
  return error;
}

}  // namespace

DamagedConfigCopy KeepDamagedConfigCopy(std::u16string_view dataFolder, std::string_view contents) {
  const std::u16string configPath = ConfigFilePath(dataFolder);
  DamagedConfigCopy copy =
      PlaceDamagedCopy(configPath, [&](const std::u16string& path) { return WriteNewFile(path, contents); });
  if (copy.path.empty()) return copy;
  // The copy's name must be durable before the rewrite replaces the original.
  if (const Win32Error flushed = platform::FlushFolder(dataFolder); platform::Win32Failed(flushed)) {
    platform::RemoveFile(copy.path);
    return {{}, flushed};
  }
  PruneDamagedCopies(configPath);
  return copy;
}

}  // namespace quill
