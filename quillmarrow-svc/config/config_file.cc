#include "config/config_file.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>

#include "config/config_repair.h"
#include "config/damaged_config_copy.h"
#include "common/service_log.h"
#include "common/service_paths.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quill {

namespace {

using platform::Win32Error;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";


// Reads the file, or throws when it exists but cannot be read. Nothing when
// it does not exist.
std::optional<std::string> ReadExistingFile(const std::u16string& path) {
  const platform::FileStatus status = platform::QueryFileStatus(path);
  if (status.type == platform::FileType::NotFound) return std::nullopt;
  if (status.type == platform::FileType::Unknown) {
    platform::ThrowWin32(status.error, u"Failed to query service config file");
  }
  std::string contents;
  if (platform::Win32Failed(platform::ReadWholeFile(path, contents))) {
    platform::ThrowWin32(platform::ERROR_OPEN_FAILED, u"Failed to open service config file " + path);
  }
  return contents;
}

// A save that was killed before its rename leaves its temporary file; the
// load runs before any save, so no save of this process owns it.
void RemoveStaleTempFile(std::u16string_view dataFolder) {
  const std::u16string tempPath = ConfigTempFilePath(dataFolder);
  if (platform::QueryLinkStatus(tempPath).type == platform::FileType::NotFound) return;
  if (const Win32Error error = platform::RemoveFile(tempPath); platform::Win32Failed(error)) {
    ServiceLog::Warn("Could not remove the temporary service config file {} left by an interrupted write (error {})",
                     platform::Utf16ToUtf8(tempPath), error);
    return;
  }
  ServiceLog::Info("Removed the temporary service config file {} left by an interrupted write",
                   platform::Utf16ToUtf8(tempPath));
}

std::string Reasons(const RepairedConfig& repaired) {
  return fmt::format("{}", fmt::join(repaired.reasons, "; "));
}

// A file in an older form only loses nothing by its rewrite. A damaged one is
// copied first; when no copy can be kept, the file stays as it is, so the
// user's values can still be recovered from it, and the next load tries again.
void RewriteLoadedFile(std::u16string_view dataFolder, std::string_view contents, const RepairedConfig& repaired) {
  if (!repaired.valuesRepaired) {
    ServiceLog::Info("Service config file is in an older form ({}); rewriting it", Reasons(repaired));
    SaveConfigFile(dataFolder, repaired.config);
    return;
  }
  const DamagedConfigCopy copy = KeepDamagedConfigCopy(dataFolder, contents);
  if (copy.path.empty()) {
    ServiceLog::Warn(
        "Service config file repaired ({}); the damaged file could not be copied (error {}), so it is left as it "
        "is and the repaired settings are used",
        Reasons(repaired), copy.error);
    return;
  }
  ServiceLog::Warn("Service config file repaired ({}); damaged file kept as {}; rewriting it", Reasons(repaired),
                   platform::Utf16ToUtf8(copy.path));
  SaveConfigFile(dataFolder, repaired.config);
}

// Writes, flushes and closes the temporary file; throws on any failure after
// removing what was written.
void WriteTempFile(const std::u16string& tempPath, std::string_view text) {
  platform::WritableFile file;
  if (platform::Win32Failed(platform::OpenFileForWriting(tempPath, platform::CreateDisposition::CreateAlways,
                                           file))) {
    platform::RemoveFile(tempPath);
    platform::ThrowWin32(platform::ERROR_OPEN_FAILED, u"Failed to write service config file");
  }
  // The data must be on disk before the rename makes it the configuration
  // file: otherwise a power loss can leave an empty file, which would load as
  // the defaults.
  Win32Error error = file.Write(kByteOrderMark);
  if (!platform::Win32Failed(error)) error = file.Write(text);
  if (!platform::Win32Failed(error)) error = file.Flush();
  const Win32Error closed = file.Close();
  if (platform::Win32Failed(error) || platform::Win32Failed(closed)) {
    platform::RemoveFile(tempPath);
    platform::ThrowWin32(platform::ERROR_WRITE_FAULT, u"Failed to flush service config file");
  }
}

}  // namespace

std::u16string ConfigFilePath(std::u16string_view dataFolder) {
  return std::u16string(dataFolder) + u"\\quillsvc-config.yaml";
}

std::u16string ConfigTempFilePath(std::u16string_view dataFolder) {
  return ConfigFilePath(dataFolder) + u".tmp";
}

ServiceConfig LoadConfigFile(std::u16string_view dataFolder) {
  platform::CreateFolderTree(dataFolder);  // a failure shows in the read or the save
  RemoveStaleTempFile(dataFolder);
  std::optional<std::string> contents = ReadExistingFile(ConfigFilePath(dataFolder));
  if (!contents) {
    ServiceConfig defaults;
    SaveConfigFile(dataFolder, defaults);
    return defaults;
  }
  std::string_view text = *contents;
  const bool hadByteOrderMark = text.starts_with(kByteOrderMark);
  if (hadByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  RepairedConfig repaired = RepairLoadedConfig(text, hadByteOrderMark);
  if (repaired.rewrite) RewriteLoadedFile(dataFolder, *contents, repaired);
  return std::move(repaired.config);
}

void SaveConfigFile(std::u16string_view dataFolder, const ServiceConfig& config) {
  const std::u16string path = ConfigFilePath(dataFolder);
  const std::u16string tempPath = ConfigTempFilePath(dataFolder);
  platform::CreateFolderTree(dataFolder);  // a failure shows in the open
  WriteTempFile(tempPath, ServiceConfig::Serialize(config));
  if (const Win32Error error = platform::ReplaceFileByRename(tempPath, path); platform::Win32Failed(error)) {
    platform::RemoveFile(tempPath);
    platform::ThrowWin32(error, u"Failed to replace service config file");
  }
  // The rename itself must survive a power loss too (what MOVEFILE_WRITE_THROUGH
  // asks of the platform).
  if (const Win32Error error = platform::FlushFolder(dataFolder); platform::Win32Failed(error)) {
    platform::ThrowWin32(error, u"Failed to replace service config file");
  }
}

ServiceConfig ServiceConfig::Load() { return LoadConfigFile(ServicePaths::GetDataDirectory()); }

void ServiceConfig::Save(const ServiceConfig& config) {
  SaveConfigFile(ServicePaths::GetDataDirectory(), config);
}

}  // namespace quill
