#include "appinfo/icon_cache.h"

#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "appinfo/app_names.h"
#include "appinfo/icon_rendering.h"
#include "appinfo/icon_tokens.h"
#include "appinfo/package_manifest.h"
#include "appinfo/packaged_app_info.h"
#include "common/executable_path.h"
#include "common/service_log.h"
#include "common/text_conversion.h"
#include "database/db_text.h"
#include "platform/files.h"
#include "platform/png_image.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

constexpr std::int32_t kPreRenderedSizes[] = {16, 24, 48};
constexpr std::int32_t kPlainSizes[] = {32, 64, 128, 256};
constexpr std::int32_t kMinSize = 16;
constexpr std::int32_t kMaxSize = 256;

std::mutex& IconLock() {
  static std::mutex lock;
  return lock;
}

void CreateFolderOf(std::u16string_view file) {
  const std::u16string folder = platform::WindowsParentPath(file);
  if (const platform::Win32Error error = platform::CreateFolderTree(folder); error != platform::ERROR_SUCCESS) {
    throw std::filesystem::filesystem_error("create_directories", WideToUtf8(folder),
                                            std::error_code(static_cast<int>(error), std::system_category()));
  }
}

}  // namespace

std::string BuildAppIconToken(const AppMetadataWorkItem& workItem, AppMetadataRecord& record) {
  const std::u16string source = ExecutablePathFromCommandLine(workItem.path);
  if (source.empty()) return DefaultIconTokenFor(workItem);
  // The same icon source as before: its files stay valid.
  if (record.sourceFingerprint == workItem.sourceFingerprint && IsCachedAppIconToken(workItem.iconToken, workItem.appId)) {
    return workItem.iconToken;
  }
  const std::string token = fmt::format("app:{}:{}", workItem.appId, workItem.iconRevision + 1);
  CreateFolderOf(IconCachePath(token, kPreRenderedSizes[0], false));
  bool built = false;
  for (std::int32_t size : kPreRenderedSizes) {
    built |= RenderIconSource(source, static_cast<std::uint32_t>(size), IconCachePath(token, size, false));
  }
  if (!built) {
    ServiceLog::Warn("Falling back to default app icon; appId={} sidType={} path={} iconSource={}", workItem.appId,
                     workItem.sidType, WideToUtf8(workItem.path), WideToUtf8(source));
    return DefaultIconTokenFor(workItem);
  }
  record.iconRevision = workItem.iconRevision + 1;
  record.iconUpdatedTime = UnixTimeNow();
  return token;
}

bool EnsureIconPng(const AppMetadataRecord& record, std::string_view token, std::int32_t size) {
  if (!token.starts_with("app:")) return false;
  std::lock_guard lock(IconLock());
  const std::u16string pngPath = IconCachePath(token, size, false);
  if (IsUsablePng(pngPath)) return true;
  std::u16string source = ExecutablePathFromCommandLine(record.path);
  if (source.empty()) return false;
  if (const std::optional<std::u16string> root = FindPackageRoot(source)) {
    if (std::optional<std::u16string> logo = FindPackageLogo(*root, source)) source = std::move(*logo);
  } else if (record.sidType == "appcontainer") {
    if (std::u16string icon = GetPackageInfo(record.sid, source).iconSourcePath; !icon.empty()) source = std::move(icon);
  }
  CreateFolderOf(pngPath);
  return RenderIconSource(source, static_cast<std::uint32_t>(size), pngPath);
}

std::optional<std::string> ReadCachedIconPng(std::string_view token, std::int32_t size, bool plainName) {
  if (plainName) {
    std::int32_t raised = kMaxSize;
    for (std::int32_t plain : kPlainSizes) {
      if (plain >= size) {
        raised = plain;
        break;
      }
    }
    size = raised;
  }
  const std::u16string path = IconCachePath(token, size, plainName);
  if (!IsUsablePng(path)) return std::nullopt;
  std::string bytes;
  if (platform::ReadWholeFileUpTo(path, platform::kMaxPngFileBytes, bytes) != platform::ERROR_SUCCESS || bytes.empty()) {
    return std::nullopt;
  }
  return bytes;
}

void RemoveIconFiles(std::string_view token) {
  if (!ParseAppIconToken(token)) return;
  for (std::int32_t size = kMinSize; size <= kMaxSize; ++size) platform::RemoveFile(IconCachePath(token, size, false));
  for (std::int32_t size : kPlainSizes) platform::RemoveFile(IconCachePath(token, size, true));
}

}  // namespace quill
