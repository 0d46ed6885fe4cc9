#include "appinfo/source_fingerprints.h"

#include <fmt/format.h>

#include "common/text_conversion.h"
#include "platform/file_times.h"

namespace quill {

namespace {

constexpr std::string_view kFileRules = "v2:";

}  // namespace

std::string FileSourceFingerprint(std::u16string_view path) {
  if (path == u"SYSTEM") return "system";
  std::uint64_t size = 0;
  std::int64_t writeTime = 0;
  // A missing file still carries the rules version: without it the work
  // query would select the row again every round.
  if (path.empty() || platform::QueryFileSizeAndWriteTime(path, size, writeTime) != platform::ERROR_SUCCESS) {
    return std::string(kFileRules);
  }
  return fmt::format("{}{}:{}", kFileRules, size, writeTime);
}

std::string AppSourceFingerprint(std::u16string_view sid, std::u16string_view path, std::string_view sidType) {
  const std::string file = FileSourceFingerprint(path);
  if (sidType == "package") return fmt::format("{}{}:{}", "package-context-v1:", WideToUtf8(sid), file);
  if (sidType == "service") return fmt::format("{}:{}:{}", sidType, WideToUtf8(sid), file);
  return file;
}

}  // namespace quill
