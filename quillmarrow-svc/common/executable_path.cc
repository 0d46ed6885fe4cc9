#include "common/executable_path.h"

#include "common/dos_device_path.h"
#include "common/package_version_path.h"
#include "platform/files.h"
#include "platform/text.h"

namespace quill {
namespace {

constexpr std::u16string_view kGlobalRootPrefix = u"\\\\?\\GLOBALROOT\\";
constexpr std::u16string_view kExeSuffix = u".exe";

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && platform::ToLower(text.substr(0, prefix.size())) == platform::ToLower(prefix);
}

// The wide-character classifier's spaces: the C0 controls \t to \r, the
// blank and the Unicode space separators.
bool IsWideSpace(char16_t unit) {
  return (unit >= u'\t' && unit <= u'\r') || unit == u' ' || unit == 0x85 || unit == 0xA0 || unit == 0x1680 ||
         (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
         unit == 0x205F || unit == 0x3000;
}

bool Exists(std::u16string_view path) {
  return !path.empty() && platform::QueryFileStatus(path).error == platform::ERROR_SUCCESS;
}

}  // namespace

std::u16string StripPathPrefix(std::u16string_view path) {
  // Keep the backslash that begins the device path.
  if (StartsWithIgnoringCase(path, kGlobalRootPrefix)) return std::u16string(path.substr(kGlobalRootPrefix.size() - 1));
  if (StartsWithIgnoringCase(path, u"\\\\?\\") || StartsWithIgnoringCase(path, u"\\??\\")) {
    return std::u16string(path.substr(4));
  }
  return std::u16string(path);
}

std::u16string ExistingFilePath(std::u16string_view path) {
  if (path.empty()) return {};
  const std::u16string stripped = StripPathPrefix(path);
  if (Exists(stripped)) return stripped;
  const std::u16string mapped = NtPathToDosPath(stripped);
  if (mapped != stripped && Exists(mapped)) return mapped;
  return {};
}

namespace {

// A path as it exists, else the same file in its package's newest version.
std::u16string ExistingOrCurrentVersion(std::u16string_view path) {
  if (std::u16string found = ExistingFilePath(path); !found.empty()) return found;
  return CurrentPackageVersionPath(path);
}

}  // namespace

std::u16string ExecutablePathFromCommandLine(std::u16string_view commandLine) {
  std::size_t start = 0;
  while (start < commandLine.size() && IsWideSpace(commandLine[start])) ++start;
  const std::u16string_view text = commandLine.substr(start);
  if (text.empty()) return {};
  if (std::u16string found = ExistingFilePath(text); !found.empty()) return found;
  if (text.size() >= 2 && text.front() == u'"') {
    if (const std::size_t close = text.find(u'"', 1); close != std::u16string_view::npos) {
      if (std::u16string found = ExistingOrCurrentVersion(text.substr(1, close - 1)); !found.empty()) return found;
    }
  }
  if (text.size() > 3) {
    if (const std::size_t exe = platform::ToLower(text).find(kExeSuffix); exe != std::u16string::npos) {
      if (std::u16string found = ExistingOrCurrentVersion(text.substr(0, exe + kExeSuffix.size())); !found.empty()) {
        return found;
      }
    }
  }
  return CurrentPackageVersionPath(text);
}

}  // namespace quill
