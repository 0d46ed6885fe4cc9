#include "lib/toast_icon_cache.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace quill::ui_lib {

namespace {

constexpr std::size_t kMinIconSize = 8;
constexpr std::size_t kMaxIconSize = 4 * 1024 * 1024;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

bool exists(const std::u16string& path) {
  return platform::QueryFileStatus(path).type == platform::FileType::Regular;
}

bool write_file(const std::u16string& path, const std::string& bytes) {
  platform::WritableFile file;
  if (platform::OpenFileForWriting(path, platform::CreateDisposition::CreateAlways, file) != platform::ERROR_SUCCESS) {
    return false;
  }
  const bool written = file.Write(bytes) == platform::ERROR_SUCCESS && file.Flush() == platform::ERROR_SUCCESS;
  return file.Close() == platform::ERROR_SUCCESS && written;
}

}  // namespace

std::string toast_icon_file_name(const std::string& png) { return sha256_hex(png) + ".png"; }

std::optional<std::u16string> cache_toast_icon(const std::string& png) {
  if (png.size() < kMinIconSize || png.size() > kMaxIconSize || !png.starts_with(kPngSignature)) return std::nullopt;
  std::optional<std::u16string> local = platform::GetEnvironmentVariable(u"LOCALAPPDATA");
  if (!local || local->empty()) return std::nullopt;
  const std::u16string folder = *local + u"\\Tallowmere\\Quillmarrow\\toast-icons";
  if (platform::CreateFolderTree(folder) != platform::ERROR_SUCCESS) return std::nullopt;
  const std::string hash = sha256_hex(png);
  const std::u16string target = folder + u"\\" + platform::Utf8ToUtf16(hash + ".png");
  if (exists(target)) return target;
  const std::u16string temporary =
      folder + u"\\" + platform::Utf8ToUtf16(fmt::format(".{}-{}.tmp", platform::GetCurrentProcessId(), hash));
  if (!write_file(temporary, png)) return std::nullopt;
  if (platform::ReplaceFileByRename(temporary, target) != platform::ERROR_SUCCESS) {
    platform::RemoveFile(temporary);
    if (exists(target)) return target;
    return std::nullopt;
  }
  return target;
}

}  // namespace quill::ui_lib
